// Real-rate pacing of a sample stream through the clock layer, so that tests
// can run long plays and recordings on an accelerated or manual clock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hv {

class RatePacer {
 public:
  explicit RatePacer(int64_t latency_ms = 60) : latency_ms_(latency_ms) {}
  // Playback: accounts n samples handed to the device and sleeps while more
  // than the latency is queued ahead of real time.
  void Played(size_t n);
  // Capture: sleeps until n more samples would have been captured.
  void Captured(size_t n);
  // Sleeps until everything accounted has been played.
  void Drain();
  // Forgets what is queued.
  void Reset() { running_ = false; }

 private:
  int64_t AheadMs(int64_t now) const;
  int64_t latency_ms_;
  int64_t start_ = 0;
  int64_t samples_ = 0;
  bool running_ = false;
};

}  // namespace hv
