# The script-file tests and the library-call tests call the example library
# (demo/libcall); the latter also a library whose function throws. Their
# programs are built after the libraries and know where they are.
add_library(hvtest_throw MODULE ${CMAKE_CURRENT_SOURCE_DIR}/libcall_throw.cpp)
target_include_directories(hvtest_throw PRIVATE ${CMAKE_SOURCE_DIR}/include)
set_target_properties(hvtest_throw PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
foreach(t IN ITEMS test_run_scripts test_library_calls)
  if(TARGET ${t})
    add_dependencies(${t} hvexample hvtest_throw)
    target_compile_definitions(${t} PRIVATE HVTEL_EXAMPLE_LIBRARY="$<TARGET_FILE:hvexample>"
                                            HVTEL_THROW_LIBRARY="$<TARGET_FILE:hvtest_throw>")
  endif()
endforeach()
