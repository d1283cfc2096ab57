// What the interpreter tells the rest of the process while scripts run, and
// what it asks of it: the debugger's views (position of the running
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

// The debugger (the window's pages and the terminal debugger). The position
// calls come only for a line the debugger watches (TagTelBasic::debugged of
// the line's own instance) and never while the host is busy; they come for
// the child scripts the line runs (RunHvs) as well. Every call comes from the
// thread that runs the instance, which must never wait for a window or a
// terminal: an implementation records what it needs and returns. A pause is
// always the line's own instance's.
class DebuggerView {
 public:
  virtual ~DebuggerView() = default;
  // The main flow of `instance` (a line's own or a child script) is about to
  // run operation `index`.
  virtual void ShowMainPosition(TagTelBasic& instance, int index) = 0;
  // Script function `function` is about to run its operation `index`.
  virtual void ShowFunctionPosition(TagTelBasic& function, int index) = 0;
  // `instance` has begun to wait in a pause: refresh its variable views once.
  virtual void RefreshVariables(TagTelBasic& instance) = 0;
  // Called again and again while `instance` waits in a pause: serve what the
  // views ask of it and wait at most `ms` milliseconds (less when woken).
  virtual void WhilePaused(TagTelBasic& instance, int64_t ms);
  // The pause of `instance` has ended (continued, stepped or stopping).
  virtual void PauseEnded(TagTelBasic& /*instance*/) {}
  // The function the debugger shows for a watched instance changed (a script
  // function call began, or returned into a calling function).
  virtual void CurrentFunctionChanged(TagTelBasic& instance, const TagTelBasic* function) = 0;
  // A run of a watched instance, or of a child script of a watched line, has
  // ended (the child is destroyed right after).
  virtual void RunEnded(TagTelBasic& /*instance*/) {}
  // True when a debugger page is open for the line (Assert stops only then).
  virtual bool HasPage(int line) = 0;
};

namespace detail {
extern std::atomic<DebuggerView*> g_debugger;
extern std::atomic<bool> g_hostBusy;
// Nonzero while the host is busy: the run loop reads this one byte per
// operation (the debugger is reached through the watched instance's own
// attention byte, so unwatched lines pay nothing for it).
extern std::atomic<uint8_t> g_runWatch;
}  // namespace detail

// The installed debugger view, or null.
inline DebuggerView* TheDebugger() { return detail::g_debugger.load(std::memory_order_acquire); }
// Installs the view (null removes it). The caller keeps it alive while installed.
void InstallDebugger(DebuggerView* view);

// The host's busy flag: set while the line manager loads all lines.
inline bool HostBusy() { return detail::g_hostBusy.load(std::memory_order_relaxed); }
// Nonzero while the host is busy.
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
