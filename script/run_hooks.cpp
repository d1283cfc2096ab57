#include "script/run_hooks.h"

#include "base/clock.h"
#include "base/runlog.h"

namespace hv {
namespace detail {
std::atomic<DebuggerView*> g_debugger{nullptr};
std::atomic<bool> g_hostBusy{false};
std::atomic<uint8_t> g_runWatch{0};
}  // namespace detail

namespace {
std::atomic<ExitHandler> g_exit{nullptr};
std::atomic<ConsolePrinter> g_console{nullptr};
}  // namespace

namespace {
constexpr uint8_t kWatchBusy = 1;
}  // namespace

void DebuggerView::WhilePaused(TagTelBasic&, int64_t ms) { SleepMs(ms); }

void InstallDebugger(DebuggerView* view) { detail::g_debugger.store(view, std::memory_order_release); }

// The flag first, then the watch byte, so that a run loop that sees the byte
// clear has nothing to miss.
void SetHostBusy(bool busy) {
  detail::g_hostBusy.store(busy, std::memory_order_relaxed);
  if (busy) {
    detail::g_runWatch.fetch_or(kWatchBusy);
  } else {
    detail::g_runWatch.fetch_and(uint8_t(~kWatchBusy));
  }
}

void SetExitHandler(ExitHandler handler) { g_exit.store(handler); }

bool RequestProgramExit(int code) {
  if (ExitHandler h = g_exit.load()) {
    h(code);
    return true;
  }
  WriteRawLog("Exit()!");
  return false;
}

void SetConsolePrinter(ConsolePrinter printer) { g_console.store(printer); }

int PrintToConsole(TagTelBasic& body, std::string_view text) {
  if (ConsolePrinter p = g_console.load()) return p(body, text);
  WriteRunLog(text);
  return 0;
}

}  // namespace hv
