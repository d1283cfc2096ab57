// The CPU throttle of the line threads: compilations and script starts hold
// back while the process uses 55 % CPU or more, so that hundreds of lines
// starting at once do not saturate the host.
#pragma once

#include <atomic>
#include <cstdint>

namespace hv {

inline constexpr int kCpuBusyPercent = 55;
inline constexpr int64_t kCpuSampleMs = 400;
inline constexpr int64_t kCpuBusySleepMs = 320;

// The process's CPU use in percent since the previous sample: (user + kernel
// time used, ms) x 100 / elapsed ms of the process clock. Re-sampled at most
// every 400 ms; a call within that time returns the previous value. One
// sampler for the process, behind its own lock.
int GetCPUPercentage();

// Up to `checks` times: when the use is below 55 %, sleep finalSleepMs and
// return true; else sleep 320 ms. Gives up after `checks` checks (false,
// without the final sleep). A set `stop` flag ends the wait at once (false).
bool CpuThrottle(int checks, int64_t finalSleepMs, const std::atomic<bool>* stop = nullptr);

}  // namespace hv
