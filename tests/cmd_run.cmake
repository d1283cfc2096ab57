# test_cmd_run starts the hvtel executable.
if(TARGET test_cmd_run)
  add_dependencies(test_cmd_run hvtel)
endif()
