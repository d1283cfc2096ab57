// A limit on how often a kind of run-log line is written, for lines that
// outside parties can cause at will (a client connecting in a loop must not
// fill the disk). Events beyond the limit are counted, and the next line let
// through says how many were not written.
#pragma once

#include <cstdint>
#include <mutex>

namespace hv {

class LogRateLimit {
 public:
  // At most `burst` events in each window of windowMs (clock ticks).
  LogRateLimit(int burst, int64_t windowMs) : burst_(burst), windowMs_(windowMs) {}

  // True when this event may be logged; *held (if given) then receives the
  // number of events held back since the previous one let through.
  bool Allow(int* held = nullptr);
  // Events held back and not reported yet; the count starts again at 0.
  int TakeHeld();

 private:
  const int burst_;
  const int64_t windowMs_;
  std::mutex mu_;
  int64_t windowStart_ = INT64_MIN;
  int used_ = 0;
  int held_ = 0;
};

}  // namespace hv
