# Wire tests of the remote monitor server: a driver runs the server on a free
# loopback port, and the Python client of tools/hvmon talks to it over TCP.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_executable(monitor_driver ${CMAKE_CURRENT_SOURCE_DIR}/monitor_driver.cpp)
target_link_libraries(monitor_driver PRIVATE hv_host)
hvtel_warnings(monitor_driver)
add_test(NAME monitor_wire
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/monitor_wire_test.py
                 $<TARGET_FILE:monitor_driver> ${CMAKE_SOURCE_DIR}/tools/hvmon)
set_tests_properties(monitor_wire PROPERTIES LABELS unit TIMEOUT 120)
