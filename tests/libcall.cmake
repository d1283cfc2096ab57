# The script-file tests call the example library (demo/libcall): their
# program is built after it and knows where it is.
if(TARGET test_run_scripts AND TARGET hvexample)
  add_dependencies(test_run_scripts hvexample)
  target_compile_definitions(test_run_scripts PRIVATE HVTEL_EXAMPLE_LIBRARY="$<TARGET_FILE:hvexample>")
endif()
