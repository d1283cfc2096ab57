/*
 * Provides the process-wide, replaceable clock and the waiting primitives built on a 32-bit atomic
 * word and Linux futexes. Code reads ticks and dates through TheClock(). A thread waiting for a
 * flag calls WaitWord with a deadline in that clock's ticks and is woken by WakeWord. Each clock
 * turns the deadline into a real futex timeout: absolute for SystemClock, scaled and relative for
 * ScaledClock, a short bounded wait for ManualClock. ManualClock keeps its time under a mutex, and
 * Advance wakes every word registered by a WaitWord that is in progress.
 */
#include "base/clock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace hv {
namespace {

SystemClock g_system_clock;
// The pointer starts at the system clock, so TheClock() never dereferences null. The release store
// in InstallClock pairs with the acquire load in TheClock.
std::atomic<Clock*> g_clock{&g_system_clock};

int64_t RealSteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t* FutexAddress(const std::atomic<uint32_t>& word) {
  // The futex call needs the address of a plain 32-bit word. The assertion ensures the atomic has
  // exactly that layout and needs no lock.
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  return const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(&word));
}

// Blocks while word == seen, until a wake or the timeout: relative, or
// absolute on CLOCK_MONOTONIC; none when null.
void FutexWait(const std::atomic<uint32_t>& word, uint32_t seen, const timespec* timeout, bool absolute) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC timeout, while FUTEX_WAIT treats it as
  // relative. Both return at once if the word no longer holds seen, so a wake that came before the
  // call is not lost.
  if (absolute) {
    ::syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_BITSET_PRIVATE, seen, timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
  } else {
    ::syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
  }
}

int64_t RealWallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

Clock& TheClock() { return *g_clock.load(std::memory_order_acquire); }

void InstallClock(Clock* clock) { g_clock.store(clock ? clock : &g_system_clock, std::memory_order_release); }

LocalTime ToLocal(int64_t wall_ms) {
  std::time_t secs = static_cast<std::time_t>(wall_ms / 1000);
  int ms = static_cast<int>(wall_ms % 1000);
  // Division truncates toward zero: wall_ms = -1 gives secs 0 and ms -1, which this turns into
  // secs -1 and ms 999.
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

void Clock::WaitWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline_tick) {
  constexpr int64_t kPollMs = 10;
  if (word.load() != seen) return;
  // With no deadline, one poll step is slept. A deadline 25 ms ahead gives a 10 ms sleep, and one
  // 4 ms ahead a 4 ms sleep; the caller re-checks and comes back.
  const int64_t left = deadline_tick == kNoDeadline ? kPollMs : deadline_tick - TickMs();
  if (left > 0) SleepMs(std::min(left, kPollMs));
}

void BlockOnWord(const std::atomic<uint32_t>& word, uint32_t seen) { FutexWait(word, seen, nullptr, false); }

// INT_MAX wakes every thread waiting on the word, not just one.
void WakeWord(const std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

int64_t SystemClock::TickMs() { return RealSteadyMs(); }
int64_t SystemClock::CoarseTickMs() {
  // The coarse clock counts the same time as steady_clock (CLOCK_MONOTONIC),
  // at the resolution of the kernel's tick.
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return RealSteadyMs();
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
int64_t SystemClock::WallMs() { return RealWallMs(); }
void SystemClock::SleepMs(int64_t ms) {
  if (ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  else
    std::this_thread::yield();
}
void SystemClock::WaitWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline_tick) {
  if (deadline_tick == kNoDeadline) {
    FutexWait(word, seen, nullptr, false);
    return;
  }
  // TickMs counts CLOCK_MONOTONIC (steady_clock) milliseconds: an absolute
  // deadline on that clock.
  const timespec at{time_t(deadline_tick / 1000), long(deadline_tick % 1000) * 1'000'000L};
  FutexWait(word, seen, &at, true);
}

// A factor of zero or below falls back to 1.0, real speed.
ScaledClock::ScaledClock(double factor)
    : factor_(factor > 0 ? factor : 1.0),
      tick_base_(RealSteadyMs()),
      wall_base_(RealWallMs()),
      real_base_(RealSteadyMs()) {}

int64_t ScaledClock::Elapsed() const {
  // Ticks and dates share this elapsed value, so they advance together. With factor 4, 250 real ms
  // add 1000 ms to both.
  return static_cast<int64_t>(static_cast<double>(RealSteadyMs() - real_base_) * factor_);
}
int64_t ScaledClock::TickMs() { return tick_base_ + Elapsed(); }
int64_t ScaledClock::WallMs() { return wall_base_ + Elapsed(); }
void ScaledClock::SleepMs(int64_t ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  // Clock ms are converted to real µs: 10 ms at factor 4 sleep 2500 µs. The 1 µs floor keeps a
  // positive sleep from turning into a yield.
  auto us = static_cast<int64_t>(static_cast<double>(ms) * 1000.0 / factor_);
  std::this_thread::sleep_for(std::chrono::microseconds(us > 0 ? us : 1));
}
void ScaledClock::WaitWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline_tick) {
  if (deadline_tick == kNoDeadline) {
    FutexWait(word, seen, nullptr, false);
    return;
  }
  const int64_t left = deadline_tick - TickMs();
  // The deadline has already passed: return so that the caller re-checks.
  if (left <= 0) return;
  // A deadline 100 clock ms ahead at factor 4 waits {0 s, 25000000 ns} of real time.
  auto us = static_cast<int64_t>(static_cast<double>(left) * 1000.0 / factor_);
  if (us < 1) us = 1;
  const timespec rel{time_t(us / 1'000'000), long(us % 1'000'000) * 1000L};
  FutexWait(word, seen, &rel, false);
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
    // Jumping now_ to this deadline may also reach the deadlines of other sleepers, hence the
    // notify.
    if (now_ < deadline) now_ = deadline;
    cv_.notify_all();
    return;
  }
  // Without auto-advance only Advance moves now_; it notifies after releasing mu_.
  cv_.wait(lk, [&] { return now_ >= deadline; });
}
void ManualClock::WaitWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline_tick) {
  {
    std::lock_guard own(mu_);
    // kNoDeadline is never reached, so a wait without a deadline continues below.
    if (now_ >= deadline_tick) return;
    if (auto_advance_) {
      // One poll step of virtual time; the caller comes back for the rest.
      now_ = deadline_tick - now_ > kAutoWaitStepMs ? now_ + kAutoWaitStepMs : deadline_tick;
      cv_.notify_all();
      return;
    }
    // A multiset is used because several threads may wait on the same word; each registers once.
    waiting_.insert(&word);
  }
  // Advance wakes the word; the bounded wait covers an Advance that came
  // between the check above and the wait.
  const timespec rel{0, 2'000'000L};
  FutexWait(word, seen, &rel, false);
  std::lock_guard own(mu_);
  // erase(find) removes this thread's single registration and leaves those of other waiters on the
  // same word.
  waiting_.erase(waiting_.find(&word));
}
void ManualClock::Advance(int64_t ms) {
  {
    std::lock_guard lk(mu_);
    now_ += ms;
    // Waking while holding mu_ keeps a waiter from removing its entry between being listed and
    // being woken.
    for (const std::atomic<uint32_t>* word : waiting_) WakeWord(*word);
  }
  // SleepMs waiters on the condition variable are notified after the lock is released.
  cv_.notify_all();
}

}  // namespace hv
