// The program's version: the number of the build and the text the window,
// the about box and "hvtel --version" show.
#pragma once

namespace hv {

// "0.1": the project's version number.
const char* VersionNumber();
// "Ver0.1-VudUv6": the number with the build-variant suffix.
const char* VersionText();

}  // namespace hv
