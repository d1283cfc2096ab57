// What lines pay to cooperate: a message's send and receive round trip, and a
// shared-memory increment, with 1, 8 and 64 threads at once.
//
// Cases:
//   SendRecvSharedQueue   every thread sends to one queue and takes from it
//                         (a global queue many lines serve)
//   SendRecvOwnQueue      each thread its own queue (a line's mailbox)
//   IncShareMemOneKey     every thread increments one counter
//   IncShareMemOwnKey     each thread its own key in the one global table
//   ScriptSendRecv        the same round trip through the built-ins, as a
//                         script loop on one line runs it (SendMsg, RecvMsg)
//   ScriptIncShareMem     IncShareMem in a script loop
//
// items_per_second counts round trips (increments) of all threads together.
// The message carries a text type and three fields (a number, a short text, a
// number), as an operator's "caller waiting" message does.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "host/script_runner.h"
#include "script/source_cache.h"
#include "services/line_queues.h"
#include "services/line_services.h"
#include "services/share_mem.h"
#include "support/temp_dir.h"

namespace hv {
namespace {

void Compose(TagMsgFields& m, int n) {
  m.type.SetString("caller");
  m.fields[0].SetInt(n);
  m.fields[1].SetString("5550101");
  m.fields[2].SetInt(3);
  m.SetFieldCount(3);
}

// Send and receive on `queue` until the state says stop.
void RoundTrips(benchmark::State& st, TagMsgList& queue) {
  TagMsgFields out, m;
  Compose(m, st.thread_index());
  for (auto _ : st) {
    queue.AddMsg(m);
    benchmark::DoNotOptimize(queue.TakeFirst(out));
  }
  st.SetItemsProcessed(st.iterations());
}

void BM_SendRecvSharedQueue(benchmark::State& st) {
  static TagMsgList queue;
  RoundTrips(st, queue);
}
BENCHMARK(BM_SendRecvSharedQueue)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

void BM_SendRecvOwnQueue(benchmark::State& st) {
  static std::array<TagMsgList, 64> queues;
  RoundTrips(st, queues[size_t(st.thread_index())]);
}
BENCHMARK(BM_SendRecvOwnQueue)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

void BM_IncShareMemOneKey(benchmark::State& st) {
  TagVar key, step, out;
  key.SetString("calls");
  step.SetInt(1);
  if (st.thread_index() == 0) GlobalShareMem().Set(key, step);
  for (auto _ : st) benchmark::DoNotOptimize(GlobalShareMem().Add(key, step, out));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_IncShareMemOneKey)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

void BM_IncShareMemOwnKey(benchmark::State& st) {
  TagVar key, step, out;
  key.SetInt(1000 + st.thread_index());
  step.SetInt(1);
  GlobalShareMem().Set(key, step);
  for (auto _ : st) benchmark::DoNotOptimize(GlobalShareMem().Add(key, step, out));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_IncShareMemOwnKey)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

// A script loop of `rounds` rounds of `body` on line 0, run again and again.
void RunScriptLoop(benchmark::State& st, const std::string& body) {
  constexpr int kRounds = 20000;
  testing::TempDir dir;
  TheScriptCache().ClearCache();
  const std::string script =
      "s = 0;\nt = 0;\nf0 = 0;\nn = 0;\nok = 0;\nv = 0;\nSetShareMem(-1, \"calls\", 0);\n"
      "SetMsgField(0, 1);\nSetMsgField(1, \"5550101\");\nSetMsgField(2, 3);\n"
      "for (i = 0; i < " +
      std::to_string(kRounds) + "; i++)\n{\n" + body + "}\nreturn(0);\n";
  testing::WriteFile("loop.hvs", script);
  ScriptRunner runner(0);
  if (runner.Compile("loop.hvs") != 0) {
    st.SkipWithError("the loop does not compile");
    return;
  }
  for (auto _ : st) runner.Run();
  st.SetItemsProcessed(st.iterations() * kRounds);
  ClearProcessTables();
}

void BM_ScriptSendRecv(benchmark::State& st) {
  RunScriptLoop(st, "  SendMsg(-1, 1, \"caller\", 3);\n  RecvMsg(-1, 1, s, t, f0, n, ok);\n");
}
BENCHMARK(BM_ScriptSendRecv);

void BM_ScriptIncShareMem(benchmark::State& st) { RunScriptLoop(st, "  IncShareMem(-1, \"calls\", 1, v);\n"); }
BENCHMARK(BM_ScriptIncShareMem);

}  // namespace
}  // namespace hv
