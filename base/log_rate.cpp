/*
 * Limits log lines with a fixed window that restarts once windowMs has passed since it began.
 * held_ counts the events refused since the last one let through.
 */
#include "base/log_rate.h"

#include "base/clock.h"

namespace hv {

bool LogRateLimit::Allow(int* held) {
  const int64_t now = TickMs();
  std::lock_guard lock(mu_);
  if (windowStart_ == INT64_MIN || now - windowStart_ >= windowMs_) {
    windowStart_ = now;
    used_ = 0;
  }
  if (used_ >= burst_) {
    ++held_;
    return false;
  }
  ++used_;
  if (held) *held = held_;
  held_ = 0;
  return true;
}

int LogRateLimit::TakeHeld() {
  std::lock_guard lock(mu_);
  const int n = held_;
  held_ = 0;
  return n;
}

}  // namespace hv
