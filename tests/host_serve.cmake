# End-to-end test of the server process: hvtel runs on a scratch program
# directory with virtual lines; other hvtel processes type keys, reload and
# quit it; SIGTERM stops a second run; a second instance is refused.
add_test(NAME host_serve
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/host_serve_test.sh $<TARGET_FILE:hvtel>)
set_tests_properties(host_serve PROPERTIES LABELS unit TIMEOUT 120)
