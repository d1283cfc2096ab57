# Running hvtel as a service: the installed tree, the Debian package and its
# control data, the systemd unit, and /metrics scraped with a real parser
# while calls run on virtual lines.
foreach(mode tree unit run)
  add_test(NAME service_install_${mode}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/service_install_test.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:hvtel> ${mode})
endforeach()
add_test(NAME service_deb COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/service_deb_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(service_install_tree service_install_unit service_install_run service_deb PROPERTIES
                     LABELS unit TIMEOUT 300 SKIP_RETURN_CODE 77)
# Debian's interpreter: prometheus_client comes from python3-prometheus-client.
find_program(HVTEL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(HVTEL_SYSTEM_PYTHON3)
  add_test(NAME service_metrics
           COMMAND ${HVTEL_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/metrics_scrape_test.py $<TARGET_FILE:hvtel>)
  set_tests_properties(service_metrics PROPERTIES LABELS unit TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
