// The program's windows (Qt), seen from outside the GUI: no Qt here, so the
// program's main stays free of the toolkit.
#pragma once

#include <memory>

#include "host/front_end.h"

namespace hv {

// True when a display can be reached: an X server named by DISPLAY that
// answers, a Wayland display, or Qt's offscreen/minimal platform asked for
// in QT_QPA_PLATFORM.
bool DisplayAvailable();

// The windows' front end; null without a display (the server runs headless).
std::unique_ptr<FrontEnd> MakeGuiFrontEnd();

}  // namespace hv
