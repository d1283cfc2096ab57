#include "host/gui/gui_front_end.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

bool XServerAnswers(const char* display) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display, &screen);
  const bool ok = c && xcb_connection_has_error(c) == 0;
  if (c) xcb_disconnect(c);
  return ok;
}

class GuiFrontEnd : public FrontEnd {
 public:
  GuiFrontEnd() {
    if (!QCoreApplication::instance()) app_ = MakeApplication(argc_, argv_);
    window_ = std::make_unique<MainWindow>();
    ui_ = std::make_unique<GuiHostUi>(window_.get());
    InstallHostUi(ui_.get());
  }

  ~GuiFrontEnd() override {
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
      if (::read(quitFd, &b, 1) == 1) window_->RequestClose(true);
    });
    QApplication::exec();
    quit.setEnabled(false);
    window_->FinishClose();
  }

 private:
  int argc_ = 1;
  char name_[6] = "hvtel";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<GuiHostUi> ui_;
};

}  // namespace

bool DisplayAvailable() {
  if (const char* qpa = std::getenv("QT_QPA_PLATFORM")) {
    if (std::strncmp(qpa, "offscreen", 9) == 0 || std::strncmp(qpa, "minimal", 7) == 0) return true;
  }
  if (EnvSet("WAYLAND_DISPLAY")) return true;
  return EnvSet("DISPLAY") && XServerAnswers(std::getenv("DISPLAY"));
}

std::unique_ptr<FrontEnd> MakeGuiFrontEnd() {
  if (!DisplayAvailable()) {
    std::fputs("hvtel: no display: running without windows\n", stderr);
    return nullptr;
  }
  return std::make_unique<GuiFrontEnd>();
}

}  // namespace hv
