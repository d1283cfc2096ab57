// The headless server: instance guard, program directory, signals, the
// refresh timer thread, the control socket and the close on quit.
#include "host/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/paths.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/status.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "base/wake_event.h"
#include "host/board_commands.h"
#include "host/control_socket.h"
#include "host/debug_terminal.h"
#include "host/host_core.h"
#include "host/instance_lock.h"
#include "host/metrics_server.h"
#include "host/monitor_server.h"
#include "host/usage.h"
#include "lines/sound_device.h"
#include "lines/teldrive.h"
#include "script/run_hooks.h"

namespace hv {

namespace {

// The quit pipe: PostQuitByte writes one byte into the write end, and the main thread or the front
// end waits on the read end. Both ends are -1 outside RunServer, so a late PostQuitByte does
// nothing.
int g_quitPipe[2] = {-1, -1};
// Quit signals seen since RunServer installed its handler; only the first one posts the byte.
std::atomic<int> g_quitSignals{0};

// Async-signal-safe: one byte into the quit pipe.
void PostQuitByte() {
  if (g_quitPipe[1] >= 0) {
    const char b = 'q';
    [[maybe_unused]] ssize_t n = ::write(g_quitPipe[1], &b, 1);
  }
}

// The first SIGTERM or SIGINT asks for the orderly close (which waits for a
// first load still running); a second one ends the process at once, by the
// signal's own default action.
void OnQuitSignal(int sig) {
  // fetch_add returns the count before this signal, so 0 marks the first one; later signals take
  // the path below.
  if (g_quitSignals.fetch_add(1) == 0) {
    PostQuitByte();
    return;
  }
  // The default action is put back and the signal raised again, so the process ends as it would
  // have without a handler: for SIGINT and SIGTERM, terminated by that signal.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // delivered when this handler returns
}

// The refresh timer: Tick every interval on a thread of its own.
class RefreshTimer {
 public:
  // The thread starts in the initializer list, so thread_ must stay the last member: host_, stop_
  // and wake_ are constructed before Run can touch them.
  explicit RefreshTimer(HostCore& host) : host_(host), thread_([this] { Run(); }) {}
  ~RefreshTimer() {
    // stop_ is set before Notify, so Run sees it after its wait ends and returns, and join does
    // not hang.
    stop_.store(true);
    wake_.Notify();
    thread_.join();
  }

 private:
  void Run() {
    while (!stop_.load()) {
      // The stop wakes the wait at once.
      const int64_t next = TickMs() + host_.TickIntervalMs();
      for (;;) {
        // The ticket is taken before stop_ and the clock are read, so a Notify landing before
        // WaitUntil still ends the wait. With a 500 ms interval at tick 1000, next is 1500, and
        // any earlier wake loops back to wait.
        const WakeEvent::Ticket ticket = wake_.Take();
        if (stop_.load()) return;
        if (TickMs() >= next) break;
        wake_.WaitUntil(ticket, next);
      }
      // The interval is read again each round, so a changed interval applies from the next tick.
      host_.Tick();
    }
  }
  HostCore& host_;
  std::atomic<bool> stop_{false};
  WakeEvent wake_;
  std::thread thread_;
};

// Blocks until the quit byte arrives: true when one byte was read, false when poll or read fails.
// EINTR is retried because the quit handler is installed without SA_RESTART and interrupts poll.
bool WaitQuitByte() {
  for (;;) {
    pollfd p{g_quitPipe[0], POLLIN, 0};
    const int rc = ::poll(&p, 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char b;
    return ::read(g_quitPipe[0], &b, 1) == 1;
  }
}

// Only the answer "ok" counts as success; any other answer is printed as the error. With waitEnd
// the client then waits up to 120000 ms for the server's instance to end.
int ClientCommand(const std::string& home, const std::string& command, bool waitEnd) {
  std::string answer;
  if (const int rc = AskServer(home, command, &answer); rc != 0) return rc;
  if (answer != "ok") {
    std::fprintf(stderr, "hvtel: %s\n", answer.c_str());
    return 1;
  }
  if (waitEnd && !WaitInstanceEnded(home, 120000)) {
    std::fputs("hvtel: the server is still closing\n", stderr);
    return 1;
  }
  return 0;
}

// What the console says about the monitor server.
std::string MonitorText(const HostCore& core) {
  const TagRemoteCtrl* remote = core.RemoteCtrl();
  if (remote && remote->Listening()) return StrFormat("monitor port %d", remote->Port());
  if (TheRunCfg().monitor_max_conn <= 0) return "monitor off (MONITOR_MAX_CONN is 0)";
  return StrFormat("monitor port %d not open (see the run log)", TheRunCfg().monitor_port);
}

// What the console says about the metrics endpoint.
std::string MetricsText(const HostCore& core) {
  const TagRunCfg& cfg = TheRunCfg();
  if (cfg.metrics_port <= 0) return "metrics off";
  const MetricsServer* metrics = core.Metrics();
  if (metrics && metrics->Listening())
    return StrFormat("metrics http://%s:%d/metrics", cfg.metrics_bind.c_str(), metrics->Port());
  return StrFormat("metrics port %d not open (see the run log)", cfg.metrics_port);
}

}  // namespace

// The length check runs before any connection is tried. A result of -1 from SendControlCommand is
// reported as no server, any other non-zero one as no answer; an empty home prints as ".".
int AskServer(const std::string& home, const std::string& command, std::string* answer) {
  if (command.size() > kControlLineMax) {
    std::fprintf(stderr, "hvtel: the request is longer than %zu bytes\n", kControlLineMax);
    return 2;
  }
  std::string error;
  const int rc = SendControlCommand(home, command, answer, &error);
  if (rc == -1) {
    std::fprintf(stderr, "hvtel: no server is running in %s\n", home.empty() ? "." : home.c_str());
    return 1;
  }
  if (rc != 0) {
    std::fprintf(stderr, "hvtel: the server in %s did not answer: %s\n", home.empty() ? "." : home.c_str(),
                 error.c_str());
    return 1;
  }
  return 0;
}

std::string ExecutableDirectory() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so n is used as the length. For /a/b/hvtel the result is
  // /a/b, for /hvtel it is /, and when the link cannot be read it is ".".
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

int RunServer(const ServeOptions& options) {
  const std::string home = options.home.empty() ? ExecutableDirectory() : options.home;
  if (::chdir(home.c_str()) != 0) {
    std::fprintf(stderr, "hvtel: cannot change into %s: %s\n", home.c_str(), std::strerror(errno));
    return kExitUnusableHome;
  }
  SetHomeDir(".");  // the host's files keep their place whatever a script's SetCurWorkDir does
  // The windows come first, so that the instance guard's box is a window.
  std::unique_ptr<FrontEnd> frontEnd;
  if (!options.headless && options.frontEnd) frontEnd = options.frontEnd();
  std::string lockError;
  switch (AcquireInstanceLock(&lockError)) {
    case InstanceLock::kAcquired: break;
    case InstanceLock::kHeld:
      TheHostUi().MessageBox(HV_GBK("海沃恩自动语音系统平台"), HV_GBK("程序已经启动！"));
      SendControlCommand("", "show", nullptr);
      SleepMs(130);
      return kExitRunning;
    case InstanceLock::kError:
      TheHostUi().MessageBox(HV_GBK("海沃恩自动语音系统平台"),
                             StrFormat("Cannot lock the program directory %s: %s", home.c_str(), lockError.c_str()));
      return kExitUnusableHome;
  }
  // A bad --sound ends with 2 before the pipe and handlers exist, so nothing needs undoing.
  if (!options.sound.empty()) {
    std::string error;
    if (!SelectSoundDevice(options.sound, &error)) {
      std::fprintf(stderr, "hvtel: --sound %s: %s\n", options.sound.c_str(), error.c_str());
      return 2;
    }
  }
  if (::pipe2(g_quitPipe, O_CLOEXEC) != 0) return 1;
  g_quitSignals.store(0);
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  // sa_flags stays 0, so no SA_RESTART: blocking calls interrupted by the signal fail with EINTR,
  // which WaitQuitByte retries.
  sigemptyset(&sa.sa_mask);
  struct sigaction oldInt {
  }, oldTerm{}, oldPipe{};
  sigaction(SIGINT, &sa, &oldInt);
  sigaction(SIGTERM, &sa, &oldTerm);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // With SIGPIPE ignored, writing to a closed socket or pipe fails with EPIPE instead of ending
  // the process.
  sigaction(SIGPIPE, &ignore, &oldPipe);

  int exitCode = 0;
  {
    // core and control live in this block, so both are destroyed before the old handlers return
    // and the pipe closes.
    HostCore core;
    ControlServer control(core);
    if (!control.Listening()) {
      TheHostUi().MessageBox(HV_GBK("海沃恩自动语音系统平台"),
                             StrFormat("Cannot create the control socket %s/%s: %s", home.c_str(), kControlSocketName,
                                       control.Error().c_str()));
      exitCode = kExitUnusableHome;
    } else {
      InstallHost(&core);
      SetExitHandler(&HostExit);
      // The core's own quit request posts the same byte as a signal, so one wait serves both.
      core.SetQuitHandler(&PostQuitByte);
      const int rc = core.Start();
      std::fprintf(stdout, "hvtel: serving %d line(s) in %s (%s); %s; %s\n",
                   core.Drive() ? core.Drive()->LinesCount() : 0, home.c_str(), TheSoundDevice().Name().c_str(),
                   MonitorText(core).c_str(), MetricsText(core).c_str());
      if (rc != 0) std::fprintf(stdout, "hvtel: the system did not start (%d); see the run log\n", rc);
      std::fflush(stdout);
      if (frontEnd) {
        // The windows stay up after a failed start, as the operator expects.
        frontEnd->Run(core, g_quitPipe[0]);
      } else if (rc != 0) {
        // Headless, nothing would run: the process ends, and says so in its
        // exit status (a service supervisor sees the failure).
        exitCode = kExitNotStarted;
      } else {
        RefreshTimer timer(core);
        // CloseSystem false with the core not Closed means the close could not run yet; the loop
        // below retries every 100 ms until one of them holds.
        if (WaitQuitByte() && !core.CloseSystem() && !core.Closed()) {
          // While the first load holds the busy flag the close waits for it
          // (a second signal ends the process meanwhile).
          std::fputs("hvtel: the close waits for the first load to end (a second SIGTERM ends the process at once)\n",
                     stdout);
          std::fflush(stdout);
          WriteRunLogAlways("Quit: the close waits for the first load to end.");
          while (!core.CloseSystem() && !core.Closed()) SleepMs(100);
        }
      }
      control.Close();
      SetExitHandler(nullptr);
      InstallHost(nullptr);
      if (core.InitFailed()) {
        SetMessageBoxSink(nullptr);
        DestroyRunLog();
      }
      std::fputs(exitCode == 0 ? "hvtel: closed\n" : "hvtel: ended, the system did not start\n", stdout);
    }
  }
  // The earlier handlers come back only after core is destroyed, so a signal during its
  // destruction still only posts a byte.
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGPIPE, &oldPipe, nullptr);
  ::close(g_quitPipe[0]);
  ::close(g_quitPipe[1]);
  g_quitPipe[0] = g_quitPipe[1] = -1;
  return exitCode;
}

// Options may come in any order, but only the first command is taken: a second command word, an
// unknown word or an option missing its value returns -1 at once.
int HostCommand(int argc, char** argv, FrontEndFactory gui) {
  ServeOptions options;
  options.frontEnd = gui;
  std::string command;
  std::string debugLine;
  bool serve = true;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--headless") {
      options.headless = true;
    } else if (a == "--home" && i + 1 < argc) {
      options.home = argv[++i];
    } else if (a == "--sound" && i + 1 < argc) {
      options.sound = argv[++i];
    } else if ((a == "--quit" || a == "--show" || a == "--reload") && command.empty()) {
      command = std::string(a.substr(2));
      serve = false;
    } else if (a == "--keys" && i + 2 < argc && command.empty()) {
      const std::string_view keys = argv[i + 2];
      if (const size_t bad = FindNonKey(keys); bad != std::string_view::npos) {
        std::fprintf(stderr, "hvtel: --keys: byte 0x%02x at offset %zu is not a key\n", unsigned(uint8_t(keys[bad])),
                     bad);
        return 2;
      }
      // For --keys 3 123 the command is "keys 3 123"; i skips both values.
      command = std::string("keys ") + argv[i + 1] + " " + argv[i + 2];
      i += 2;
      serve = false;
    } else if (a == "debug" && i + 1 < argc && command.empty() && debugLine.empty()) {
      debugLine = argv[++i];
      serve = false;
    } else if (a == "board" && command.empty()) {
      // board takes the rest of argv, so --home counts only when it comes before board.
      return RunBoardClient(options.home.empty() ? ExecutableDirectory() : options.home, argc - i - 1, argv + i + 1);
    } else if (a == "--help" || a == "-h") {
      std::fputs(ProgramHelp(), stdout);
      return 0;
    } else {
      return -1;
    }
  }
  if (serve) return RunServer(options);
  const std::string home = options.home.empty() ? ExecutableDirectory() : options.home;
  if (!debugLine.empty()) return RunDebugClient(home, debugLine);
  // Only quit waits for the server to end.
  return ClientCommand(home, command, command == "quit");
}

}  // namespace hv
