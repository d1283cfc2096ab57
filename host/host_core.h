// The host process without its windows: reads the run configuration, creates
// the run log, starts the system (InitSystem: line manager, status records,
// monitor server, main run thread), refreshes the status on each tick, and
// runs the ordered close sequence. The headless server (host/serve.cpp) and
// the GUI both drive one HostCore; the screen is reached only through the
// installed HostUi (base/host_ui.h).
//
// Threads: Start and CloseSystem run on the owner's thread (the GUI runs
// CloseSystem on a worker thread so that its window thread keeps serving the
// ticks and the UI calls made while lines stop). Tick runs on the owner's
// timer (a timer thread headless, the window thread's timer in the GUI).
// PostQuit, PostShow, Reload and TypeKeys may be called from any thread.
//
// A GUI plugs in like this (the headless server in host/serve.cpp does the
// same without windows):
//   1. after the instance lock and the change into the program directory,
//      install its HostUi (InstallHostUi) and create the HostCore;
//      InstallHost(&core); SetExitHandler(&HostExit);
//   2. core.SetQuitHandler(...) posts to the window thread, whose handler
//      starts CloseSystem on a worker thread and, when it returns true, lets
//      CloseMainWindow end the application;
//   3. core.Start(); then a window-thread timer calls core.Tick() every
//      core.TickIntervalMs() (the HostUi callbacks ShowPanel, SetTrayIcon and
//      CopyChangedCells come from there, LinesReady from Start);
//   4. the grid's keys column reads and writes the keys cells of the status
//      model (base/keys_cell.h: GetKeysCell, SetKeysCell, TypeKeys); the
//      other cells come from TagMonitor::TakeCell of the changed cells;
//   5. the menus call core.Reload(), core.PostQuit(), TagTelDrive::GetCall for
//      Hangup; a ControlServer gives "hvtel --quit/--show/--reload/--keys".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "lines/line_thread.h"

namespace hv {

class DebugEngine;
class DebugSession;
class MetricsServer;
class TagMonitor;
class TagRemoteCtrl;
class TagTelDrive;
struct TagRunCfg;

class HostCore {
 public:
  // Sets the busy flag (the first load clears it).
  HostCore();
  ~HostCore();  // runs CloseSystem if it has not run
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  // In the program directory (the caller has changed into it): reads
  // "HvTelRun.cfg", creates the run log (message boxes also go there),
  // InitSystem. Returns InitSystem's result: 0, or the line manager's
  // negative status (the system then stays up with no lines, busy for good).
  int Start();
  // The refresh tick: clock, line check, grid copy, log flush, counts line.
  void Tick();
  // Milliseconds between ticks: DISP_DELAY, 1000 after a failed start.
  int TickIntervalMs() const;

  // The close sequence. False when it did not run: the busy flag was set
  // (closing already, or the first load has not cleared it yet).
  bool CloseSystem();
  bool Closed() const { return closed_.load(); }
  bool InitFailed() const { return initFailed_; }

  // Requests from other threads and processes. The quit request goes to the
  // handler set here (the owner's loop runs CloseSystem on its thread).
  void SetQuitHandler(std::function<void()> onQuit);
  void PostQuit();
  void PostShow();
  // The reload command: StartRun on a new thread. False when there is no
  // initialised line manager.
  bool Reload();
  // Types keys into a line's keys cell, as the operator does in the grid.
  bool TypeKeys(int line, std::string_view keys);
  // Opens a debugger session on a line (the window's pages and the terminal
  // debugger): null, with the reason in *error, when the debugger is off
  // (IS_DISP_SENTE is not 1), the lines are being loaded or closed, or the
  // line's script cannot be debugged (DebugEngine::Open).
  std::shared_ptr<DebugSession> OpenDebugSession(int line, std::string* error);
  // The debugger: a session is open for the line.
  bool Debugging(int line) const;

  // The counts line of the refresh tick (GBK).
  std::string CountsText() const;
  // The objects (tests, the GUI); null when absent.
  TagTelDrive* Drive() const { return drive_.get(); }
  TagMonitor* Monitor() const { return monitor_.get(); }
  TagRemoteCtrl* RemoteCtrl() const { return remote_.get(); }
  // The metrics endpoint; null when METRICS_PORT is 0 (or before Start).
  const MetricsServer* Metrics() const { return metricsServer_.get(); }

 private:
  int InitSystem();
  void DispMonitor();
  void MainRunThread();
  std::string CountsTextLocked() const;
  // The host's figures in the metrics registry, and the endpoint when
  // METRICS_PORT is set; StopMetrics undoes both (any number of times).
  void StartMetrics();
  void StopMetrics();

  std::unique_ptr<TagTelDrive> drive_;
  std::unique_ptr<TagMonitor> monitor_;
  std::unique_ptr<TagRemoteCtrl> remote_;
  std::unique_ptr<DebugEngine> debugger_;  // while IS_DISP_SENTE is 1
  LineThread mainRun_;
  std::unique_ptr<MetricsServer> metricsServer_;
  int metricsCollector_ = 0;
  int64_t startSeconds_ = 0;
  // Held shared by requests that use the objects, exclusively while the
  // close sequence destroys them.
  mutable std::shared_mutex objectsMu_;

  bool english_ = true;  // until InitSystem copies LANGUAGE_TYPE
  bool initFailed_ = false;
  bool started_ = false;
  std::atomic<bool> inTick_{false};
  std::atomic<bool> closed_{false};
  int previousAlarm_ = 0;
  std::mutex quitMu_;
  std::function<void()> onQuit_;
};

// The process-wide host (the Exit built-in reaches it); null when none.
HostCore* TheHost();
void InstallHost(HostCore* host);

// Exit(): "Exit()!" to the raw trace and a quit request to the host;
// callable from any thread (the Exit built-in's handler).
void HostExit(int code);

}  // namespace hv
