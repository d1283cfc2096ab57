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

}  // namespace hv
