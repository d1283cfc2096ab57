// The debugger's engine: one session per debugged line, used alike by its two
// views, the window's debugger pages and the terminal debugger of the control
// socket (hvtel debug LINE).
//
// A line's thread must never wait for a window or a terminal. It only
// publishes: where its script stands (an atomic position per line and one
// "moved" flag, which the views take on their own ticks, so that any number
// of statements run between two looks cost one update), that it has begun to
// wait in a pause, and the answers to what the views asked. Only that thread
// may read its script's values (TagVar has no lock): a view's question is a
// DebugJob that the line runs before its next statement, or at once while it
// waits in a pause (woken for it), or that runs on the asking thread when the
// script's run has ended. The views never wait for a line either: the window
// polls its jobs on its tick, the terminal's own thread waits a bounded time.
//
// What a view shows of the statements is a copy (host/debug_program.h): the
// line's own script is copied when the session opens, and a child script
// (RunHvs) by the line's thread when it first reports a position; while a
// child runs, the session's program is the child's. A view names bodies by
// address but never reads through one: a job that must (a variable of a
// body) asks LiveBody first, on the line's thread.
//
// Pause, step, continue and breakpoints are the flags of the line's own
// script instance (script/telbasic.h), which its child scripts run under;
// the engine adds stepping over and out of script function calls and child
// scripts, decided on the line's thread as positions arrive. Breakpoints are
// set in the line's own script only (a child is compiled anew at each call).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/wake_event.h"
#include "host/debug_program.h"
#include "script/debug_data.h"
#include "script/run_hooks.h"

namespace hv {

class TagTelBasic;
struct DebugSlot;

// A question a view asks of a line's script, answered on the line's thread.
class DebugJob {
 public:
  using Work = std::function<void(TagTelBasic& instance)>;
  explicit DebugJob(Work work) : work_(std::move(work)) {}
  DebugJob(const DebugJob&) = delete;
  DebugJob& operator=(const DebugJob&) = delete;

  // Answered, or dropped because the session closed.
  bool Done() const { return state_.load(std::memory_order_acquire) != kWaiting; }
  bool Served() const { return state_.load(std::memory_order_acquire) == kServed; }
  // Waits at most ms for the answer (never on the window thread). True when served.
  bool Wait(int64_t ms);

  // The engine's side.
  void Run(TagTelBasic& instance);
  void Drop();

 private:
  static constexpr int kWaiting = 0;
  static constexpr int kServed = 1;
  static constexpr int kDropped = 2;
  Work work_;
  std::atomic<int> state_{kWaiting};
  WakeEvent done_;
};

// The variable lists of the two grids, made on the line's thread: of the
// running script (a child script while one runs) and its current function.
struct DebugSnapshot {
  uint64_t serial = 0;
  const TagTelBasic* instance = nullptr;  // whose main flow
  const TagTelBasic* function = nullptr;  // the current function, or null
  std::vector<VarRow> mainVars;           // header row first
  std::vector<VarRow> functionVars;       // empty without a current function
};

// A protected child script: never shown, never held inside (it runs as one
// statement of its caller). The line's own protected script is never
// debugged at all.
bool Hidden(const TagTelBasic& instance);

// ---- for jobs, on the line's thread only

// `body` when it is a body of the line's running scripts (the line's own
// instance `line`, the child scripts it runs, their functions); null for a
// body that has ended (a child script that returned), a hidden one, or one
// unknown.
TagTelBasic* LiveBody(TagTelBasic& line, const TagTelBasic* body);
// The script the line runs now: its own instance, or the innermost child
// script running under RunHvs that is not hidden.
TagTelBasic& RunningInstance(TagTelBasic& line);
// The script function `instance` (a line's or a child's) is inside, or null
// in its main flow.
TagTelBasic* InsideFunction(TagTelBasic& instance);

// One debugged line, as a view holds it. Every member may be called from any
// thread but the line's own; a closed session does nothing.
class DebugSession {
 public:
  DebugSession(std::shared_ptr<DebugSlot> slot, uint64_t generation);
  ~DebugSession();  // closes the session
  DebugSession(const DebugSession&) = delete;
  DebugSession& operator=(const DebugSession&) = delete;

  int Line() const;
  // The script while the session is open; null once it is closed.
  std::shared_ptr<TagTelBasic> Script() const;
  bool IsOpen() const;
  // Why the session closed ("" while open).
  std::string ClosedWhy() const;
  // Ends the session: the script loses its breakpoints and runs on.
  void Close(const std::string& why = "closed");

  // ---- where the line stands
  // The line waits in a pause now.
  bool Held() const;
  // Pauses begun since the session opened: a new value is a new stop.
  uint32_t Pauses() const;
  // What the views show now: the program of the running script (the line's
  // own, or a child script's while one runs; null once closed), and the
  // line's own script's.
  std::shared_ptr<const DebugProgram> Program() const;
  std::shared_ptr<const DebugProgram> LineProgram() const;
  // The latest position of the main flow (of the running script), and of a
  // script function (body null before the first), and whichever of them came
  // last. A view reads the position before the program: a position is never
  // published before its program.
  DebugPlace MainPlace() const;
  DebugPlace FunctionPlace() const;
  DebugPlace Place() const;
  // Script function calls and child scripts in progress at the latest pause
  // (a child script counts as many calls, script/function_call.h).
  int HeldDepth() const;
  // The function the debugger shows (the last one called), or null.
  const TagTelBasic* CurrentFunction() const;
  // A position arrived since the last call (the views' coalesced update).
  bool TakeMoved();
  // The script's run has ended (it returned or was stopped).
  bool RunEnded() const;

  // ---- control
  void Pause();
  void Continue();
  // Runs one statement (into a called function). A running line is paused
  // at its next statement instead.
  void Step();
  // Runs to the next statement that is no brace, into a called function.
  // A running line is paused instead.
  void StepStatement();
  // Runs to the next statement of this function or of one that called it
  // (over script function calls; braces passed). A running line is paused
  // instead.
  void StepOver();
  // Runs until the current function (or child script) has returned. False
  // when the line is not paused inside one.
  bool StepOut();
  // Breakpoints of the line's own script: false (nothing set) for a place
  // of another program (a child script's).
  bool SetBreakpoint(const DebugPlace& place, bool on);
  bool HasBreakpoint(const DebugPlace& place) const;
  void ClearBreakpoints();

  // ---- inspection
  // Queues work for the line's thread (or runs it here when the script's run
  // has ended). The job of a closed session is dropped.
  std::shared_ptr<DebugJob> Ask(DebugJob::Work work);
  // Asks for new variable lists (the refresh command); Snapshot() has them
  // once the job is served.
  std::shared_ptr<DebugJob> RefreshSnapshot();
  // The latest variable lists (null before the first).
  std::shared_ptr<const DebugSnapshot> Snapshot() const;
  // Variable lists are made at every pause (the window's pages want them).
  void SetSnapshotOnPause(bool on);

 private:
  // The script of a line held in a pause; a running line is paused at its
  // next statement instead (null).
  std::shared_ptr<TagTelBasic> HeldOrPause();

  std::shared_ptr<DebugSlot> slot_;
  const uint64_t generation_;
};

class DebugEngine final : public DebuggerView {
 public:
  explicit DebugEngine(int lines);
  ~DebugEngine() override;

  // Opens the session of a line for `script` (the line's instance). Null,
  // with the reason in *error, when the line is out of range, has no script,
  // its script is protected, did not compile, is about to be reloaded, or
  // the line has a session already.
  std::shared_ptr<DebugSession> Open(int line, std::shared_ptr<TagTelBasic> script, std::string* error);
  // Closes every session (reload, the close sequence).
  void CloseAll(const std::string& why);
  // A session is open for the line.
  bool HasSession(int line) const;
  int Lines() const { return int(slots_.size()); }

  // ---- DebuggerView (the line threads)
  void ShowMainPosition(TagTelBasic& instance, int index) override;
  void ShowFunctionPosition(TagTelBasic& function, int index) override;
  void RefreshVariables(TagTelBasic& instance) override;
  void WhilePaused(TagTelBasic& instance, int64_t ms) override;
  void PauseEnded(TagTelBasic& instance) override;
  void CurrentFunctionChanged(TagTelBasic& instance, const TagTelBasic* function) override;
  void RunEnded(TagTelBasic& instance) override;
  bool HasPage(int line) override;

 private:
  // A position of a watched line, from ShowMainPosition and ShowFunctionPosition.
  void Report(TagTelBasic& instance, const TagTelBasic& body, int index, bool inFunction);
  // The slot of a line's own instance while a session watches it.
  DebugSlot* Watching(const TagTelBasic& instance) const;
  // The slot of the line `instance` (its own script, a child script or a
  // function of either) runs on, with the line's own instance in *line.
  DebugSlot* WatchingLineOf(TagTelBasic& instance, TagTelBasic** line) const;

  std::vector<std::shared_ptr<DebugSlot>> slots_;
};

}  // namespace hv
