// Script timers (StartTimer, StopTimer): a script asks for one of its
// functions to be called periodically while it runs. The timers belong to
// the line's script instance and fire on the line's own thread: the
// interpreter polls them between operations, so a timer never fires in the
// middle of an operation (a long play or a Sleep delays it) and there is no
// timer thread. Periods are measured on the monotonic clock from the end of
// the previous call; an overdue timer fires once, not once per missed period.
//
// A timer is registered when its StartTimer statement is compiled, under the
// name of the function variable, if that variable holds a script function at
// that moment; at run time StartTimer only starts a registered timer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "script/telbasic.h"

namespace hv {

class TagCall;
class TagVar;

// One timer.
struct TagTimer {
  uint32_t lastFired = 0;  // tick (ms) of the start and of the end of each call
  uint32_t interval = 1000;
  uint8_t active = 0;
  std::unique_ptr<TagCall> call;  // calls the function with no arguments
  TagTelBasic* owner = nullptr;   // the body the StartTimer statement was compiled in
};

// The timers of one script instance, by function name.
class TagSysTimers : public FamilyState {
 public:
  TagSysTimers();
  ~TagSysTimers() override;

  // At compile time: -1 when the variable holds no function, 0 when a timer
  // of that name exists, 1 when a new stopped timer was created.
  int Register(TagVar& function, TagTelBasic& owner);
  // 0, or -1 when no timer has that name.
  int Start(std::string_view name, uint32_t intervalMs);
  int Stop(std::string_view name);
  void StopAll();
  // Fires the due timers (not while one is firing).
  void Poll() override;

  size_t Count() const { return timers_.size(); }

 private:
  void Fire(TagTimer& t);

  std::map<std::string, TagTimer, std::less<>> timers_;
  int active_ = 0;  // running timers: none, nothing to look at
  bool firing_ = false;
};

class BuiltinRegistry;
void RegisterTimerBuiltins(BuiltinRegistry& r);

}  // namespace hv
