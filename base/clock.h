// Clock layer: every tick, date and wait of the system goes through Clock, so
// that tests can replace it with an accelerated or a manual clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

namespace hv {

// Local date and time to the millisecond.
struct LocalTime {
  int year = 0;   // e.g. 2026
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 0;  // 0 = Sunday
  int yearday = 0;  // 0..365
};

// A deadline that never comes (a wait ends only when it is woken).
inline constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds since an arbitrary start.
  virtual int64_t TickMs() = 0;
  // The same ticks, allowed to lag by a few milliseconds, for checks made
  // between every two operations (script timers): far cheaper to read.
  virtual int64_t CoarseTickMs() { return TickMs(); }
  // Wall-clock time, milliseconds since the epoch (UTC).
  virtual int64_t WallMs() = 0;
  // Blocks the calling thread for ms milliseconds of this clock's time.
  virtual void SleepMs(int64_t ms) = 0;
  // Blocks while `word` holds `seen` (WakeWord(word) ends the wait) until
  // this clock reaches deadline_tick (kNoDeadline: none). May return early:
  // the caller re-checks what it waits for. This default polls in short
  // sleeps; the clocks below block on the word itself.
  virtual void WaitWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline_tick);
};

// Wakes every thread blocked in a Clock::WaitWord or BlockOnWord on `word`.
void WakeWord(const std::atomic<uint32_t>& word);
// Blocks while `word` holds `seen`, with no time-out (WakeWord ends it; it
// may return early).
void BlockOnWord(const std::atomic<uint32_t>& word, uint32_t seen);

// The process-wide clock (the system clock unless a test installed another).
Clock& TheClock();
// Installs a clock for the whole process; nullptr restores the system clock.
// The caller keeps ownership and must keep it alive while it is installed.
void InstallClock(Clock* clock);

// Shorthands over TheClock().
inline int64_t TickMs() { return TheClock().TickMs(); }
// 32-bit tick that wraps like the Windows tick count; differences of two such
// ticks taken as uint32_t stay correct across the wrap.
inline uint32_t Tick32() { return static_cast<uint32_t>(TheClock().TickMs()); }
inline void SleepMs(int64_t ms) { TheClock().SleepMs(ms); }
inline int64_t WallMs() { return TheClock().WallMs(); }
inline std::time_t WallTime() { return static_cast<std::time_t>(TheClock().WallMs() / 1000); }
// Local time of the clock's wall time (localtime_r).
LocalTime Now();
LocalTime ToLocal(int64_t wall_ms);

// Real time: steady_clock for ticks, the system clock for dates.
class SystemClock final : public Clock {
 public:
  int64_t TickMs() override;
  int64_t CoarseTickMs() override;  // CLOCK_MONOTONIC_COARSE
  int64_t WallMs() override;
  void SleepMs(int64_t ms) override;
  void WaitWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline_tick) override;
};

// Runs `factor` times faster than real time: ticks and dates advance `factor`
// ms per real ms and a sleep of n ms takes n / factor real ms.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double factor);
  int64_t TickMs() override;
  int64_t WallMs() override;
  void SleepMs(int64_t ms) override;
  void WaitWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline_tick) override;

 private:
  double factor_;
  int64_t tick_base_;
  int64_t wall_base_;
  int64_t real_base_;
  int64_t Elapsed() const;
};

// Time moves only when Advance is called; sleepers wake when time reaches
// their deadline. With auto_advance a sleep instead moves time forward to its
// own deadline at once (virtual time: long waits cost no real time), and a
// WaitWord moves it forward by at most kAutoWaitStepMs per call (as a poll
// in short sleeps would), so that what other threads do meanwhile still
// happens between the steps.
class ManualClock final : public Clock {
 public:
  static constexpr int64_t kAutoWaitStepMs = 50;
  explicit ManualClock(int64_t start_wall_ms = 0, bool auto_advance = false);
  int64_t TickMs() override;
  int64_t WallMs() override;
  void SleepMs(int64_t ms) override;
  void WaitWord(const std::atomic<uint32_t>& word, uint32_t seen, int64_t deadline_tick) override;
  void Advance(int64_t ms);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::multiset<const std::atomic<uint32_t>*> waiting_;  // WaitWord callers, woken by Advance
  int64_t now_ = 0;
  int64_t wall_base_;
  bool auto_advance_;
};

// Installs a clock for the lifetime of the guard (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { InstallClock(&c); }
  ~ScopedClock() { InstallClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace hv
