// What the interpreter tells the rest of the process while scripts run, and
// what it asks of it: the debugger window's views (position of the running
// statement, variable refresh, open pages), the host's busy flag (set while
// all lines are being loaded: positions are then not shown), and the host's
// shutdown request (the Exit built-in). Each is a process-wide pointer or flag
// that may be absent; the interpreter checks it with one load per operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace hv {

class TagTelBasic;

// The debugger window side. Every call comes from a line's run thread; the
// implementation hands the change to the window thread.
class DebuggerView {
 public:
  virtual ~DebuggerView() = default;
  // The main flow of `line` is about to run operation `index`.
  virtual void ShowMainPosition(int line, int index) = 0;
  // Function `function` of `line` is about to run its operation `index`;
  // isCall / previousIsCall: this operation, and the one run before it, are
  // script function calls (for the call-stack view).
  virtual void ShowFunctionPosition(int line, const TagTelBasic& function, int index, bool isCall,
                                    bool previousIsCall) = 0;
  // The script of `line` has begun to wait in a pause: refresh its variable views once.
  virtual void RefreshVariables(int line) = 0;
  // The function the debugger shows for `line` changed (a script function call
  // began or returned): refresh the call-stack view.
  virtual void CurrentFunctionChanged(int line, const TagTelBasic* function) = 0;
  // True when a debugger page is open for the line (Assert stops only then).
  virtual bool HasPage(int line) = 0;
};

namespace detail {
extern std::atomic<DebuggerView*> g_debugger;
extern std::atomic<bool> g_hostBusy;
// Bit 0: the host is busy; bit 1: a debugger view is installed. The run loop
// reads this one byte per operation and the two above only when it is set.
extern std::atomic<uint8_t> g_runWatch;
}  // namespace detail

// The installed debugger view, or null.
inline DebuggerView* TheDebugger() { return detail::g_debugger.load(std::memory_order_acquire); }
// Installs the view (null removes it). The caller keeps it alive while installed.
void InstallDebugger(DebuggerView* view);

// The host's busy flag: set while the line manager loads all lines.
inline bool HostBusy() { return detail::g_hostBusy.load(std::memory_order_relaxed); }
// Nonzero while the host is busy or a debugger view is installed.
inline uint8_t RunWatch() { return detail::g_runWatch.load(std::memory_order_relaxed); }
void SetHostBusy(bool busy);

// The host's shutdown request (the Exit built-in): the handler is called on
// the script's thread with the exit code and must only post the request.
using ExitHandler = void (*)(int code);
void SetExitHandler(ExitHandler handler);  // null removes it
// Calls the installed handler; without one, writes the request to the raw
// trace only. Returns whether a handler took it.
bool RequestProgramExit(int code);

// The line's print target as Print writes to it, for the language's own
// built-ins that report there (ZspToHvs). The print family installs it; the
// result is Print's. Without it the text goes to the run log.
using ConsolePrinter = int (*)(TagTelBasic& body, std::string_view text);
void SetConsolePrinter(ConsolePrinter printer);  // null removes it
int PrintToConsole(TagTelBasic& body, std::string_view text);

}  // namespace hv
