# The code table and bitmap fonts that Txt2FaxFile reads, made at build time
# by tools/make-faxdata (from GNU Unifont and the Unihan variants) into
# build/faxdata for the fax tests. Without Unifont the directory is not made
# and the tests that need it are skipped.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(HVTEL_UNIFONT_HEX /usr/share/unifont/unifont.hex CACHE FILEPATH "GNU Unifont glyphs (Debian's unifont)")
set(hvtel_faxdata ${CMAKE_BINARY_DIR}/faxdata)
if(EXISTS ${HVTEL_UNIFONT_HEX})
  add_custom_command(
    OUTPUT ${hvtel_faxdata}/huffman.cod ${hvtel_faxdata}/asc16 ${hvtel_faxdata}/hzk16 ${hvtel_faxdata}/hzk16f
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/make-faxdata ${hvtel_faxdata}
            --unifont ${HVTEL_UNIFONT_HEX}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-faxdata ${HVTEL_UNIFONT_HEX}
    COMMENT "Making the fax code table and fonts"
    VERBATIM)
  add_custom_target(faxdata ALL DEPENDS ${hvtel_faxdata}/huffman.cod)
  foreach(t test_txt2fax test_fax_transfer test_run_scripts test_sip_lines)
    add_dependencies(${t} faxdata)
  endforeach()
else()
  message(WARNING "${HVTEL_UNIFONT_HEX} is missing (tools/install-deps installs unifont): the fax tests are skipped")
endif()
target_compile_definitions(test_txt2fax PRIVATE HVTEL_UNIFONT_HEX="${HVTEL_UNIFONT_HEX}")
# The pages are read back with libtiff, a decoder that is not ours.
foreach(t test_txt2fax test_fax_transfer test_sip_lines)
  target_link_libraries(${t} PRIVATE PkgConfig::LIBTIFF)
endforeach()
