/*
 * Paces a stream as a start tick plus the number of samples accounted since then. AheadMs compares
 * those samples' duration with the clock time that has passed. Played, Captured and Drain sleep on
 * a WakeEvent toward that deadline, and Interrupt ends the sleep.
 */
#include "lines/sound_pacer.h"

#include <algorithm>

#include "base/clock.h"
#include "lines/sound_device.h"

namespace hv {

// For example, 4000 samples at 8000/s last 500 ms. If 200 ms have passed since start_, the stream
// is 300 ms ahead.
int64_t RatePacer::AheadMs(int64_t now) const { return samples_ * 1000 / kSoundRate - (now - start_); }

int64_t RatePacer::EndTick() const {
  const int64_t now = TickMs();
  return running_ ? std::max(now, start_ + samples_ * 1000 / kSoundRate) : now;
}

void RatePacer::Sleep(int64_t ms) {
  const int64_t end = TickMs() + ms;
  for (;;) {
    // The ticket is taken before the flag is checked, so a Notify that lands between the check and
    // the wait is not lost.
    const WakeEvent::Ticket ticket = wake_.Take();
    if (interrupted_.load() || TickMs() >= end) return;
    wake_.WaitUntil(ticket, end);
  }
}

void RatePacer::Played(size_t n) {
  const int64_t now = TickMs();
  // A negative AheadMs means real time overtook the samples (an under-run), so accounting restarts
  // from now.
  if (!running_ || AheadMs(now) < 0) {  // idle or under-run: the device restarts
    start_ = now;
    samples_ = 0;
    running_ = true;
  }
  samples_ += int64_t(n);
  const int64_t ahead = AheadMs(now);
  if (ahead > latency_ms_) Sleep(ahead - latency_ms_);
}

size_t RatePacer::Captured(size_t n) {
  const int64_t now = TickMs();
  if (!running_) {
    start_ = now;
    samples_ = 0;
    running_ = true;
  }
  samples_ += int64_t(n);
  const int64_t ahead = AheadMs(now);
  if (ahead > 0) Sleep(ahead);
  if (!interrupted_.load()) return n;
  // Only what real time has brought in.
  const int64_t due = (TickMs() - start_) * kSoundRate / 1000;
  const int64_t before = samples_ - int64_t(n);
  const size_t got = size_t(std::clamp<int64_t>(due - before, 0, int64_t(n)));
  samples_ = before + int64_t(got);
  return got;
}

void RatePacer::Drain() {
  if (!running_) return;
  const int64_t ahead = AheadMs(TickMs());
  if (ahead > 0) Sleep(ahead);
  running_ = false;
}

}  // namespace hv
