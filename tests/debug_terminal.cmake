# End-to-end test of the terminal debugger: a headless server runs the demo's
# IVR menu, "hvtel debug LINE" is driven as a user would type, and
# "hvtel --keys" plays the caller.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME debug_terminal
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/debug_terminal_test.py
                 $<TARGET_FILE:hvtel> ${CMAKE_SOURCE_DIR}/demo)
set_tests_properties(debug_terminal PROPERTIES LABELS unit TIMEOUT 180)
