// The stepped sleep of the call objects and the line manager: notes the tick,
// then sleeps 50 ms at a time until at least the asked time has passed since
// the note (so 30 ms lasts one step and 1800 ms 36 steps). Every step goes
// through the clock layer.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/wake_event.h"

namespace hv {

inline constexpr int64_t kSleepStepMs = 50;

// Sleeps ms in steps of 50 ms. With an abort flag, returns after the first
// step during which the flag was found set (so a wait sees an abort within one
// step). Returns false when it ended early on the flag.
bool SteppedSleep(int64_t ms, const std::atomic<uint8_t>* abort = nullptr);
// The same length (whole steps), waiting on the flag's event: a store of the
// flag ends the sleep at once when it sets the flag. False when it ended on
// the flag.
bool SteppedSleep(int64_t ms, const SignalledAtomic<uint8_t>* abort);

}  // namespace hv
