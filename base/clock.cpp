#include "base/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace hv {
namespace {

SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};

int64_t RealSteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t RealWallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Clock& TheClock() { return *g_clock.load(std::memory_order_acquire); }

void InstallClock(Clock* clock) {
  g_clock.store(clock ? clock : &g_system_clock, std::memory_order_release);
}

LocalTime ToLocal(int64_t wall_ms) {
  std::time_t secs = static_cast<std::time_t>(wall_ms / 1000);
  int ms = static_cast<int>(wall_ms % 1000);
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = ms;
  t.weekday = tm.tm_wday;
  t.yearday = tm.tm_yday;
  return t;
}

LocalTime Now() { return ToLocal(TheClock().WallMs()); }

void Clock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable&, int64_t deadline_tick) {
  constexpr int64_t kPollMs = 10;
  const int64_t left = deadline_tick == kNoDeadline ? kPollMs : deadline_tick - TickMs();
  if (left <= 0) return;
  lk.unlock();
  SleepMs(std::min(left, kPollMs));
  lk.lock();
}

int64_t SystemClock::TickMs() { return RealSteadyMs(); }
int64_t SystemClock::WallMs() { return RealWallMs(); }
void SystemClock::SleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  else std::this_thread::yield();
}
void SystemClock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadline_tick) {
  if (deadline_tick == kNoDeadline) {
    cv.wait(lk);
    return;
  }
  // TickMs counts steady_clock milliseconds from its epoch.
  cv.wait_until(lk, std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadline_tick)));
}

ScaledClock::ScaledClock(double factor)
    : factor_(factor > 0 ? factor : 1.0),
      tick_base_(RealSteadyMs()),
      wall_base_(RealWallMs()),
      real_base_(RealSteadyMs()) {}

int64_t ScaledClock::Elapsed() const {
  return static_cast<int64_t>(static_cast<double>(RealSteadyMs() - real_base_) * factor_);
}
int64_t ScaledClock::TickMs() { return tick_base_ + Elapsed(); }
int64_t ScaledClock::WallMs() { return wall_base_ + Elapsed(); }
void ScaledClock::SleepMs(int64_t ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  auto us = static_cast<int64_t>(static_cast<double>(ms) * 1000.0 / factor_);
  std::this_thread::sleep_for(std::chrono::microseconds(us > 0 ? us : 1));
}
void ScaledClock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadline_tick) {
  if (deadline_tick == kNoDeadline) {
    cv.wait(lk);
    return;
  }
  const int64_t left = deadline_tick - TickMs();
  if (left <= 0) return;
  auto us = static_cast<int64_t>(static_cast<double>(left) * 1000.0 / factor_);
  cv.wait_for(lk, std::chrono::microseconds(us > 0 ? us : 1));
}

ManualClock::ManualClock(int64_t start_wall_ms, bool auto_advance)
    : wall_base_(start_wall_ms), auto_advance_(auto_advance) {}

int64_t ManualClock::TickMs() {
  std::lock_guard lk(mu_);
  return now_;
}
int64_t ManualClock::WallMs() {
  std::lock_guard lk(mu_);
  return wall_base_ + now_;
}
void ManualClock::SleepMs(int64_t ms) {
  std::unique_lock lk(mu_);
  if (ms <= 0) return;
  const int64_t deadline = now_ + ms;
  if (auto_advance_) {
    if (now_ < deadline) now_ = deadline;
    cv_.notify_all();
    return;
  }
  cv_.wait(lk, [&] { return now_ >= deadline; });
}
void ManualClock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadline_tick) {
  {
    std::lock_guard own(mu_);
    if (now_ >= deadline_tick) return;
    if (auto_advance_) {
      // One poll step of virtual time; the caller comes back for the rest.
      now_ = deadline_tick - now_ > kAutoWaitStepMs ? now_ + kAutoWaitStepMs : deadline_tick;
      cv_.notify_all();
      return;
    }
    waiting_.insert(&cv);
  }
  // Advance notifies cv; the bounded wait covers an Advance that came between
  // the check above and the wait.
  cv.wait_for(lk, std::chrono::milliseconds(2));
  std::lock_guard own(mu_);
  waiting_.erase(waiting_.find(&cv));
}
void ManualClock::Advance(int64_t ms) {
  {
    std::lock_guard lk(mu_);
    now_ += ms;
    for (std::condition_variable* cv : waiting_) cv->notify_all();
  }
  cv_.notify_all();
}

}  // namespace hv
