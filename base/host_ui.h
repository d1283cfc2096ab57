// The one narrow interface through which the core reaches the operator's
// screen. The GUI implements it with Qt; the headless implementation turns
// message boxes into run-log lines plus a line on stderr. The core libraries
// never include a window toolkit.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// The information panels of the main window's status area.
enum class HostPanel {
  kLine,     // LinePanel: line counts by class
  kCount,    // CountPanel: connected and idle counts (every refresh tick)
  kInfo,     // InfoPanel: start time, or why the start failed
  kTimer,    // TimerPanel: the clock (every refresh tick)
  kMonConn,  // MonConnPanel: monitor server connections
};

// Tray icons: 0 normal, 2 alarm (lines failed, ended or blocked).
inline constexpr int kTrayNormal = 0;
inline constexpr int kTrayAlarm = 2;

class HostUi {
 public:
  virtual ~HostUi() = default;
  // A message box. Title and text are GBK. May be called from any thread; a
  // line thread never blocks on the window thread for it.
  virtual void MessageBox(std::string_view title, std::string_view text) = 0;
  // The shell "open" verb on a file (compile log, ...). GUI only; the headless
  // host ignores it.
  virtual void OpenFile(std::string_view /*path*/) {}

  // ---- The host's screen (the GUI implements these; headless they do
  // nothing). Texts are GBK. Any thread may call them: the GUI hands them to
  // its window thread.
  virtual void ShowPanel(HostPanel /*panel*/, std::string_view /*text*/) {}
  // Tray icon (kTrayNormal / kTrayAlarm) and its tip.
  virtual void SetTrayIcon(int /*icon*/, std::string_view /*tip*/) {}
  // "hvtel --show", a second instance: bring the main window up.
  virtual void ShowMainWindow() {}
  // The status records exist and hold every line (after InitSystem's
  // DispMonitor): lay out the grid for that many lines.
  virtual void LinesReady(int /*lines*/) {}
  // Each refresh tick, after the line check: copy the changed visible cells
  // of the status records into the grid (the window thread's tick only).
  virtual void CopyChangedCells() {}
  // Close sequence steps, in this order, before the line manager goes.
  virtual void CloseDebugPages() {}
  virtual void RemoveTrayIcon() {}
  virtual void SavePost() {}
  // The close sequence has ended: close the main window (the process ends).
  virtual void CloseMainWindow() {}
};

// Headless: message boxes go to stderr (converted to UTF-8) and, once a run
// log exists, to the run log through the sink installed below (only there
// when the run log copies its lines to stderr for the journal).
class HeadlessUi : public HostUi {
 public:
  void MessageBox(std::string_view title, std::string_view text) override;
};

// Process-wide host interface; never null (headless until a GUI installs itself).
HostUi& TheHostUi();
void InstallHostUi(HostUi* ui);  // nullptr restores the headless one

// Where the headless host writes message boxes besides stderr (the host sets
// it to the run log's always-written class once the run log exists).
using MessageSink = void (*)(std::string_view gbk_line);
void SetMessageBoxSink(MessageSink sink);

}  // namespace hv
