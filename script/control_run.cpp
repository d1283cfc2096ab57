// What the language's own statements do at run time: conditions, loops,
// switch, break and continue, the handlers, script function calls, return,
// IsSysQuit, Exit and Assert.
#include <cstdio>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/runlog.h"
#include "script/control_opers.h"
#include "script/function_call.h"
#include "script/line_instance.h"
#include "script/map.h"
#include "script/run_hooks.h"
#include "script/script_line.h"
#include "script/telbasic.h"

namespace hv {

namespace {
constexpr int64_t kCloseSleepMs = 50;

// The operation's display text as a zero-terminated text ("" when none is kept).
const char* TextOf(const TagOper& op) {
  const std::string_view v = op.text.view();
  return v.empty() ? "" : v.data();
}

// The truth of a condition's result (_tempVal), integers without a call.
inline bool IsTrue(const TagVar* v) { return (v->kind == kVarInt ? v->ival : v->ToInt()) != 0; }
}  // namespace

// ---------------------------------------------------------------- blocks

TagOper* TagBreak::Next() {
  auto* loop = static_cast<TagWhile*>(partner);
  if (!loop) return next;
  loop->fresh = 1;
  return loop->next;
}

TagOper* TagSwitch::Next() {
  for (const auto& [caseValue, block] : cases) {
    if (IsEqual(*value, *caseValue)) return block;
  }
  return defaultStart ? defaultStart : next;
}

// ---------------------------------------------------------------- if

int TagIf::Run() {
  if (condition) condition->TagExpre::Run();
  return 0;
}

TagOper* TagIf::Next() {
  if (condition && IsTrue(condition->result)) return thenStart ? thenStart : next;
  for (TagIf* e : elseIfs) {
    if (!e->condition) continue;
    e->condition->TagExpre::Run();
    if (IsTrue(e->condition->result)) return e->thenStart ? e->thenStart : next;
  }
  return elseStart ? elseStart : next;
}

TagOper* TagIf::RunAndNext(int& result) {
  result = TagIf::Run();
  return TagIf::Next();
}

// ---------------------------------------------------------------- loops

namespace {
// A for/while loop entered: init (entered from above) or step, then the condition.
[[gnu::always_inline]] inline void EnterLoop(TagForWhile& w) {
  if (!w.previous || w.previous->index < w.index) w.fresh = 1;  // entered from above
  if (w.fresh) {
    w.fresh = 0;
    if (w.init) w.init->Apply();
  } else if (w.step) {
    w.step->Apply();
  }
  if (w.condition) w.condition->TagExpre::Run();
}

// The body while the condition holds, else what follows the loop.
[[gnu::always_inline]] inline TagOper* LoopGoesOn(TagForWhile& w) {
  if (w.condition && IsTrue(w.condition->result) && w.bodyStart) return w.bodyStart;
  w.fresh = 1;
  return w.next;
}
}  // namespace

int TagForWhile::Run() {
  EnterLoop(*this);
  return 0;
}

TagOper* TagForWhile::Next() { return LoopGoesOn(*this); }

TagOper* TagForWhile::RunAndNext(int& result) {
  EnterLoop(*this);
  result = 0;
  return LoopGoesOn(*this);
}

int TagForIn::Run() {
  if (!previous || previous->index < index) fresh = 1;
  if (fresh) {
    fresh = 0;
    position = 0;
    count = -1;
    keys.Clear();
    if (collection->kind == kVarString) {
      stringMode = 1;
      count = int(collection->str.size());
    } else if (collection->kind == kVarMap) {
      stringMode = 0;
      TakeKeys(collection->mapHandle, keys);
      count = int(keys.Size());
    } else {
      return -1;
    }
  }
  if (position < count) {
    if (stringMode) {
      // The byte at this position of the string as it is now.
      const std::string_view now = collection->Bytes();
      if (size_t(position) < now.size()) {
        variable->SetBytes(now.substr(size_t(position), 1));
      } else {
        variable->SetString("");
      }
    } else {
      keys.StoreTo(size_t(position), *variable);
    }
  }
  ++position;
  return 0;
}

TagOper* TagForIn::Next() {
  if (position <= count && bodyStart) return bodyStart;
  fresh = 1;
  return next;
}

// ---------------------------------------------------------------- handlers

int TagClose::Run() {
  if (ScriptLine* l = script->RunningLine()) {
    int expected = kCallDisconnected;
    l->state.compare_exchange_strong(expected, kCallDisconnHandled);
  }
  const int result = script->lastDialResult;
  script->lastDialResult = 0;
  SleepMs(kCloseSleepMs);
  return result;
}

int TagOnSysQuit::Run() {
  script->handlerState = 7;
  return 0;
}

int TagIsSysQuit::Run() {
  // A child script (of a child, ...) asks for its line's own instance.
  const TagTelBasic& line = LineInstance(*script);
  const int v = line.stopRequested.load(std::memory_order_relaxed) ? 1 : 0;
  target->SetInt(v);
  return v;
}

int TagExit::Run() {
  const int c = code->ToInt();
  RequestProgramExit(c);
  return c;
}

int TagAssert::Run() {
  const int v = condition->ToInt();
  if (v != 0) return v;
  // A child script stops its line: the debugger pauses and continues the
  // line's own instance.
  TagTelBasic& root = LineInstance(*script);
  DebuggerView* dbg = TheDebugger();
  if (dbg && !HostBusy() && dbg->HasPage(root.lineNo)) {
    char msg[600];
    std::snprintf(msg, sizeof msg, "Assert Failed: line=%d, '%s'", line, TextOf(*this));
    TheHostUi().MessageBox("Stop for Assert", msg);
    root.paused.store(1);
    root.RaiseAttention();
    root.WaitWhilePaused();
  } else if (ScriptLine* l = root.RunningLine()) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "Assert Failed: line=%d", line);
    l->LineLog(msg);
  }
  return 0;
}

// ---------------------------------------------------------------- functions

TagReturn::TagReturn(TagTelBasic& b, TagVar* v) : body(&b), value(v) {
  if (b.IsFunction()) straight = kReturns;
}

int TagReturn::Run() {
  TagVar& r = body->RetVal();
  r.Assign(*value);
  return value->kind == kVarInt ? value->ival : value->ToInt();
}

namespace {
// A checked call: the parameters take the arguments, the body runs for
// callingBody, the parameters go back into the arguments, and callingBody's
// _retVal takes the result.
[[gnu::always_inline]] inline int InvokeFunction(TagTelBasic& f, TagTelBasic* callingBody, TagVar* const* args, int n) {
  TagTelBasic& root = f.Root();
  for (int i = 0; i < n; ++i) f.params[size_t(i)].Assign(*args[i]);

  // Only a watched line tells the debugger (one load otherwise; a child
  // script asks its line's instance).
  const bool watched = root.debugged.load(std::memory_order_relaxed) ||
                       (root.isChild && LineInstance(root).debugged.load(std::memory_order_relaxed));
  DebuggerView* const dbg = watched ? TheDebugger() : nullptr;
  root.currentFunction = &f;
  if (dbg) dbg->CurrentFunctionChanged(root, &f);

  ++root.callDepth;
  f.RunFunction(callingBody);
  --root.callDepth;

  for (int i = 0; i < n; ++i) {
    TagVar& param = f.params[size_t(i)];
    TagVar* arg = args[i];
    if (!arg->isConst) arg->Assign(param);
    if (param.kind == kVarMap) param.SetInt(0);  // the argument keeps the map
  }
  if (callingBody->IsFunction()) {
    root.currentFunction = callingBody;
    if (dbg) dbg->CurrentFunctionChanged(root, callingBody);
  }
  TagVar& r = callingBody->RetVal();
  f.TakeResult(&r);
  return r.ival;
}

// The call itself, for Run and RunAndNext.
[[gnu::always_inline]] inline int CallFunction(TagCall& c) {
  if (c.function->kind != kVarFunc || !c.function->func) {
    WriteRunLogF("Var : '%s' is not function-type : [LINE=%d:%s]", c.function->name.c_str(), c.line, TextOf(c));
    return -1;
  }
  TagTelBasic& f = *c.function->func;
  const int n = c.ArgCount();
  if (n != f.paramCount) {
    WriteRunLogF("function calling err: '%s()' must '%d' paras, real paras only: %d. [FILE=%s:LINE=%d:%s]",
                 f.name.c_str(), f.paramCount, n, c.callingBody->Root().fileName.c_str(), c.line, TextOf(c));
    return -2;
  }
  if (f.Root().callDepth >= kMaxCallDepth) {
    WriteRunLogAlwaysF("function calling err: '%s()' nested more than %d calls deep. [FILE=%s:LINE=%d:%s]",
                       f.name.c_str(), kMaxCallDepth, c.callingBody->Root().fileName.c_str(), c.line, TextOf(c));
    return -3;
  }
  return InvokeFunction(f, c.callingBody, c.args.data(), n);
}
}  // namespace

int CallScriptFunction(TagTelBasic& f, TagTelBasic& callingBody, std::span<TagVar* const> args) {
  if (int(args.size()) != f.paramCount) return -2;
  if (f.Root().callDepth >= kMaxCallDepth) {
    WriteRunLogAlwaysF("function calling err: '%s()' nested more than %d calls deep. [FILE=%s]", f.name.c_str(),
                       kMaxCallDepth, callingBody.Root().fileName.c_str());
    return -3;
  }
  InvokeFunction(f, &callingBody, args.data(), int(args.size()));
  return 0;
}

int TagCall::Run() { return CallFunction(*this); }

TagOper* TagCall::RunAndNext(int& result) {
  result = CallFunction(*this);
  return next;
}

}  // namespace hv
