// Metrics: what a count costs the line that makes it (a kept counter, and a
// call's state change, which looks its series up), and what a scrape costs
// the endpoint's thread for a large system (one series per line and type).
#include <benchmark/benchmark.h>

#include <string>

#include "base/metrics.h"
#include "lines/hvcall.h"
#include "lines/line_metrics.h"

namespace {

using hv::MetricCounter;
using hv::MetricRegistry;

void BM_CounterInc(benchmark::State& state) {
  static MetricCounter& c = hv::TheMetrics().Counter("bench_inc_total", "Bench.");
  for (auto _ : state) c.Inc();
  benchmark::DoNotOptimize(c.Value());
}
BENCHMARK(BM_CounterInc)->Threads(1)->Threads(2);

// One call: connect and hang up (two state changes, each finding its series).
void BM_CallStateChanges(benchmark::State& state) {
  hv::TagHvCall call;
  for (auto _ : state) {
    call.state.store(hv::kCallConnected);
    call.state.store(hv::kCallDisconnected);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallStateChanges);

// A scrape of `n` series of a gauge family (a jitter per SIP line) plus the
// counters of a few line types.
void BM_Render(benchmark::State& state) {
  MetricRegistry r;
  const int n = int(state.range(0));
  for (int i = 0; i < n; ++i) r.Gauge("bench_jitter_seconds", "Jitter.", {{"line", std::to_string(i)}}).Set(0.02);
  for (const char* t : {"VIR", "A_EX", "DIG", "SIP"}) {
    r.Counter("bench_calls_total", "Calls.", {{"type", t}}).Add(12345);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = r.Render();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_Render)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
