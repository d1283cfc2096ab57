# Tables generated at build time from Debian data packages (tools/install-deps).

# Big5 text: traditional -> simplified GBK codes (lines/big5_text.cpp), from
# the Unihan variants of unicode-data. Without the package the table is empty
# (with a warning) and Big5 text keeps its traditional characters.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(HVTEL_UNIHAN_VARIANTS /usr/share/unicode/Unihan_Variants.txt.bz2
    CACHE FILEPATH "Unihan variants of Debian's unicode-data")
if(NOT EXISTS ${HVTEL_UNIHAN_VARIANTS})
  message(WARNING "${HVTEL_UNIHAN_VARIANTS} is missing (tools/install-deps installs unicode-data): "
                  "Big5 text will not be simplified")
  set(unihan_dep)
else()
  set(unihan_dep ${HVTEL_UNIHAN_VARIANTS})
endif()
set(hvtel_generated ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${hvtel_generated}/big5_simplified.inc
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/make-big5-simplified ${HVTEL_UNIHAN_VARIANTS}
          ${hvtel_generated}/big5_simplified.inc
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-big5-simplified ${unihan_dep}
  COMMENT "Generating the Big5 traditional -> simplified table"
  VERBATIM)
target_sources(hv_lines PRIVATE ${hvtel_generated}/big5_simplified.inc)
target_include_directories(hv_lines PRIVATE ${hvtel_generated})
