# The maker's database library for the tests (entry points over SQLite),
# loaded by the back-end of type 7 in test_db_maker and the script tests.
find_package(SQLite3 REQUIRED)
add_library(orndb_sqlite MODULE ${CMAKE_CURRENT_SOURCE_DIR}/orndb/orndb_sqlite.cpp)
target_include_directories(orndb_sqlite PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(orndb_sqlite PRIVATE SQLite::SQLite3)
hvtel_warnings(orndb_sqlite)
foreach(t test_db_maker test_run_scripts)
  if(TARGET ${t})
    add_dependencies(${t} orndb_sqlite)
    target_compile_definitions(${t} PRIVATE HVTEL_ORNDB_LIBRARY="$<TARGET_FILE:orndb_sqlite>")
  endif()
endforeach()
