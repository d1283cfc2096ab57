// The program's windows (Qt), seen from outside the GUI: no Qt here, so the
// program's main stays free of the toolkit.
#pragma once

#include <memory>

#include "host/front_end.h"

namespace hv {

// The display the windows can use: Qt's offscreen or minimal platform asked
// for in QT_QPA_PLATFORM, an X server named by DISPLAY that answers, or a
// Wayland display (WAYLAND_DISPLAY) when Qt's Wayland plugin is installed.
enum class DisplayKind { kNone, kNamed, kX, kWayland };
DisplayKind FindDisplay();
bool DisplayAvailable();

// The windows' front end; null without a display (the server runs headless).
std::unique_ptr<FrontEnd> MakeGuiFrontEnd();

}  // namespace hv
