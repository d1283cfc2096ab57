// The interpreter: the run loop of a script instance's main flow, the run of
// a script function's body, the result contract applied after every
// operation, the handler jumps, the stop and restart flags and the debugger's
// pause, step and breakpoints.
//
// The loop does no name lookup and no allocation of its own per operation:
// operands are fixed variables, successors are pointers, and the hand-over to
// the status display and the debugger is a pointer or index store.
#include <cstdio>

#include "base/clock.h"
#include "base/runlog.h"
#include "base/status.h"
#include "base/text.h"
#include "base/write_log.h"
#include "script/calculate.h"
#include "script/control_opers.h"
#include "script/line_instance.h"
#include "script/run_hooks.h"
#include "script/script_line.h"
#include "script/telbasic.h"

namespace hv {

namespace {

constexpr int kHandlerQuitting = 7;  // handlerState once OnSysQuit() has run
constexpr int64_t kPauseStepMs = 50;
constexpr int kPauseSteps = 2;  // a pause polls every 100 ms

inline void StoreResult(const TagOper& op, const TagVar& value) {
  if (op.resultTargetKey) {
    op.resultTarget->SetElement(*op.resultTargetKey, value);
  } else {
    op.resultTarget->Assign(value);
  }
}

// The result contract: _retVal always holds the result of the last operation,
// and an assignment target receives it. Kinds 'R' (Eval, script function
// calls) and 'r' (return) set _retVal themselves; a value built-in ('v')
// wrote its target (_retVal without an assignment).
inline void ApplyResult(const TagOper& op, char kind, int result, TagVar& retVal) {
  if (kind == opkind::kSetsRetVal || kind == opkind::kReturn) {
    if (op.resultTarget) StoreResult(op, retVal);
  } else if (kind == opkind::kValue) {
    if (op.resultTarget) {
      if (op.resultTargetKey) {
        op.resultTarget->ReadElement(*op.resultTargetKey, retVal);
      } else {
        retVal.Assign(*op.resultTarget);
      }
    }
  } else {
    retVal.SetInt(result);
    if (op.resultTarget) StoreResult(op, retVal);
  }
}

inline void RunPreExprs(TagOper& op) {
  for (const auto& e : *op.preExprs.list()) e->TagExpre::Run();
}

// A hang-up for OnDisconn() of the line's instance `owner` to handle.
inline bool HangUpPending(const TagTelBasic& owner, const ScriptLine& line) {
  return owner.disconnIndex > 0 && owner.handlerState != kHandlerQuitting &&
         line.state.load(std::memory_order_relaxed) == kCallDisconnected;
}

// A stop pending? The flags of the instance are tested first, so that the
// common case (nothing asked) costs two loads.
inline bool StopAsked(const TagTelBasic& s) {
  if ((s.stopRequested.load(std::memory_order_relaxed) | s.restartRequested.load(std::memory_order_relaxed)) == 0 &&
      !s.isChild) {
    return false;
  }
  return s.StopPending();
}

// A forced stop of the instance or, for a child script, of the script that
// started it (a line's forced stop reaches every child it is running).
inline bool QuitNow(const TagTelBasic& s) {
  for (const TagTelBasic* p = &s;; p = p->parentScript) {
    if (p->quitNow.load(std::memory_order_relaxed)) return true;
    if (!p->isChild || !p->parentScript) return false;
  }
}

// The instance whose pause, breakpoints and debugger a body runs under: its
// own, and a child script's (of a child ...) its line's (the debugger and
// Assert pause and continue that one).
inline TagTelBasic& PausedBy(TagTelBasic& owner) { return owner.isChild ? LineInstance(owner) : owner; }

// At most this many operations are taken in one stretch between the checks
// of the run loop (stop, pause, hang-up, debugger).
constexpr int kStraightStretch = 64;

// Takes the operations from `n` on while they run straight through, call
// script functions or are braces (TagOper::straight) and nothing watches
// positions (no debugger, no timers, no pause or stop pending). Each one still
// shows its position, notes the operation run before it and leaves its result
// in _retVal (0 for a brace), as a round of the run loop would; the checks of
// the loop wait for the end of the stretch, except after a function call,
// which may have waited: the stretch goes on only while `flow` finds nothing
// watching and nothing pending. An operation with a breakpoint is left to a
// round of its own. Gives the first operation not taken; `last` becomes the
// last one taken.
//
// `flow` has Show(op), the hand-over of the position (the main flow's
// statement slot, a function's running index), and Clear(), true while the
// stretch may go on after a call.
template <typename Flow>
[[gnu::always_inline]] inline TagOper* RunStraight(TagOper* n, TagOper*& last, TagVar& retVal, Flow& flow) {
  // Only operations count: braces lead forward or back to a loop, which is one.
  for (int left = kStraightStretch; n;) {
    const uint8_t how = n->straight;
    if (how == kNeedsRound || n->breakpoint.load(std::memory_order_relaxed)) break;
    n->previous = last;
    last = n;
    if (how == kRunsThrough) {
      flow.Show(*n);
      if (n->preExprs.list()) RunPreExprs(*n);
      int result;
      n = n->RunAndNext(result);
      retVal.SetIntWritable(result);
      if (--left == 0) break;
    } else if (how == kOpensBlock) {
      retVal.SetIntWritable(0);
      n = n->next;
    } else if (how == kClosesBlock) {
      retVal.SetIntWritable(0);
      n = static_cast<const TagEnd*>(n)->Follow();
    } else if (how == kReturns) {
      flow.Show(*n);
      if (n->preExprs.list()) RunPreExprs(*n);
      n->Run();
      return nullptr;
    } else {  // kCallsOut
      flow.Show(*n);
      if (n->preExprs.list()) RunPreExprs(*n);
      TagOper* const op = n;
      int result;
      n = op->RunAndNext(result);
      if (op->resultTarget) StoreResult(*op, retVal);
      if (!flow.Clear() || --left == 0) break;
    }
  }
  return n;
}

// Every variable of the table that holds a map lets it go, but `keep`.
void ReleaseMaps(pvector<TagVar>& vars, const TagVar* keep = nullptr) {
  for (const auto& slot : vars) {
    TagVar* v = slot.get();
    if (v && v != keep && v->kind == kVarMap) v->SetInt(0);
  }
}

}  // namespace

TagHvCall* TagTelBasic::LineCall() const { return scriptLine ? scriptLine->Call() : nullptr; }

ScriptLine* TagTelBasic::RunningLine() const { return scriptLine && scriptLine->Call() ? scriptLine : nullptr; }

// ---------------------------------------------------------------- flags

bool TagTelBasic::RestartPending() const {
  if (!restartRequested.load(std::memory_order_relaxed) || !lineEntry) return false;
  const ScriptLine* line = RunningLine();
  return !line || line->state.load(std::memory_order_relaxed) != kCallConnected;
}

bool TagTelBasic::StopPending() const {
  const TagTelBasic& self = Root();
  if (self.stopRequested.load(std::memory_order_relaxed)) return true;
  if (self.restartRequested.load(std::memory_order_relaxed) && self.RestartPending()) return true;
  if (self.isChild && self.parentScript) return self.parentScript->StopPending();
  return false;
}

void TagTelBasic::SettleAttention() {
  auto asking = [this] {
    return (paused.load() | stopRequested.load() | restartRequested.load() | quitNow.load() | debugged.load() |
            isChild) != 0 ||
           familyStates_[size_t(LineFamily::kTimers)];
  };
  if (asking()) return;
  attention.store(0);
  if (asking()) attention.store(1);  // a flag set meanwhile keeps it raised
}

void TagTelBasic::SetRestart(bool on) {
  restartRequested.store(on ? 1 : 0);
  RaiseAttention();
  if (on && RestartPending()) {
    if (ScriptLine* line = RunningLine()) line->abortFlag.store(1);
  }
}

void TagTelBasic::RequestStop() {
  stopRequested.store(1);
  RaiseAttention();
  if (ScriptLine* line = RunningLine()) line->abortFlag.store(1);
}

void TagTelBasic::MarkClosing() { stopping.store(1); }

void TagTelBasic::ForceStop() {
  stopping.store(1);
  quitNow.store(1);
  RaiseAttention();
  if (ScriptLine* line = RunningLine()) line->abortFlag.store(1);
}

// ---------------------------------------------------------------- debugger

void TagTelBasic::Pause() {
  stepSignal.store(0);
  paused.store(1);
  RaiseAttention();
}

void TagTelBasic::Continue() { paused.store(0); }

void TagTelBasic::Step() { stepSignal.store(1); }

void TagTelBasic::SetBreakpoint(int index, bool on) {
  if (index < 0) return;
  if (TagOper* op = opers.get(size_t(index))) op->breakpoint.store(on ? 1 : 0);
}

bool TagTelBasic::HasBreakpoint(int index) const {
  const TagOper* op = index >= 0 ? opers.get(size_t(index)) : nullptr;
  return op && op->breakpoint.load() != 0;
}

void TagTelBasic::ClearBreakpoints() {
  TagTelBasic& root = Root();
  for (const auto& op : root.opers) {
    if (op) op->breakpoint.store(0);
  }
  for (const auto& f : root.subList) {
    if (!f) continue;
    for (const auto& op : f->opers) {
      if (op) op->breakpoint.store(0);
    }
  }
}

void TagTelBasic::SetDebugged(bool on) {
  debugged.store(on ? 1 : 0);
  RaiseAttention();
}

// The debugger, when there is one, waits for the pause's end: it serves its
// views from this thread meanwhile and is woken by Continue and Step.
void TagTelBasic::WaitWhilePaused() {
  auto held = [this] { return !stopping.load() && !quitNow.load() && paused.load() && !stepSignal.load(); };
  DebuggerView* const d = held() ? TheDebugger() : nullptr;
  if (d) d->RefreshVariables(*this);
  while (held()) {
    for (int i = 0; i < kPauseSteps && held(); ++i) {
      if (d) {
        d->WhilePaused(*this, kPauseStepMs);
      } else {
        SleepMs(kPauseStepMs);
      }
    }
  }
  if (d) d->PauseEnded(*this);
  stepSignal.store(0);
}

// ---------------------------------------------------------------- the run loop

namespace {

// The one run loop of a body: the main flow of an instance (MainFlow) or the
// body of a script function (FunctionFlow). Per operation: show the position,
// pause for a breakpoint or the debugger, run the pre-expressions and the
// operation, apply the result contract, service the timers, take the
// successor; then, while nothing watches, a stretch of straight operations;
// then what the flow does between operations (handler jumps, the end of a
// function cut short). `owner` is the instance whose flags are watched.
//
// A flow has: self, owner, line; AtEnd() (the operation after the end of the
// flow, or null to leave); ShowRound(op, watch), the hand-over of a round;
// ShowDebugger(op), the position for the debugger of a watched instance;
// Show(op) and Clear(), the straight stretch's (see RunStraight);
// QuitBeforeRound() (leave before running when the instance is told to end);
// After(rare) (false to leave; may change self.current); and the constant
// kStraightAtStart (take a stretch before the first round).
template <typename Flow>
[[gnu::always_inline]] inline int RunLoop(Flow& flow) {
  TagTelBasic& self = flow.self;
  TagTelBasic& owner = flow.owner;
  TagVar& retVal = self.RetVal();
  TagOper* last = nullptr;
  int result = 0;
  if constexpr (Flow::kStraightAtStart) {
    // A body's opening brace and the straight operations after it are taken
    // without a round each.
    if (RunWatch() == 0 && !owner.attention.load(std::memory_order_relaxed)) {
      self.current = RunStraight(self.current, last, retVal, flow);
      if (self.current && last && !flow.After(owner.attention.load(std::memory_order_relaxed))) return result;
    }
  }
  for (;;) {
    TagOper* cur = self.current;
    if (!cur) {
      cur = self.current = flow.AtEnd();
      if (!cur) break;
      last = nullptr;
    }
    const uint8_t watch = RunWatch();
    flow.ShowRound(*cur, watch);
    cur->previous = last;
    // Everything rare (a stop, a pause, a forced end, a child's caller, script
    // timers, the debugger watching) is behind one byte of the instance, and
    // the host's busy time behind one process-wide byte: the common operation
    // pays two loads for all of them.
    if (cur->breakpoint.load(std::memory_order_relaxed)) {
      TagTelBasic& line = PausedBy(owner);
      line.paused.store(1);
      line.RaiseAttention();
      owner.RaiseAttention();
    }
    if (owner.attention.load(std::memory_order_relaxed)) {
      if (flow.QuitBeforeRound()) break;
      TagTelBasic& line = PausedBy(owner);
      // The debugger sees the position first: it may pause the line here.
      if (line.debugged.load(std::memory_order_relaxed) && watch == 0) flow.ShowDebugger(*cur);
      // A protected child script is never held inside (nor shown): it runs
      // as one statement of its caller.
      if (line.paused.load(std::memory_order_relaxed) && !(owner.isChild && owner.isProtected)) {
        line.WaitWhilePaused();
      }
    }

    if (cur->preExprs.list()) RunPreExprs(*cur);
    result = cur->Run();
    const char kind = cur->kind;
    ApplyResult(*cur, kind, result, retVal);
    if (kind == opkind::kReturn) break;

    bool rare = owner.attention.load(std::memory_order_relaxed);
    if (rare) {
      if (FamilyState* timers = owner.FindFamily(LineFamily::kTimers)) timers->Poll();
    }
    last = cur;
    self.current = cur->Successor();
    if (!rare && watch == 0) {
      self.current = RunStraight(self.current, last, retVal, flow);
      rare = owner.attention.load(std::memory_order_relaxed);  // raised during a call of the stretch
    }
    if (!flow.After(rare)) break;
  }
  return result;
}

// The main flow of a line's instance: it starts again from the top at its
// end (the next call); between operations a pending stop runs OnSysQuit()
// (or ends the run without one) and a hang-up runs OnDisconn().
struct MainFlow {
  static constexpr bool kStraightAtStart = false;
  TagTelBasic& self;
  TagTelBasic& owner;
  ScriptLine* line;
  TagOper* first;
  // The status records last seen and this line's statement slot in them (a
  // slot of its own when there is nothing to show).
  std::atomic<const char*> unshown{nullptr};
  TagMonitor* status = nullptr;
  std::atomic<const char*>* slot = &unshown;

  TagOper* AtEnd() const {
    if (self.stopRequested.load(std::memory_order_relaxed)) return nullptr;
    return first;  // the next call: the main flow starts again from the top
  }
  // Hand-over to the status display: a pointer (nothing while the host is busy).
  void ShowRound(const TagOper& op, uint8_t watch) {
    if (TagMonitor* m = TheLineStatus(); m != status) {
      status = m;
      std::atomic<const char*>* s = m ? m->RunInfoSlot(self.lineNo) : nullptr;
      slot = s ? s : &unshown;
    }
    if (watch == 0) slot->store(op.text.c_str(), std::memory_order_release);
  }
  void ShowDebugger(const TagOper& op) {
    if (DebuggerView* d = TheDebugger()) d->ShowMainPosition(self, op.index);
  }
  void Show(const TagOper& op) { slot->store(op.text.c_str(), std::memory_order_release); }
  bool Clear() const {
    return RunWatch() == 0 && !self.attention.load(std::memory_order_relaxed) && !HangUpPending(self, *line);
  }
  bool QuitBeforeRound() const { return QuitNow(self); }
  bool After(bool rare) {
    if (!rare) {
      if (HangUpPending(self, *line)) self.current = self.opers.get(size_t(self.disconnIndex));
      return true;
    }
    const bool asked = StopAsked(self);
    if (self.handlerState != kHandlerQuitting) {
      if (asked) {
        if (self.sysQuitIndex <= 0) {
          WriteRunLog("sysQuitIndex<=0");
          return false;
        }
        if (self.RestartPending()) {
          char text[64];
          std::snprintf(text, sizeof text, "IsReload..., quitindex=%d", self.sysQuitIndex);
          line->LineLog(text);
        }
        self.current = self.opers.get(size_t(self.sysQuitIndex));
      } else if (self.disconnIndex > 0 && line->state.load(std::memory_order_relaxed) == kCallDisconnected) {
        self.current = self.opers.get(size_t(self.disconnIndex));
      }
    } else if (self.sysQuitIndex <= 0 && asked) {
      WriteRunLog("sysQuitIndex<=0");
      return false;
    }
    if (!asked && !self.paused.load(std::memory_order_relaxed)) self.SettleAttention();
    return true;
  }
};

// A script function's body, run once for a call: it ends at its end, at a
// return, and is cut short by a forced stop, a stop request or a hang-up
// (the main flow then runs its handler).
struct FunctionFlow {
  static constexpr bool kStraightAtStart = true;
  TagTelBasic& self;
  TagTelBasic& owner;
  ScriptLine* line;

  static TagOper* AtEnd() { return nullptr; }
  void ShowRound(const TagOper& op, uint8_t) { self.currentIndex.store(op.index, std::memory_order_relaxed); }
  void ShowDebugger(const TagOper& op) {
    if (DebuggerView* d = TheDebugger()) d->ShowFunctionPosition(self, op.index);
  }
  void Show(const TagOper& op) { self.currentIndex.store(op.index, std::memory_order_relaxed); }
  bool Clear() const {
    return RunWatch() == 0 && !owner.attention.load(std::memory_order_relaxed) &&
           !self.stopping.load(std::memory_order_relaxed) && !HangUpPending(owner, *line);
  }
  static bool QuitBeforeRound() { return false; }  // After() saw it already
  bool After(bool rare) const {
    if (rare) {
      if (QuitNow(owner)) return false;  // forced stop
      if (owner.handlerState != kHandlerQuitting && StopAsked(owner)) return false;
      if (!owner.paused.load(std::memory_order_relaxed)) owner.SettleAttention();
    }
    return !HangUpPending(owner, *line);
  }
};

}  // namespace

// ---------------------------------------------------------------- main flow

int TagTelBasic::Run() {
  if (initRet != 0) return -1;
  const bool child = isChild != 0;
  if (!child) {
    if (TagMonitor* m = TheLineStatus()) m->SetLineStatus(lineNo, HV_GBK("运行"));
    WriteRunLogF("%d Run: tId:[0x%x], '%s'", lineNo, unsigned(LogThreadId()), fileName.c_str());
  }
  TagOper* const first = opers.get(0);
  stopping.store(first ? 0 : 1);
  quitNow.store(first ? 0 : 1);
  current = first;
  ScriptLine* const line = RunningLine();
  // A child started while its line is being stopped keeps the line's abort:
  // its waits must end too.
  if (line && !(child && StopPending())) line->abortFlag.store(0);
  stopRequested.store(0);
  finished.store(0);
  if (!child && line) line->state.store(kCallNone);

  // A child follows its caller's flags: the loop looks at them every round.
  if (child) RaiseAttention();
  SettleAttention();
  int result = 0;
  if (!line && !quitNow.load(std::memory_order_relaxed)) WriteRunLog("pHvCall==NULL");
  // With no operations (only functions, constants or comments) the run ends at once.
  if (line && first) {
    MainFlow flow{*this, *this, line, first};
    result = RunLoop(flow);
  }

  ReleaseMaps(vars);
  if (child && line) {
    int handled = kCallDisconnHandled;
    line->state.compare_exchange_strong(handled, kCallDisconnected);
  }
  finished.store(1);
  // A child's end too: the debugger stops showing its statements.
  if (PausedBy(*this).debugged.load()) {
    if (DebuggerView* d = TheDebugger()) d->RunEnded(*this);
  }
  if (!child) {
    if (TagMonitor* m = TheLineStatus()) m->SetLineStatus(lineNo, HV_GBK("已停止"));
  }
  for (auto& f : familyStates_) {
    if (f) f->RunEnded();
  }
  return result;
}

// ---------------------------------------------------------------- functions

void TagTelBasic::TakeResult(TagVar* to) {
  TagVar& r = RetVal();
  if (to) to->Assign(r);
  if (r.kind == kVarMap) r.SetInt(0);
}

int TagTelBasic::RunFunction(TagTelBasic* callingBody) {
  callerScript = callingBody;
  if (initRet != 0) return -1;
  TagTelBasic& owner = Root();
  TagOper* const first = opers.get(0);
  stopping.store(first ? 0 : 1, std::memory_order_relaxed);
  current = first;
  lineNo = owner.lineNo;
  scriptLine = owner.scriptLine;
  ScriptLine* const line = owner.RunningLine();
  finished.store(0, std::memory_order_relaxed);
  currentIndex.store(0, std::memory_order_relaxed);
  stopRequested.store(0, std::memory_order_relaxed);

  const uint64_t mapsBefore = MapsTakenOnThread();
  if (line && first) {
    FunctionFlow flow{*this, owner, line};
    RunLoop(flow);
  }
  // The function's variables let go of their maps (none can hold one when no
  // value on this thread took a map during the run). A map given to return()
  // stays in _retVal until the caller has taken it (TakeResult).
  if (MapsTakenOnThread() != mapsBefore) ReleaseMaps(vars, &RetVal());
  current = nullptr;
  currentIndex.store(-1, std::memory_order_relaxed);
  finished.store(1, std::memory_order_relaxed);
  return 0;
}

}  // namespace hv
