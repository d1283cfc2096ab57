# hvtel check run as a script author runs it (tests/check_command.sh).
add_test(NAME hvtel_check_command
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_command.sh $<TARGET_FILE:hvtel> ${CMAKE_SOURCE_DIR})
set_tests_properties(hvtel_check_command PROPERTIES LABELS "unit;cli")
