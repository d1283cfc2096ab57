/*
 * Chooses a display and builds the windowed front end on it. FindDisplay checks, in order, a
 * forced offscreen or minimal Qt platform, an X server that accepts a connection, and a Wayland
 * socket with Qt's Wayland plugin present. GuiFrontEnd creates the application unless one exists,
 * then the main window and the host UI, and tears them down in the reverse order. Run drives the
 * Qt event loop until the window closes, with a byte on the quit descriptor asking it to close.
 */
#include "host/gui/gui_front_end.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"
#include "host/gui/gui_app.h"
#include "host/gui/gui_ui.h"
#include "host/gui/main_window.h"
#include "host/host_core.h"

namespace hv {

namespace {

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Qt's Wayland platform plugin (a separate package) is installed.
bool WaylandPluginInstalled() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
  // The plugin is looked for by file name in Qt's platforms directory.
  return !platforms.entryList({"libqwayland*"}, QDir::Files).isEmpty();
}

bool XServerAnswers(const char* display) {
  int screen = 0;
  // xcb_connect can return a connection in an error state, so both the pointer and the error are
  // checked and any connection is closed again.
  xcb_connection_t* c = xcb_connect(display, &screen);
  const bool ok = c && xcb_connection_has_error(c) == 0;
  if (c) xcb_disconnect(c);
  return ok;
}

class GuiFrontEnd : public FrontEnd {
 public:
  GuiFrontEnd() {
    // An application that already exists is reused and app_ stays null.
    if (!QCoreApplication::instance()) app_ = MakeApplication(argc_, argv_);
    window_ = std::make_unique<MainWindow>(HomeFile(kFormPosFile));
    ui_ = std::make_unique<GuiHostUi>(window_.get());
    InstallHostUi(ui_.get());
  }

  ~GuiFrontEnd() override {
    // The UI is uninstalled and detached before the window goes, and the application is destroyed
    // after all widgets.
    InstallHostUi(nullptr);
    ui_->Detach();
    window_.reset();
    ui_.reset();
    app_.reset();
  }

  void Run(HostCore& core, int quitFd) override {
    window_->Begin(&core);
    QSocketNotifier quit(quitFd, QSocketNotifier::Read);
    QObject::connect(&quit, &QSocketNotifier::activated, window_.get(), [this, quitFd] {
      char b;
      // Reading consumes the byte, so the notifier does not fire again for it.
      if (::read(quitFd, &b, 1) == 1) window_->RequestClose(true);
    });
    QApplication::exec();
    // The notifier is disabled once the loop returns, so no close request arrives during
    // FinishClose.
    quit.setEnabled(false);
    window_->FinishClose();
  }

 private:
  // These live as members because the application keeps referring to argc and argv for its whole
  // life.
  int argc_ = 1;
  char name_[6] = "hvtel";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<GuiHostUi> ui_;
};

}  // namespace

bool DisplayAvailable() { return FindDisplay() != DisplayKind::kNone; }

DisplayKind FindDisplay() {
  if (const char* qpa = std::getenv("QT_QPA_PLATFORM")) {
    // Only a prefix is compared, so platform names followed by options also match.
    if (std::strncmp(qpa, "offscreen", 9) == 0 || std::strncmp(qpa, "minimal", 7) == 0) return DisplayKind::kNamed;
  }
  if (EnvSet("DISPLAY") && XServerAnswers(std::getenv("DISPLAY"))) return DisplayKind::kX;
  if (EnvSet("WAYLAND_DISPLAY") && WaylandPluginInstalled()) return DisplayKind::kWayland;
  return DisplayKind::kNone;
}

std::unique_ptr<FrontEnd> MakeGuiFrontEnd() {
  const DisplayKind display = FindDisplay();
  if (display == DisplayKind::kNone) {
    std::fputs("hvtel: no display: running without windows\n", stderr);
    return nullptr;
  }
  // Only a Wayland display: Qt must not fall back on X, which is not there.
  if (display == DisplayKind::kWayland && !EnvSet("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "wayland", 1);
  return std::make_unique<GuiFrontEnd>();
}

}  // namespace hv
