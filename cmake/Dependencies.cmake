# External libraries, all from Debian packages (see tools/install-deps).
# Each subsystem lists what it links in HVTEL_<SUBSYSTEM>_LIBS.
find_package(PkgConfig REQUIRED)

set(HVTEL_BASE_LIBS ${CMAKE_DL_LIBS})
set(HVTEL_SCRIPT_LIBS)
set(HVTEL_LINES_LIBS)
set(HVTEL_SERVICES_LIBS)
set(HVTEL_HOST_LIBS)

# Voice: the ALSA sound device, resampling and speech synthesis.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
pkg_check_modules(ESPEAK_NG REQUIRED IMPORTED_TARGET espeak-ng)
list(APPEND HVTEL_LINES_LIBS PkgConfig::ALSA PkgConfig::SAMPLERATE PkgConfig::ESPEAK_NG)
# SIP lines: sofia-sip (signalling, NUA) and spandsp (in-band DTMF detection,
# and the T.30 fax terminal with its modems, which reads and writes TIFF files).
pkg_check_modules(SOFIA_SIP REQUIRED IMPORTED_TARGET sofia-sip-ua)
pkg_check_modules(SPANDSP REQUIRED IMPORTED_TARGET spandsp)
list(APPEND HVTEL_LINES_LIBS PkgConfig::SOFIA_SIP PkgConfig::SPANDSP)

# The windows: Qt 6 Widgets, linked only into hv_gui (host/gui); the core
# libraries never see Qt.
# libxcb answers whether an X display can be reached before Qt is started.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
set(HVTEL_GUI_LIBS Qt6::Widgets PkgConfig::XCB)
# Regular expressions of the script built-ins: PCRE2, 8-bit code units.
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
list(APPEND HVTEL_SERVICES_LIBS PkgConfig::PCRE2)
# TLS of Http with https:// URLs: OpenSSL.
find_package(OpenSSL REQUIRED)
list(APPEND HVTEL_HOST_LIBS OpenSSL::SSL OpenSSL::Crypto)

# Databases: ODBC (unixODBC) is linked; the MySQL client (libmariadb) and the
# DB-Library client (FreeTDS libsybdb) are loaded at run time, so only their
# headers are needed here.
pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc)
pkg_check_modules(MARIADB REQUIRED libmariadb)
find_path(SYBDB_INCLUDE_DIR sybdb.h REQUIRED)
add_library(hv_db_client_headers INTERFACE)
target_include_directories(hv_db_client_headers SYSTEM INTERFACE ${MARIADB_INCLUDE_DIRS} ${SYBDB_INCLUDE_DIR})
list(APPEND HVTEL_SERVICES_LIBS PkgConfig::ODBC hv_db_client_headers)
# Fax pages (TIFF): the fax tests read what Txt2FaxFile writes with libtiff.
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
