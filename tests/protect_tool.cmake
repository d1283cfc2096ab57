# The protected-script test runs the hvprotect tool.
if(TARGET test_source_cache AND TARGET hvprotect)
  add_dependencies(test_source_cache hvprotect)
endif()
