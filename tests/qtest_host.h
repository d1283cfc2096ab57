// The window tests' host: a program directory with virtual lines and their
// scripts, a host started in it and the main window on it. The process clock
// runs `speed` times faster than real time (the waits of the close
// sequence), the window's timers in real time.
#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/runcfg.h"
#include "host/gui/gui_ui.h"
#include "host/gui/main_window.h"
#include "host/host_core.h"
#include "lines/sound_device.h"

namespace hv {

inline void WriteTestFile(const QString& path, const std::string& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

class GuiTestHost {
 public:
  // files: name and contents, written first; cfg: "HvTelRun.cfg".
  GuiTestHost(const std::vector<std::pair<std::string, std::string>>& files, const std::string& cfg,
              const std::string& formPos = "", double speed = 10) {
    if (speed != 1) {
      clock_ = std::make_unique<ScaledClock>(speed);
      InstallClock(clock_.get());
    }
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path().toStdString());
    for (const auto& [name, text] : files) WriteTestFile(QString::fromStdString(name), text);
    WriteTestFile("HvTelRun.cfg", cfg);
    if (!formPos.empty()) WriteTestFile("FormPos.dat", formPos);
    TheRunCfg() = TagRunCfg();
    sound_ = MakeNullSoundDevice();
    InstallSoundDevice(sound_.get());
    window_ = std::make_unique<MainWindow>();
    ui_ = std::make_unique<GuiHostUi>(window_.get());
    InstallHostUi(ui_.get());
    InstallHost(&core_);
    core_.Start();
    window_->Begin(&core_);
  }
  ~GuiTestHost() {
    if (!core_.Closed()) window_->RequestClose(true);
    window_->FinishClose();
    InstallHost(nullptr);
    InstallHostUi(nullptr);
    ui_->Detach();
    window_.reset();
    InstallSoundDevice(nullptr);
    std::filesystem::current_path(old_);
    if (clock_) InstallClock(nullptr);
  }
  GuiTestHost(const GuiTestHost&) = delete;
  GuiTestHost& operator=(const GuiTestHost&) = delete;

  MainWindow& W() { return *window_; }
  HostCore& Core() { return core_; }
  QString Path(const char* name) const { return dir_.filePath(name); }

 private:
  std::unique_ptr<ScaledClock> clock_;
  QTemporaryDir dir_;
  std::filesystem::path old_;
  std::unique_ptr<SoundDevice> sound_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<GuiHostUi> ui_;
  HostCore core_;
};

}  // namespace hv
