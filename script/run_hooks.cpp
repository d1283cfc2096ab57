#include "script/run_hooks.h"

#include "host/runlog.h"

namespace hv {
namespace {
std::atomic<DebuggerView*> g_debugger{nullptr};
std::atomic<bool> g_busy{false};
std::atomic<ExitHandler> g_exit{nullptr};
}  // namespace

DebuggerView* TheDebugger() { return g_debugger.load(std::memory_order_acquire); }
void InstallDebugger(DebuggerView* view) { g_debugger.store(view, std::memory_order_release); }

bool HostBusy() { return g_busy.load(std::memory_order_relaxed); }
void SetHostBusy(bool busy) { g_busy.store(busy, std::memory_order_relaxed); }

void SetExitHandler(ExitHandler handler) { g_exit.store(handler); }

bool RequestProgramExit(int code) {
  if (ExitHandler h = g_exit.load()) {
    h(code);
    return true;
  }
  WriteRawLog("Exit()!");
  return false;
}

}  // namespace hv
