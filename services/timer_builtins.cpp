#include "services/timer_builtins.h"

#include "base/clock.h"
#include "script/builtin_oper.h"
#include "script/control_opers.h"
#include "script/var.h"

namespace hv {
namespace {

// The tick of the timers: read between every two operations, so the cheap
// coarse clock (a few ms of lag at most).
uint32_t TimerTick() { return uint32_t(TheClock().CoarseTickMs()); }

}  // namespace

TagSysTimers::TagSysTimers() = default;
TagSysTimers::~TagSysTimers() = default;

int TagSysTimers::Register(TagVar& function, TagTelBasic& owner) {
  if (function.kind != kVarFunc || !function.func) return -1;
  if (timers_.count(function.name)) return 0;
  TagTimer& t = timers_[function.name];
  t.call = std::make_unique<TagCall>(&function, owner, std::vector<TagVar*>{});
  t.owner = &owner;
  return 1;
}

int TagSysTimers::Start(std::string_view name, uint32_t intervalMs) {
  auto it = timers_.find(name);
  if (it == timers_.end()) return -1;
  if (!it->second.active) ++active_;
  it->second.active = 1;
  it->second.interval = intervalMs;
  it->second.lastFired = TimerTick();
  return 0;
}

int TagSysTimers::Stop(std::string_view name) {
  auto it = timers_.find(name);
  if (it == timers_.end()) return -1;
  if (it->second.active) --active_;
  it->second.active = 0;
  return 0;
}

void TagSysTimers::StopAll() {
  for (auto& [name, t] : timers_) t.active = 0;
  active_ = 0;
}

void TagSysTimers::Poll() {
  if (firing_ || active_ == 0) return;
  firing_ = true;
  for (auto& [name, t] : timers_) {
    if (!t.active || uint32_t(TimerTick() - t.lastFired) < t.interval) continue;
    TagTelBasic& instance = t.owner->Root();
    if (instance.quitNow.load(std::memory_order_relaxed) || instance.stopping.load(std::memory_order_relaxed)) break;
    Fire(t);
    t.lastFired = TimerTick();
  }
  firing_ = false;
}

// The call runs to completion on this thread. It fires between two
// operations of whatever the line is running, so the owner's _retVal and the
// debugger's current function are put back afterwards: the interrupted flow
// reads its own result, not the timer function's.
void TagSysTimers::Fire(TagTimer& t) {
  TagTelBasic& instance = t.owner->Root();
  TagVar& retVal = t.owner->RetVal();
  TagVar saved;
  saved.Assign(retVal);
  TagTelBasic* const function = instance.currentFunction;
  t.call->Run();
  retVal.Assign(saved);
  instance.currentFunction = function;
}

namespace {

TagSysTimers& Timers(TagTelBasic& body) { return body.Family<TagSysTimers>(LineFamily::kTimers); }

// StartTimer(f, seconds). The timer of f is registered when the statement is
// compiled (the constructor), if f holds a script function then.
class TagStartTimer final : public BuiltinOper {
 public:
  explicit TagStartTimer(const BuiltinCall& c) : BuiltinOper(c) {
    TagVar& f = Arg(0);
    if (f.kind == kVarFunc && f.func) Timers(Body()).Register(f, Body());
  }
  int Run() override {
    const double ms = Arg(1).ToFloat() * 1000;
    const uint32_t interval = ms >= 0 && ms < 4294967296.0 ? uint32_t(ms) : uint32_t(FloatToInt(ms));
    const TagVar& f = Arg(0);
    if (f.kind != kVarFunc) return -1;
    TagSysTimers* timers = static_cast<TagSysTimers*>(Body().FindFamily(LineFamily::kTimers));
    return timers ? timers->Start(f.name, interval) : -1;
  }
};

// StopTimer(f), or StopTimer(0) for all.
HV_BUILTIN(StopTimer) {
  const TagVar& f = Arg(0);
  TagSysTimers* timers = static_cast<TagSysTimers*>(Body().FindFamily(LineFamily::kTimers));
  if (f.kind == kVarInt && f.ival == 0) {
    if (timers) timers->StopAll();
    return 0;
  }
  return timers ? timers->Stop(f.name) : -1;
}

}  // namespace

void RegisterTimerBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"StartTimer(", &MakeBuiltin<TagStartTimer>},
      {"StopTimer(", &MakeBuiltin<TagStopTimer>},
  };
  r.Register(kTable);
}

}  // namespace hv
