// Real-rate pacing of a sample stream through the clock layer, so that tests
// can run long plays and recordings on an accelerated or manual clock. A
// paced stream sleeps to the deadline of what it holds, so a writer may hand
// over long pieces: Interrupt ends a sleep at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/wake_event.h"

namespace hv {

class RatePacer {
 public:
  // latency_ms: how far ahead of real time a writer may be before Played
  // sleeps.
  explicit RatePacer(int64_t latency_ms = 60) : latency_ms_(latency_ms) {}
  RatePacer(const RatePacer&) = delete;
  RatePacer& operator=(const RatePacer&) = delete;
  // Playback: accounts n samples handed to the device and sleeps while more
  // than the latency is queued ahead of real time.
  void Played(size_t n);
  // Capture: sleeps until n more samples would have been captured; returns
  // n, or after an Interrupt the part of them captured by then.
  size_t Captured(size_t n);
  // Sleeps until everything accounted has been played.
  void Drain();
  // The tick by which everything accounted will have been played (now when
  // nothing is).
  int64_t EndTick() const;
  // Forgets what is queued (and a past Interrupt).
  void Reset() {
    running_ = false;
    interrupted_.store(false);
  }
  // Any thread: the sleep in progress and later ones end at once (until Reset).
  void Interrupt() {
    interrupted_.store(true);
    wake_.Notify();
  }

 private:
  int64_t AheadMs(int64_t now) const;
  // Sleeps ms of clock time unless interrupted.
  void Sleep(int64_t ms);
  WakeEvent wake_;
  std::atomic<bool> interrupted_{false};
  int64_t latency_ms_;
  int64_t start_ = 0;
  int64_t samples_ = 0;
  bool running_ = false;
};

}  // namespace hv
