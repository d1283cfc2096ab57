# The demo answers a sipp call on a SIP line: the caller walks the menu with
# RFC 4733 keys to an extension look-up, and the line hangs up.
add_test(NAME sip_demo
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sip_demo_test.sh $<TARGET_FILE:hvtel> ${CMAKE_SOURCE_DIR})
set_tests_properties(sip_demo PROPERTIES LABELS unit TIMEOUT 120)
