// HostCore: start, InitSystem, the refresh tick, the requests of other
// processes and the close sequence.
#include "host/host_core.h"

#include "host/register_builtins.h"

#include <algorithm>
#include <climits>
#include <thread>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/ip_allow.h"
#include "base/keys_cell.h"
#include "base/metrics.h"
#include "base/paths.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/status.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "host/check_lines.h"
#include "host/debug_engine.h"
#include "host/drive_line_scripts.h"
#include "host/host_metrics.h"
#include "host/metrics_server.h"
#include "host/monitor_server.h"
#include "lines/teldrive.h"
#include "script/run_hooks.h"
#include "script/telbasic.h"
#include "services/db_libs.h"

namespace hv {

namespace {

// Release on store and acquire on load let a thread that reads TheHost see the HostCore that was
// fully built before InstallHost.
std::atomic<HostCore*> g_host{nullptr};

constexpr char kSystemTitle[] = "Halvorn System";
// CloseSystem first polls for a running tick for 20 × 100 ms = 2 s, then keeps waiting in 100 ms
// steps. kFailedTickMs is the tick interval after InitSystem fails.
constexpr int kTickWaitSteps = 20;
constexpr int64_t kTickWaitMs = 100;
constexpr int64_t kFailedTickMs = 1000;

void LogMessageBox(std::string_view line) { WriteRunLogError(line); }

}  // namespace

HostCore* TheHost() { return g_host.load(std::memory_order_acquire); }
void InstallHost(HostCore* host) { g_host.store(host, std::memory_order_release); }

// The code is logged only when non-zero. Without an installed host, nothing beyond the logging
// happens.
void HostExit(int code) {
  WriteRawLog("Exit()!");
  if (code != 0) WriteRunLogAlwaysF("Exit(%d)", code);
  if (HostCore* h = TheHost()) h->PostQuit();
}

HostCore::HostCore() {
  RegisterAllBuiltins();
  // Ticks and CloseSystem stay inert until the drive's hook (set in InitSystem) clears this flag.
  SetHostBusy(true);
}

HostCore::~HostCore() {
  // The close runs only when Start ran and CloseSystem has not finished. StopMetrics runs
  // regardless and does nothing the second time, because it zeroes the collector id.
  if (started_ && !closed_.load()) {
    // The busy flag may still be set by a load in progress: close anyway.
    SetHostBusy(false);
    CloseSystem();
  }
  StopMetrics();
}

// ---------------------------------------------------------------- start

int HostCore::Start() {
  // Set first, so the destructor closes the system even when InitSystem fails.
  started_ = true;
  TagRunCfg& cfg = TheRunCfg();
  ReadCfgFile(HomeFile(kRunCfgFile), &cfg);
  startSeconds_ = WallMs() / 1000;
  SetRunLogJournal(cfg.log_journal != 0);
  CreateRunLog(cfg.log_file, cfg.log_size, cfg.immediate_log != 0, cfg.write_log <= 0, cfg.log_max_files);
  SetMessageBoxSink(&LogMessageBox);
  const int rc = InitSystem();
  WriteRawLog("InitSystem() OK.");
  // Metrics are registered only after a successful InitSystem.
  if (rc == 0) StartMetrics();
  return rc;
}

void HostCore::StartMetrics() {
  // The collector runs on the thread that renders the metrics. The try-lock keeps it from blocking
  // the close; while the lock is held or after the close, it reports with null objects.
  metricsCollector_ = TheMetrics().AddCollector([this](MetricWriter& out) {
    // Never waits for the close sequence, which holds the lock while it
    // destroys the objects.
    std::shared_lock lock(objectsMu_, std::try_to_lock);
    if (!lock.owns_lock() || closed_.load()) {
      CollectHostMetrics(out, nullptr, nullptr, nullptr, startSeconds_);
      return;
    }
    CollectHostMetrics(out, drive_.get(), monitor_.get(), remote_.get(), startSeconds_);
  });
  const TagRunCfg& cfg = TheRunCfg();
  // A port of 0 or less means no HTTP endpoint, but the registry collector stays added.
  if (cfg.metrics_port <= 0) return;
  metricsServer_ =
      std::make_unique<MetricsServer>(cfg.metrics_bind, cfg.metrics_port, [] { return TheMetrics().Render(); });
  // On a listen failure the server object is kept, so Metrics() is non-null even though nothing
  // listens.
  if (metricsServer_->Listening()) {
    WriteRunLogAlwaysF("Metrics: http://%s:%d/metrics", cfg.metrics_bind.c_str(), metricsServer_->Port());
  } else {
    TheHostUi().MessageBox(kSystemTitle, StrFormat("Metrics: cannot listen on %s:%d: %s", cfg.metrics_bind.c_str(),
                                                   cfg.metrics_port, metricsServer_->Error().c_str()));
  }
}

void HostCore::StopMetrics() {
  metricsServer_.reset();
  if (metricsCollector_ != 0) TheMetrics().RemoveCollector(metricsCollector_);
  metricsCollector_ = 0;
}

// Every object is built in a local pointer and moved into the members together under the exclusive
// lock. A reader holding the shared lock therefore sees either none of them or all of them.
int HostCore::InitSystem() {
  TagRunCfg& cfg = TheRunCfg();
  auto drive = std::make_unique<TagTelDrive>(HomeFile(kRunCfgFile), &cfg);
  english_ = cfg.english != 0;
  SetRunLogLevel(cfg.write_log);
  HostUi& ui = TheHostUi();
  // On a negative status, the busy-clearing hook below is never installed, so the host stays busy.
  // initFailed_ then switches ticks to 1000 ms.
  if (drive->status < 0) {
    const int status = drive->status;
    drive.reset();
    SleepMs(600);
    const std::string text =
        StrFormat(english_ ? "Initialize failed. return : %d" : HV_GBK("初始化系统失败: 返回值=%d").c_str(), status);
    ui.MessageBox(kSystemTitle, text);
    ui.ShowPanel(HostPanel::kInfo, text);
    initFailed_ = true;
    return status;
  }
  drive->SetHooks(TelDriveHooks{[] { SetHostBusy(false); }});
  LoadDatabaseLibraries();

  const LocalTime t = Now();
  ui.ShowPanel(HostPanel::kInfo,
               StrFormat("%d-%d-%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second));
  const LineClassCounts c = drive->CountLines();
  ui.ShowPanel(HostPanel::kLine, StrFormat(english_ ? "Lines:%d: Ex:%d, In:%d, Vir:%d, Ip:%d"
                                                    : HV_GBK("总线数:%d: 外:%d, 内:%d, 虚:%d, Ip:%d").c_str(),
                                           c.total, c.ext, c.in, c.vir, c.ip));
  const int lines = drive->LinesCount();

  WriteRunLogAlways("TagMonitor()...");
  auto monitor = std::make_unique<TagMonitor>(lines);
  monitor->SetLanguage(english_ ? 1 : 0);
  monitor->SetDispSente(cfg.disp_sente);
  monitor->SetDispTalkTime(cfg.disp_talk_time);
  // The drive is looked up through TheTelDrive at each call, not captured here. Once the close
  // installs null, the lookup returns nullopt.
  monitor->SetKeysModeLookup([](int line) -> std::optional<int> {
    TagTelDrive* d = TheTelDrive();
    int mode = 1;
    if (!d || !d->KeysMode(line, &mode)) return std::nullopt;
    return mode;
  });
  WriteRunLogAlways("TagMonitor() OK.");

  RemoteCtrlOptions options;
  options.english = english_;
  options.conn_panel = [](const std::string& text) { TheHostUi().ShowPanel(HostPanel::kMonConn, text); };
  options.bind_address = cfg.monitor_bind;
  options.allow = Ipv4AllowList::Parse(cfg.monitor_allow);
  // Seconds become milliseconds clamped to INT_MAX; for example, 3,000,000 s becomes 2147483647
  // ms. Zero or negative seconds mean no timeout (0).
  options.idle_timeout_ms =
      cfg.monitor_idle_s > 0 ? int(std::min<int64_t>(int64_t(cfg.monitor_idle_s) * 1000, INT_MAX)) : 0;
  auto remote =
      std::make_unique<TagRemoteCtrl>(lines, cfg.monitor_port, cfg.monitor_max_conn, monitor.get(), std::move(options));
  WriteRunLogAlways("TagRemoteCtrl().");
  // The debugger exists only while statements are shown.
  std::unique_ptr<DebugEngine> debugger;
  if (cfg.disp_sente == 1) debugger = std::make_unique<DebugEngine>(lines);
  {
    std::unique_lock lock(objectsMu_);
    drive_ = std::move(drive);
    monitor_ = std::move(monitor);
    remote_ = std::move(remote);
    debugger_ = std::move(debugger);
  }
  // The globals are installed only after the move, so they point at the members and not at the
  // moved-from locals.
  InstallDebugger(debugger_.get());
  InstallTelDrive(drive_.get());
  InstallLineScripts(&TheDriveLineScripts());
  InstallLineStatus(monitor_.get());
  DispMonitor();
  WriteRunLog("DispMonitor().");
  // The grid learns the line count after DispMonitor has filled each row's texts.
  ui.LinesReady(lines);

  // A thread that fails to start is only logged; Start still returns 0.
  if (!mainRun_.Start([this] { MainRunThread(); })) WriteRunLogAlways("MainRunThread not started");
  WriteRawLog("Create : MainRunThread..");
  return 0;
}

// Each row n gets "n : name" in the line column, plus its script file name and a status text. A
// line without a script gets an empty script name and the unconfigured text.
void HostCore::DispMonitor() {
  TagMonitor& m = *monitor_;
  for (int n = 0; n < drive_->LinesCount(); ++n) {
    const TagTelLine* line = drive_->Line(n);
    m.SetLineText(n, kColLine, StrFormat("%d : %s", n, line ? line->lineName.c_str() : ""));
    std::shared_ptr<TagTelBasic> s = line ? line->Script() : nullptr;
    if (s) {
      m.SetLineScript(n, s->fileName);
      m.SetLineStatus(n, s->initRet != 0 ? HV_GBK("初始化失败") : HV_GBK("运行"));
    } else {
      m.SetLineScript(n, "");
      m.SetLineStatus(n, HV_GBK("未配置"));
    }
  }
}

// The first load runs here. The close sequence calls AbandonLoad and then joins this thread before
// it frees the drive.
void HostCore::MainRunThread() {
  WriteRunLog("MainRunThread()...");
  drive_->Reload(HomeFile(kRunCfgFile));
}

int HostCore::TickIntervalMs() const {
  if (initFailed_) return int(kFailedTickMs);
  return TheRunCfg().disp_delay;
}

// ---------------------------------------------------------------- tick

std::string HostCore::CountsText() const {
  // Blocks on the shared lock, unlike the tick's try-lock. CountsTextLocked needs the caller to
  // hold the lock.
  std::shared_lock lock(objectsMu_);
  return CountsTextLocked();
}

std::string HostCore::CountsTextLocked() const {
  if (!drive_) return {};
  const LineClassCounts c = drive_->CountConnected();
  const LineClassCounts i = drive_->CountIdle();
  // Each pair is connected.idle. With 12 connected and 3 idle in total, the text begins
  // "Connected:12.3:".
  std::string text = StrFormat(english_ ? "Connected:%d.%d: Ex:%d.%d, In:%d, Vir:%d, Ip:%d.%d"
                                        : HV_GBK("连通数:%d.%d: 外:%d.%d, 内:%d, 虚:%d, Ip:%d.%d").c_str(),
                               c.total, i.total, c.ext, i.ext, c.in, c.vir, c.ip, i.ip);
  const int waiting = drive_->CountWaitingReload();
  // This suffix is English in both languages.
  if (waiting > 0) text += StrFormat(" Waiting Reload Num:%d", waiting);
  return text;
}

void HostCore::Tick() {
  HostUi& ui = TheHostUi();
  const LocalTime t = Now();
  // The clock is updated before the lock, so it keeps running while the system is busy or closing.
  ui.ShowPanel(HostPanel::kTimer, StrFormat("%02d:%02d:%02d", t.hour, t.minute, t.second));
  // The objects stay while the tick uses them: the close sequence destroys
  // them under the exclusive lock.
  std::shared_lock lock(objectsMu_, std::try_to_lock);
  // If another tick holds the flag, this tick returns before Clear exists. The running tick's mark
  // is therefore never reset by a tick that did not set it.
  if (!lock.owns_lock() || inTick_.exchange(true)) return;
  struct Clear {
    std::atomic<bool>& f;
    ~Clear() { f.store(false); }
  } clear{inTick_};
  // Marked as running before the busy check: a close sequence that sets busy
  // now waits for this tick instead of slipping in between.
  if (HostBusy()) return;

  if (monitor_ && drive_) {
    // The busy flag is rechecked after each long step, so a close waits for at most one step of a
    // running tick.
    const int alarm = CheckLines(*monitor_, *drive_, TheRunCfg().disp_talk_time != 0);
    if (HostBusy()) return;
    // The tray icon changes only on a change of alarm state. Since previousAlarm_ starts at 0, no
    // icon call happens until the first alarm.
    if (alarm != previousAlarm_) {
      previousAlarm_ = alarm;
      if (alarm == 0) {
        ui.SetTrayIcon(kTrayNormal, english_ ? "Halvorn CTI Server" : HV_GBK("海沃恩语音平台"));
      } else {
        ui.SetTrayIcon(kTrayAlarm, english_ ? "Err: Lines Block or Quit!" : HV_GBK("注意: 脚本退出或线路堵塞"));
      }
    }
    ui.CopyChangedCells();
  }
  if (HostBusy()) return;
  // With immediate logging off, the log is flushed once per tick.
  if (TheRunCfg().immediate_log == 0) FlushRunLog();
  if (HostBusy()) return;
  const std::string counts = CountsTextLocked();
  if (remote_) remote_->SetStatusText(counts);
  ui.ShowPanel(HostPanel::kCount, counts);
}

// ---------------------------------------------------------------- requests

void HostCore::SetQuitHandler(std::function<void()> onQuit) {
  std::lock_guard lock(quitMu_);
  onQuit_ = std::move(onQuit);
}

// The handler is copied under the mutex and called outside it, so the handler may call
// SetQuitHandler without deadlocking. With no handler set, the request is dropped.
void HostCore::PostQuit() {
  std::function<void()> f;
  {
    std::lock_guard lock(quitMu_);
    f = onQuit_;
  }
  if (f) f();
}

void HostCore::PostShow() { TheHostUi().ShowMainWindow(); }

bool HostCore::Reload() {
  std::shared_lock lock(objectsMu_, std::try_to_lock);
  // Refused while the objects are locked by the close, without a drive, after a failed init
  // (status not 0), or once closed.
  if (!lock.owns_lock() || !drive_ || drive_->status != 0 || closed_.load()) return false;
  // A debugged script must not stay paused or watched across its reload.
  if (debugger_) debugger_->CloseAll("the scripts are reloaded");
  drive_->StartRunAsync();
  return true;
}

std::shared_ptr<DebugSession> HostCore::OpenDebugSession(int line, std::string* error) {
  auto refuse = [error](const char* why) -> std::shared_ptr<DebugSession> {
    if (error) *error = why;
    return nullptr;
  };
  // The checks run in this order, so the first failing condition supplies the reason text.
  std::shared_lock lock(objectsMu_, std::try_to_lock);
  if (!lock.owns_lock() || closed_.load()) return refuse("the server is closing");
  if (!drive_ || drive_->status != 0) return refuse("no line manager is running");
  if (!debugger_) return refuse("the debugger is off (IS_DISP_SENTE is not YES)");
  if (HostBusy()) return refuse("the lines are being loaded; try again when they run");
  if (line < 0 || line >= drive_->LinesCount()) return refuse("no such line");
  return debugger_->Open(line, drive_->ScriptOf(line), error);
}

bool HostCore::Debugging(int line) const {
  std::shared_lock lock(objectsMu_, std::try_to_lock);
  return lock.owns_lock() && debugger_ && debugger_->HasSession(line);
}

bool HostCore::TypeKeys(int line, std::string_view keys) {
  std::shared_lock lock(objectsMu_, std::try_to_lock);
  if (!lock.owns_lock() || !monitor_ || closed_.load()) return false;
  // The line range is checked only while a drive exists.
  if (drive_ && (line < 0 || line >= drive_->LinesCount())) return false;
  return hv::TypeKeys(line, keys);
}

// ---------------------------------------------------------------- close

bool HostCore::CloseSystem() {
  // Returns false during the first load as well, since the busy flag set in the constructor is
  // still on.
  if (HostBusy() || closed_.load()) return false;
  // Setting busy stops new ticks at their first check and makes a second CloseSystem return false.
  SetHostBusy(true);
  WriteRawLog("isCloseing = true;");
  for (int i = 0; i < kTickWaitSteps && inTick_.load(); ++i) SleepMs(kTickWaitMs);
  // A tick still running ends at its next busy check; nothing it uses may go before.
  while (inTick_.load()) SleepMs(kTickWaitMs);
  HostUi& ui = TheHostUi();
  WriteRawLog("delete pCtrlPages...");
  // The window's debug pages close first, then the engine's remaining sessions. Both happen before
  // any object is destroyed.
  ui.CloseDebugPages();
  {
    // The terminal's sessions too: no line stays paused while lines stop.
    std::shared_lock lock(objectsMu_);
    if (debugger_) debugger_->CloseAll("the server closes");
  }
  WriteRawLog("ModifyTrayIcon()...");
  ui.RemoveTrayIcon();
  WriteRawLog("SavePost()...");
  ui.SavePost();

  // Metrics stop before the exclusive lock; the collector's try-lock keeps it from waiting on this
  // lock in any case.
  StopMetrics();
  std::unique_lock lock(objectsMu_);
  WriteRawLog("delete pTelDrive;");
  if (drive_) {
    // The load is abandoned before the join, and the join comes before the reset. This way the
    // main run thread, which is inside drive_->Reload, has ended before the drive is freed.
    drive_->AbandonLoad();
    mainRun_.Join();
    drive_.reset();
    InstallLineScripts(nullptr);
    InstallTelDrive(nullptr);
    SleepMs(150);
  }
  InstallDebugger(nullptr);
  debugger_.reset();
  // The lines' datasets are gone with their scripts: the pool and the
  // database client libraries go next.
  CloseDatabases();
  WriteRawLog("delete pRemoteCtrl;");
  // remote_ goes before monitor_ because it was built holding monitor's raw pointer.
  remote_.reset();
  WriteRawLog("delete pMonitor;");
  InstallLineStatus(nullptr);
  monitor_.reset();
  WriteRawLog("delete _logFp ...");
  // The message box sink is detached before the run log it writes to is destroyed.
  SetMessageBoxSink(nullptr);
  DestroyRunLog();
  WriteRawLog("Close Ok.");
  closed_.store(true);
  // The lock is released before CloseMainWindow, so window-thread requests that take the shared
  // lock are not blocked while the window closes.
  lock.unlock();
  ui.CloseMainWindow();
  return true;
}

}  // namespace hv
