// hvtel run FILE: compiles FILE as the script of line 0 and runs it on a
// virtual line (the process's sound device; --keys pre-types its keys cell)
// in the working directory.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/host_ui.h"
#include "base/keys_cell.h"
#include "base/runlog.h"
#include "base/status.h"
#include "host/compile_printer.h"
#include "host/script_runner.h"
#include "script/run_hooks.h"

namespace hv {
namespace {

std::atomic<TagTelBasic*> g_running{nullptr};
std::atomic<int> g_stops{0};

// Lock-free atomic stores only: safe in a signal handler.
void StopRunning() {
  TagTelBasic* s = g_running.load();
  if (!s) return;
  if (g_stops.fetch_add(1) == 0) {
    s->RequestStop();
  } else {
    s->ForceStop();
  }
}

void OnSignal(int) { StopRunning(); }

void OnExit(int) { StopRunning(); }

int Usage() {
  std::fputs("usage: hvtel run [--log-level N] [--keys TEXT] FILE\n", stderr);
  return 2;
}

}  // namespace

int RunScriptCommand(int argc, char** argv) {
  int logLevel = 1;
  const char* file = nullptr;
  const char* keys = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log-level") == 0 && i + 1 < argc) {
      logLevel = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--keys") == 0 && i + 1 < argc) {
      keys = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      return Usage();
    } else if (!file) {
      file = argv[i];
    } else {
      return Usage();
    }
  }
  if (!file) return Usage();

  SetRunLogLevel(logLevel);
  CreateRunLog("msg_log.txt", 0, /*immediate=*/true, /*fixed_name=*/true);

  // The line's status row: its keys cell is the caller's keypad (--keys
  // types into it before the script starts), DispInfo writes its columns.
  TagMonitor records(1);
  InstallLineStatus(&records);
  if (keys) TypeKeys(0, keys);
  // The messages as "hvtel check" prints them, on stderr: stdout belongs to
  // the script's console output. The printer lives as long as the run: the
  // statements of RunLine and the child scripts of RunHvs compile then.
  CompilePrinter printer(/*warnings=*/false, stderr);
  ScriptRunner runner(0);
  {
    QuietHostUi quiet;
    InstallHostUi(&quiet);
    const int rc = runner.Compile(file, &printer);
    InstallHostUi(nullptr);
    if (rc != 0) {
      InstallLineStatus(nullptr);
      DestroyRunLog();
      return 1;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  struct sigaction oldInt {
  }, oldTerm{};
  sigaction(SIGINT, &sa, &oldInt);
  sigaction(SIGTERM, &sa, &oldTerm);
  SetExitHandler(&OnExit);
  g_stops.store(0);
  g_running.store(runner.script());

  runner.Run();

  g_running.store(nullptr);
  SetExitHandler(nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  InstallLineStatus(nullptr);
  DestroyRunLog();
  return 0;
}

}  // namespace hv
