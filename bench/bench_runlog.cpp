// WriteRunLog from many line threads at once, in the deferred setting (lines
// wait for the refresh tick, or for the writing thread's 40 slots to fill) and
// in the immediate setting (every line goes to the file at once).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/runlog.h"
#include "support/temp_dir.h"

namespace {

std::unique_ptr<hv::testing::TempDir> g_dir;
std::atomic<bool> g_ticking{false};
std::thread g_ticker;

void StartLog(bool immediate) {
  g_dir = std::make_unique<hv::testing::TempDir>(hv::testing::TempDir::kStay, "hvtel_bench_runlog");
  hv::SetRunLogLevel(1);
  // The default limit, fixed-name mode: the file wraps as in service.
  hv::CreateRunLog(*g_dir / "msg_log.txt", 2100000, immediate, true);
  if (!immediate) {
    g_ticking = true;
    g_ticker = std::thread([] {  // the window's refresh tick (DISP_DELAY 500 ms)
      while (g_ticking.load()) {
        hv::FlushRunLog();
        for (int i = 0; i < 50 && g_ticking.load(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
  }
}

void StopLog() {
  if (g_ticking.exchange(false)) g_ticker.join();
  hv::DestroyRunLog();
  hv::SetRunLogLevel(0);
  g_dir.reset();
}

void SetupDeferred(const benchmark::State&) { StartLog(false); }
void SetupImmediate(const benchmark::State&) { StartLog(true); }
void Teardown(const benchmark::State&) { StopLog(); }

void BM_WriteRunLog(benchmark::State& state) {
  const std::string text =
      "12: TagPlay(\"welcome.vox\") ret=0, keys=\"1234#\", time=" + std::to_string(state.thread_index());
  for (auto _ : state) hv::WriteRunLog(text);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRunLog)
    ->Name("WriteRunLog/deferred")
    ->Setup(SetupDeferred)
    ->Teardown(Teardown)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_WriteRunLog)
    ->Name("WriteRunLog/immediate")
    ->Setup(SetupImmediate)
    ->Teardown(Teardown)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void BM_WriteRunLogF(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) hv::WriteRunLogF("%d: new TagTelBasic(%s) OK. ret=%d", i++, "ivr.hvs", 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRunLogF)
    ->Name("WriteRunLogF/deferred")
    ->Setup(SetupDeferred)
    ->Teardown(Teardown)
    ->Threads(8)
    ->UseRealTime();

// Level 0: the conditional class costs a level check.
void BM_WriteRunLogLevel0(benchmark::State& state) {
  for (auto _ : state) hv::WriteRunLog("not written");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteRunLogLevel0)->Threads(8)->UseRealTime();

}  // namespace
