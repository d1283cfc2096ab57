# External libraries, all from Debian packages (see tools/install-deps).
# Each subsystem lists what it links in HVTEL_<SUBSYSTEM>_LIBS.
find_package(PkgConfig REQUIRED)

set(HVTEL_BASE_LIBS ${CMAKE_DL_LIBS})
set(HVTEL_SCRIPT_LIBS)
set(HVTEL_LINES_LIBS)
set(HVTEL_SERVICES_LIBS)
set(HVTEL_HOST_LIBS)
