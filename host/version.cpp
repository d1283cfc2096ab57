/*
 * Returns the build-supplied HVTEL_VERSION, either bare or wrapped with a "Ver" prefix and a fixed
 * suffix; a build without it fails to compile.
 */
#include "host/version.h"

#ifndef HVTEL_VERSION
#error "HVTEL_VERSION is set by the build (PROJECT_VERSION)"
#endif

namespace hv {

const char* VersionNumber() { return HVTEL_VERSION; }
const char* VersionText() { return "Ver" HVTEL_VERSION "-VudUv6"; }

}  // namespace hv
