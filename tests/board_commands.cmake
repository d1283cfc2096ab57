# End-to-end test of the far-end harness from the command line: a server on
# simulated boards, other hvtel processes ring its lines, look at their far
# ends, inject faults and save the call trace.
add_test(NAME board_commands
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/board_commands_test.sh $<TARGET_FILE:hvtel>)
set_tests_properties(board_commands PROPERTIES LABELS unit TIMEOUT 120)
