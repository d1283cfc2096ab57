# Installing hvtel as a system service: the program and its tools, the
# manual page (made from "hvtel --help" by help2man), the demo as an example
# home directory (with its voice prompts and extension directory made at
# build time), the systemd unit hvtel@.service and the service's system user,
# and a Debian package (cpack -G DEB, or tools/make-deb).
include(GNUInstallDirs)

# Relative to the installation prefix (/usr/lib/systemd/system in the
# package).
set(HVTEL_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Where hvtel@.service is installed")
set(HVTEL_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING "Where the service user's sysusers.d file is installed")
set(HVTEL_DEMO_DIR "${CMAKE_INSTALL_DATADIR}/hvtel/demo")

# ---- program and tools
install(TARGETS hvtel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(t IN LISTS tool_srcs)
  get_filename_component(tn ${t} NAME_WE)
  install(TARGETS ${tn} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/hvmon ${CMAKE_SOURCE_DIR}/tools/make-voclib
        ${CMAKE_SOURCE_DIR}/tools/make-faxdata DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---- manual page: the one source is the program's --help text
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man ${CMAKE_BINARY_DIR}/hvtel.1)
  add_custom_command(
    OUTPUT ${man}.gz
    COMMAND ${HELP2MAN} --no-info --section=1
            "--name=telephony application server for interactive voice response"
            --output=${man} $<TARGET_FILE:hvtel>
    COMMAND gzip -9nf -k ${man}
    DEPENDS hvtel ${CMAKE_SOURCE_DIR}/host/usage.cpp
    COMMENT "Making the manual page hvtel.1 from hvtel --help"
    VERBATIM)
  add_custom_target(hvtel_man ALL DEPENDS ${man}.gz)
  install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: no manual page (tools/install-deps installs it)")
endif()

# ---- the demo home directory
install(FILES ${CMAKE_SOURCE_DIR}/demo/HvTelRun.cfg DESTINATION ${HVTEL_DEMO_DIR})
file(GLOB demo_scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/demo/*.hvs ${CMAKE_SOURCE_DIR}/demo/*.inc)
install(FILES ${demo_scripts} ${CMAKE_SOURCE_DIR}/demo/news_zh.txt DESTINATION ${HVTEL_DEMO_DIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/demo/make-prompts ${CMAKE_SOURCE_DIR}/demo/make-directory
        DESTINATION ${HVTEL_DEMO_DIR})
# The board demo: its configuration and links to the demo's scripts and data
# (what a run leaves there, logs and recordings, stays out).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/demo/boards/ DESTINATION ${HVTEL_DEMO_DIR}/boards
        FILES_MATCHING PATTERN "*.cfg" PATTERN "*.hvs" PATTERN "*.inc" PATTERN "news_zh.txt"
        PATTERN "directory.db" PATTERN "prompts" PATTERN "voclib")
# The prompts, the directory database and the voice library of the
# concatenation speech engine are made here, so that the installed demo runs
# as it is.
find_program(ESPEAK_NG espeak-ng)
find_program(SOX sox)
find_program(SQLITE3 sqlite3)
set(demo_data ${CMAKE_BINARY_DIR}/demo-data)
if(ESPEAK_NG AND SOX AND SQLITE3)
  add_custom_command(
    OUTPUT ${demo_data}/prompts.stamp ${demo_data}/directory.db
    COMMAND bash ${CMAKE_SOURCE_DIR}/demo/make-prompts ${demo_data} > /dev/null
    COMMAND bash ${CMAKE_SOURCE_DIR}/demo/make-directory ${demo_data}
    COMMAND ${CMAKE_COMMAND} -E touch ${demo_data}/prompts.stamp
    DEPENDS ${CMAKE_SOURCE_DIR}/demo/make-prompts ${CMAKE_SOURCE_DIR}/demo/make-directory
    COMMENT "Making the demo's voice prompts and extension directory"
    VERBATIM)
  add_custom_target(demo_data ALL DEPENDS ${demo_data}/prompts.stamp)
  install(DIRECTORY ${demo_data}/prompts DESTINATION ${HVTEL_DEMO_DIR})
  install(FILES ${demo_data}/directory.db DESTINATION ${HVTEL_DEMO_DIR})
else()
  message(WARNING "espeak-ng, sox or sqlite3 not found: the installed demo has no prompts "
                  "(run make-prompts and make-directory in its copy)")
endif()
# The fax code table and fonts of Txt2FaxFile (the demo's fax/).
set(HVTEL_DEMO_UNIFONT /usr/share/unifont/unifont.hex)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND EXISTS ${HVTEL_DEMO_UNIFONT})
  add_custom_command(
    OUTPUT ${demo_data}/fax/huffman.cod
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/make-faxdata ${demo_data}/fax
            --unifont ${HVTEL_DEMO_UNIFONT}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-faxdata ${HVTEL_DEMO_UNIFONT}
    COMMENT "Making the demo's fax code table and fonts"
    VERBATIM)
  add_custom_target(demo_faxdata ALL DEPENDS ${demo_data}/fax/huffman.cod)
  install(DIRECTORY ${demo_data}/fax DESTINATION ${HVTEL_DEMO_DIR})
else()
  message(WARNING "python3 or unifont not found: the installed demo has no fax fonts "
                  "(run make-faxdata DIR/fax in its copy)")
endif()
find_file(HVTEL_UNIHAN_READINGS Unihan_Readings.txt.bz2 PATHS /usr/share/unicode NO_DEFAULT_PATH)
if(ESPEAK_NG AND HVTEL_UNIHAN_READINGS)
  add_custom_command(
    OUTPUT ${demo_data}/voclib/HvVocLib.dat
    COMMAND ${CMAKE_COMMAND} -E env HVVOCLIB=$<TARGET_FILE:hvvoclib> HVTEL_UNIHAN_READINGS=${HVTEL_UNIHAN_READINGS}
            bash ${CMAKE_SOURCE_DIR}/tools/make-voclib ${demo_data}/voclib > /dev/null
    DEPENDS hvvoclib ${CMAKE_SOURCE_DIR}/tools/make-voclib
    COMMENT "Making the demo's voice library"
    VERBATIM)
  add_custom_target(demo_voclib ALL DEPENDS ${demo_data}/voclib/HvVocLib.dat)
  install(FILES ${demo_data}/voclib/HvVocLib.dat DESTINATION ${HVTEL_DEMO_DIR}/voclib)
else()
  message(WARNING "espeak-ng or unicode-data not found: the installed demo has no voice library "
                  "(run make-voclib DIR/voclib in its copy)")
endif()

# ---- the service
# The unit names the program by the prefix of the installation itself
# (cmake --install --prefix, or /usr in the package), so it is made then.
install(CODE "
  set(HVTEL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${HVTEL_SYSTEMD_UNIT_DIR}/hvtel@.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/hvtel@.service.in\" \"\${unit}\" @ONLY)
")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/hvtel.sysusers DESTINATION ${HVTEL_SYSUSERS_DIR} RENAME hvtel.conf)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the Debian package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hvtel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "telephony application server for interactive voice response")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "hvtel opens every telephone line (telephony boards, virtual lines on the sound card, SIP), "
    "compiles one copy of the operator's script for each line and runs it on the line's own thread: "
    "prompts, keys, recording, dialling, conferences, fax, speech, databases, TCP, UDP and HTTP. "
    "Runs as a systemd service (hvtel@NAME) with metrics for Prometheus.")
set(CPACK_PACKAGE_CONTACT "hvtel maintainers <hvtel@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries the binaries link (dpkg-shlibdeps), the voices of the
# speech engine, and what creates the service user.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "espeak-ng-data, systemd | adduser")
# Loaded at run time when a script asks for them (a missing one is a
# negative result, not a start failure), and hvmon's interpreter.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "libmariadb3, libsybdb5, libsqliteodbc, odbc-mariadb, python3, fonts-wqy-microhei")
# make-voclib and make-faxdata read the Unihan data and GNU Unifont to make
# a voice library or fax fonts anew.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "unicode-data, bzip2, unifont")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The package installs under /usr (the DEB generator stages with DESTDIR,
# so the unit names /usr/bin/hvtel).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
