// The interpreter's run loop: what one operation costs beyond its own work.
//
// Each case compiles a small script on a line without hardware (as "hvtel
// run" does) and runs its main flow: a while loop of n rounds of cheap
// integer and float operations, then return. n is set from here (the script
// only creates it), so the same compiled instance runs many times.
//
// Cases: the loop with the status records installed (the statement hand-over
// of every operation), without them, with the script timers family present,
// with OnDisconn()/OnSysQuit() handlers (the hang-up check of every
// operation), watched by the debugger (a page open, the line running free),
// and a script function call round trip.
//
// Counters: items_per_second is operations per second, braces not counted
// (function calls per second for the call case, with "ops/round" operations
// in each); "allocs/op"
// is heap allocations per operation of the loop, measured as the difference
// between a run of n rounds and a run of none, so the fixed cost of starting
// a run is left out.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "base/status.h"
#include "host/debug_engine.h"
#include "host/register_builtins.h"
#include "host/script_runner.h"
#include "script/builtin_registry.h"
#include "script/run_hooks.h"
#include "script/source_cache.h"
#include "script/telbasic.h"
#include "support/temp_dir.h"

// Every benchmark reports heap allocations per operation ("allocs").
#include "support/alloc_count.h"

namespace hv {
namespace {

constexpr int kRounds = 20000;  // loop rounds of one timed run

// Integer and float work, no text: nothing here should allocate.
const char kLoop[] =
    "if (0)\n"
    "  n = 0;\n"
    "i = 0;\n"
    "x = 0;\n"
    "f = 0.5;\n"
    "while (i < n)\n"
    "{\n"
    "  x = x * 3 % 7 + i;\n"
    "  f = f + 0.25;\n"
    "  i = i + 1;\n"
    "}\n"
    "return(0);\n";

const char kHandlers[] =
    "OnDisconn();\n"
    "return(1);\n"
    "OnSysQuit();\n"
    "return(2);\n";

// A timer that never fires during the run: the family is present and polled.
const char kTimerHead[] =
    "function tick()\n"
    "{\n"
    "  return(0);\n"
    "}\n"
    "StartTimer(tick, 3600);\n";

const char kCalls[] =
    "function add(a, b)\n"
    "{\n"
    "  return(a + b);\n"
    "}\n"
    "if (0)\n"
    "  n = 0;\n"
    "i = 0;\n"
    "s = 0;\n"
    "while (i < n)\n"
    "{\n"
    "  s = add(s, 3);\n"
    "  i = i + 1;\n"
    "}\n"
    "return(0);\n";

// Counts the operations the interpreter runs (main flow and functions), braces
// left out: they do no work of their own, and the loop may pass them without
// a round of its own.
class OpCounter final : public DebuggerView {
 public:
  explicit OpCounter(const TagTelBasic& main) : main_(main) {}
  void ShowMainPosition(TagTelBasic&, int index) override { Count(main_, index); }
  void ShowFunctionPosition(TagTelBasic& f, int index) override { Count(f, index); }
  void RefreshVariables(TagTelBasic&) override {}
  void CurrentFunctionChanged(TagTelBasic&, const TagTelBasic*) override {}
  bool HasPage(int) override { return false; }
  long ops = 0;

 private:
  void Count(const TagTelBasic& body, int index) {
    const TagOper* op = index >= 0 ? body.opers.get(size_t(index)) : nullptr;
    if (!op || (op->kind != '{' && op->kind != '}')) ++ops;
  }
  const TagTelBasic& main_;
};

// The status records of one line, installed for the life of the object
// (made after the script, so that they go before its statement texts).
class StatusModel {
 public:
  StatusModel() : monitor_(1) { InstallLineStatus(&monitor_); }
  ~StatusModel() {
    InstallLineStatus(nullptr);
    monitor_.ForgetRunInfo(0);
  }
  StatusModel(const StatusModel&) = delete;
  StatusModel& operator=(const StatusModel&) = delete;

 private:
  TagMonitor monitor_;
};

// One compiled script and the measured runs of it.
class LoopScript {
 public:
  explicit LoopScript(const std::string& text) {
    RegisterAllBuiltins();
    TheScriptCache().ClearCache();
    std::ofstream("loop.hvs", std::ios::binary | std::ios::trunc) << text;
    ok_ = runner_.Compile("loop.hvs") == 0 && runner_.script()->ResolveName("n") != nullptr;
  }
  bool ok() const { return ok_; }
  TagTelBasic& script() { return *runner_.script(); }

  int Run(int rounds) {
    script().ResolveName("n")->SetInt(rounds);
    return runner_.Run();
  }
  // Operations of one run of `rounds` rounds.
  long Operations(int rounds) {
    OpCounter counter(script());
    InstallDebugger(&counter);
    script().SetDebugged(true);
    Run(rounds);
    script().SetDebugged(false);
    InstallDebugger(nullptr);
    return counter.ops;
  }
  // Heap allocations of one run of `rounds` rounds.
  long Allocations(int rounds) {
    Run(rounds);  // a first run may size what later runs reuse
    const long before = gAllocs.load();
    Run(rounds);
    return gAllocs.load() - before;
  }

 private:
  ScriptRunner runner_{0};
  bool ok_ = false;
};

// Times runs of kRounds rounds. An item is one operation, or one loop round
// (a function call round trip) when perRound is set.
void TimeRuns(benchmark::State& state, LoopScript& script, bool perRound) {
  const long fixedOps = script.Operations(0);
  const long ops = script.Operations(kRounds);
  const long loopOps = ops - fixedOps;
  const long allocs = script.Allocations(kRounds) - script.Allocations(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(script.Run(kRounds));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (perRound ? kRounds : ops));
  state.counters["ops/run"] = double(ops);
  state.counters["ops/round"] = double(loopOps) / kRounds;
  state.counters["allocs/op"] = double(allocs) / double(loopOps);
}

void RunLoopCase(benchmark::State& state, const std::string& text, bool withStatus) {
  hv::testing::TempDir scratch;
  LoopScript script(text);
  if (!script.ok()) {
    state.SkipWithError("the script does not compile");
    return;
  }
  std::unique_ptr<StatusModel> status;
  if (withStatus) status = std::make_unique<StatusModel>();
  TimeRuns(state, script, false);
}

void BM_LoopStatusHandOver(benchmark::State& state) { RunLoopCase(state, kLoop, true); }
BENCHMARK(BM_LoopStatusHandOver)->Unit(benchmark::kMillisecond);

void BM_LoopNoStatus(benchmark::State& state) { RunLoopCase(state, kLoop, false); }
BENCHMARK(BM_LoopNoStatus)->Unit(benchmark::kMillisecond);

void BM_LoopTimerFamily(benchmark::State& state) {
  hv::testing::TempDir scratch;
  LoopScript script(std::string(kTimerHead) + kLoop);
  if (!script.ok()) {
    state.SkipWithError("the script does not compile");
    return;
  }
  StatusModel status;
  script.Run(0);
  if (!script.script().FindFamily(LineFamily::kTimers)) {
    state.SkipWithError("no script timer family yet");
    return;
  }
  TimeRuns(state, script, false);
}
BENCHMARK(BM_LoopTimerFamily)->Unit(benchmark::kMillisecond);

void BM_LoopHandlers(benchmark::State& state) { RunLoopCase(state, std::string(kLoop) + kHandlers, true); }
BENCHMARK(BM_LoopHandlers)->Unit(benchmark::kMillisecond);

// A line the debugger watches while it runs free (a page open, auto refresh,
// no breakpoint): every position goes to the engine, which a view takes now
// and then. Compare with BM_LoopStatusHandOver (the same loop unwatched).
void BM_LoopWatchedByDebugger(benchmark::State& state) {
  hv::testing::TempDir scratch;
  LoopScript script(kLoop);
  if (!script.ok()) {
    state.SkipWithError("the script does not compile");
    return;
  }
  StatusModel status;
  const long ops = script.Operations(kRounds);
  DebugEngine engine(1);
  InstallDebugger(&engine);
  std::string error;
  // The runner owns the script; the session only looks at it.
  std::shared_ptr<DebugSession> session =
      engine.Open(0, std::shared_ptr<TagTelBasic>(std::shared_ptr<void>(), &script.script()), &error);
  if (!session) {
    InstallDebugger(nullptr);
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(script.Run(kRounds));
    benchmark::DoNotOptimize(session->TakeMoved());
  }
  session->Close();
  InstallDebugger(nullptr);
  state.SetItemsProcessed(int64_t(state.iterations()) * ops);
  state.counters["ops/run"] = double(ops);
}
BENCHMARK(BM_LoopWatchedByDebugger)->Unit(benchmark::kMillisecond);

// One item is one call round trip: the call, the function's return, and the
// loop's own operations around it ("ops/round").
void BM_FunctionCall(benchmark::State& state) {
  hv::testing::TempDir scratch;
  LoopScript script(kCalls);
  if (!script.ok()) {
    state.SkipWithError("the script does not compile");
    return;
  }
  StatusModel status;
  TimeRuns(state, script, true);
}
BENCHMARK(BM_FunctionCall)->Unit(benchmark::kMillisecond);

// Heap kept per entry of a dense integer-keyed map (integer key, integer
// value), filled by the script as scripts fill them: bytes in use after the
// fill less bytes in use before, over the entries. One item is one entry.
const char kMapFill[] =
    "if (0)\n"
    "  n = 0;\n"
    "i = 0;\n"
    "while (i < n)\n"
    "{\n"
    "  m[i] = i;\n"
    "  i = i + 1;\n"
    "}\n"
    "return(0);\n";

// Samples the heap in use when the main flow reaches its return, while the
// run's variables still hold what the run made.
class HeapAtReturn final : public DebuggerView {
 public:
  explicit HeapAtReturn(const TagTelBasic& main) : main_(main) {}
  void ShowMainPosition(TagTelBasic&, int index) override {
    const TagOper* op = index >= 0 ? main_.opers.get(size_t(index)) : nullptr;
    if (op && op->kind == opkind::kReturn) {
      const struct mallinfo2 mi = mallinfo2();
      bytes = mi.uordblks + mi.hblkhd;  // small blocks and mapped ones
    }
  }
  void ShowFunctionPosition(TagTelBasic&, int) override {}
  void RefreshVariables(TagTelBasic&) override {}
  void CurrentFunctionChanged(TagTelBasic&, const TagTelBasic*) override {}
  bool HasPage(int) override { return false; }
  size_t bytes = 0;

 private:
  const TagTelBasic& main_;
};

void BM_MapEntryMemory(benchmark::State& state) {
  constexpr int kEntries = 1000000;
  hv::testing::TempDir scratch;
  double perEntry = 0;
  for (auto _ : state) {
    LoopScript script(kMapFill);
    if (!script.ok()) {
      state.SkipWithError("the script does not compile");
      return;
    }
    HeapAtReturn heap(script.script());
    script.Run(0);
    InstallDebugger(&heap);
    script.script().SetDebugged(true);  // positions come for a watched line only
    script.Run(0);
    const size_t before = heap.bytes;
    script.Run(kEntries);
    script.script().SetDebugged(false);
    InstallDebugger(nullptr);
    perEntry = (double(heap.bytes) - double(before)) / kEntries;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEntries);
  state.counters["bytes/entry"] = perEntry;
}
BENCHMARK(BM_MapEntryMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace hv
