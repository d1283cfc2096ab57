# External libraries, all from Debian packages (see tools/install-deps).
# Each subsystem lists what it links in HVTEL_<SUBSYSTEM>_LIBS.
find_package(PkgConfig REQUIRED)

set(HVTEL_BASE_LIBS ${CMAKE_DL_LIBS})
set(HVTEL_SCRIPT_LIBS)
set(HVTEL_LINES_LIBS)
set(HVTEL_SERVICES_LIBS)
set(HVTEL_HOST_LIBS)

# Regular expressions of the script built-ins: PCRE2, 8-bit code units.
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
list(APPEND HVTEL_SERVICES_LIBS PkgConfig::PCRE2)
