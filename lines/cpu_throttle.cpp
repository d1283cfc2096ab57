/*
 * Measures the whole process's CPU use with getrusage against TickMs in one shared, locked
 * sampler, and lets line threads wait while that use is high. CpuThrottle polls GetCPUPercentage,
 * which re-samples only after kCpuSampleMs.
 */
#include "lines/cpu_throttle.h"

#include <sys/resource.h>

#include <mutex>

#include "base/clock.h"

namespace hv {
namespace {

int64_t ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Microseconds are truncated to whole ms.
  auto ms = [](const timeval& t) { return int64_t(t.tv_sec) * 1000 + t.tv_usec / 1000; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct Sampler {
  std::mutex mu;
  bool started = false;
  int64_t lastTick = 0;
  int64_t lastCpu = 0;
  int percent = 0;
};

Sampler& TheSampler() {
  static Sampler s;
  return s;
}

}  // namespace

int GetCPUPercentage() {
  Sampler& s = TheSampler();
  std::lock_guard lock(s.mu);
  const int64_t now = TickMs();
  // The first call only seeds the sample and returns percent's initial 0.
  if (!s.started) {
    s.started = true;
    s.lastTick = now;
    s.lastCpu = ProcessCpuMs();
    return s.percent;
  }
  const int64_t elapsed = now - s.lastTick;
  if (elapsed < kCpuSampleMs) return s.percent;
  const int64_t cpu = ProcessCpuMs();
  // E.g. 300 ms of CPU over 400 ms elapsed gives 75; several busy threads can push the figure
  // above 100.
  s.percent = int((cpu - s.lastCpu) * 100 / elapsed);
  s.lastTick = now;
  s.lastCpu = cpu;
  return s.percent;
}

bool CpuThrottle(int checks, int64_t finalSleepMs, const std::atomic<bool>* stop) {
  for (int i = 0; i < checks; ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    if (GetCPUPercentage() < kCpuBusyPercent) {
      SleepMs(finalSleepMs);
      return true;
    }
    // E.g. checks = 3 with the CPU busy throughout sleeps 960 ms in all and returns false.
    SleepMs(kCpuBusySleepMs);
  }
  return false;
}

}  // namespace hv
