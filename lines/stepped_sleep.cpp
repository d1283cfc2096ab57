/*
 * Offers two stepped sleeps. One polls the abort flag between 50 ms sleeps. The other rounds up to
 * whole steps and waits on the flag's event.
 */
#include "lines/stepped_sleep.h"

#include "base/clock.h"

namespace hv {

bool SteppedSleep(int64_t ms, const std::atomic<uint8_t>* abort) {
  const int64_t start = TickMs();
  do {
    if (abort && abort->load(std::memory_order_relaxed)) return false;
    SleepMs(kSleepStepMs);
  } while (TickMs() - start < ms);
  return !(abort && abort->load(std::memory_order_relaxed));
}

bool SteppedSleep(int64_t ms, const SignalledAtomic<uint8_t>* abort) {
  if (!abort) return SteppedSleep(ms);
  // For example, 30 ms gives 1 step and 120 ms gives 3 steps, which is 150 ms in all.
  const int64_t steps = ms <= kSleepStepMs ? 1 : (ms + kSleepStepMs - 1) / kSleepStepMs;
  const int64_t end = TickMs() + steps * kSleepStepMs;
  WakeEvent& wake = abort->Event();
  for (;;) {
    // The ticket is taken before the flag is read, so a store between the read and the wait still
    // wakes it.
    const WakeEvent::Ticket ticket = wake.Take();
    if (abort->load(std::memory_order_relaxed)) return false;
    if (TickMs() >= end) return true;
    wake.WaitUntil(ticket, end);
  }
}

}  // namespace hv
