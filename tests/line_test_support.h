// Helpers of the line manager, virtual line and host tests: a temporary
// program directory with status records, a host interface that keeps the
// message boxes, and waits on the process clock.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/status.h"
#include "lines/sound_device.h"
#include "log_test_util.h"

namespace hv::testing {

class CaptureUi : public HostUi {
 public:
  void MessageBox(std::string_view title, std::string_view text) override {
    std::lock_guard lock(mu);
    boxes.push_back(std::string(title) + "|" + std::string(text));
  }
  std::vector<std::string> Boxes() {
    std::lock_guard lock(mu);
    return boxes;
  }
  std::mutex mu;
  std::vector<std::string> boxes;
};

// Polls cond every 10 ms of real time for at most ms; true when it held.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (cond()) return true;
    usleep(10 * 1000);
  }
  return cond();
}

class LineTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    InstallHostUi(&ui_);
    null_ = MakeNullSoundDevice();
    InstallSoundDevice(null_.get());
  }
  void TearDown() override {
    InstallLineStatus(nullptr);
    monitor_.reset();
    InstallSoundDevice(nullptr);
    InstallHostUi(nullptr);
    TempDirTest::TearDown();
  }
  // Status records for n lines, installed process-wide.
  TagMonitor& Records(int n) {
    InstallLineStatus(nullptr);
    monitor_ = std::make_unique<TagMonitor>(n);
    InstallLineStatus(monitor_.get());
    return *monitor_;
  }
  // Lines of the raw trace that contain `part`.
  int RawCount(const std::string& part) const {
    const std::string raw = ReadFile("RawLog.txt");
    int n = 0;
    for (size_t at = raw.find(part); at != std::string::npos; at = raw.find(part, at + 1)) ++n;
    return n;
  }

  CaptureUi ui_;
  std::unique_ptr<SoundDevice> null_;
  std::unique_ptr<TagMonitor> monitor_;
};

// A script that waits for keys in its line's keys cell: idle until stopped.
inline constexpr char kIdleScript[] =
    "k = \"\";\n"
    "PcGetKeys(k, 1, 0);\n"
    "OnSysQuit();\n"
    "return(0);\n";

// A script that ignores every stop: its stop handler loops for ever.
inline constexpr char kStuckScript[] =
    "x = 0;\n"
    "OnSysQuit();\n"
    "while (1)\n"
    "  x++;\n";

}  // namespace hv::testing
