// Clock and text layers on paths that every line takes.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "base/text.h"

static void BM_TickMs(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(hv::TickMs());
}
BENCHMARK(BM_TickMs);

static void BM_GbkMacro(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(HV_GBK("连通").size());
}
BENCHMARK(BM_GbkMacro);
