# Tests of the windows: every tests/qtest_*.cpp is one Qt Test executable,
# run on Qt's offscreen platform (no display needed).
find_package(Qt6 REQUIRED COMPONENTS Test)
set(qtest_env "QT_QPA_PLATFORM=offscreen")
if(HVTEL_TSAN)
  # Qt itself is not built with ThreadSanitizer: what its own code does (its
  # thread pool, its event queue) cannot be followed, so only our code is watched.
  list(APPEND qtest_env "TSAN_OPTIONS=ignore_noninstrumented_modules=1")
endif()
file(GLOB qtest_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/qtest_*.cpp)
foreach(src IN LISTS qtest_srcs)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE hv_gui Qt6::Test)
  target_compile_definitions(${name} PRIVATE HVTEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                              HVTEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  hvtel_warnings(${name})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS "unit;gui" TIMEOUT 120
    ENVIRONMENT "${qtest_env}")
endforeach()
