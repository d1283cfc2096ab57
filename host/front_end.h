// The windows, as the server sees them. The GUI (host/gui, Qt) implements
// this; the headless server has none. The core never includes a window
// toolkit: the front end reaches it through HostUi (base/host_ui.h) and
// drives it through this one call.
#pragma once

#include <memory>

namespace hv {

class HostCore;

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Called after HostCore::Start on the thread that made the front end:
  // shows the windows and runs the window thread's loop, refresh ticks
  // included, until the close sequence has ended (or the window was closed
  // while nothing could be closed). Every quit request (signals, the control
  // socket, the Exit built-in) writes one byte to quitFd; the front end reads
  // it and runs the close sequence on a thread of its own so that the
  // windows keep working while the lines stop.
  virtual void Run(HostCore& core, int quitFd) = 0;
};

// Makes the front end: the window toolkit's application and the windows
// (still hidden), its HostUi installed. It must outlive the HostCore it runs.
// Null when no display can be reached (the server then runs headless).
using FrontEndFactory = std::unique_ptr<FrontEnd> (*)();

}  // namespace hv
