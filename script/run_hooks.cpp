#include "script/run_hooks.h"

#include "host/runlog.h"

namespace hv {
namespace detail {
std::atomic<DebuggerView*> g_debugger{nullptr};
std::atomic<bool> g_hostBusy{false};
}  // namespace detail

namespace {
std::atomic<ExitHandler> g_exit{nullptr};
}  // namespace

void InstallDebugger(DebuggerView* view) { detail::g_debugger.store(view, std::memory_order_release); }
void SetHostBusy(bool busy) { detail::g_hostBusy.store(busy, std::memory_order_relaxed); }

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
