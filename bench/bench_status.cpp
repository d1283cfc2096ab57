// Status records and monitor frames: SetRunInfo runs before every statement of
// every line, so it must cost a few nanoseconds and allocate nothing; a frame
// for a large display must stay cheap for the serving thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "host/monitor_conn.h"

namespace {

std::atomic<long> g_allocs{0};

}  // namespace

// Counting replacement of the global allocator (malloc underneath, so the
// matching deletes free with free()).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

std::vector<std::string> Statements(int n) {
  std::vector<std::string> s;
  for (int i = 0; i < n; ++i)
    s.push_back("Play(\"prompt" + std::to_string(i) + ".wav\") // prompt " + std::to_string(i));
  return s;
}

// SetRunInfo as the interpreter calls it: through the process-wide pointer,
// a different statement each time. Threads run lines of their own.
void BM_SetRunInfo(benchmark::State& st) {
  static hv::TagMonitor mon(64);
  static const std::vector<std::string> stmts = Statements(64);
  if (st.thread_index() == 0) hv::InstallLineStatus(&mon);
  const int line = st.thread_index();
  size_t i = 0;
  long allocs = g_allocs.load();
  for (auto _ : st) {
    if (hv::TagMonitor* m = hv::TheLineStatus()) m->SetRunInfo(line, &stmts[i++ & 63]);
  }
  st.counters["allocs/op"] = benchmark::Counter(double(g_allocs.load() - allocs) / double(st.iterations()));
}
BENCHMARK(BM_SetRunInfo)->Threads(1)->Threads(2);

// The same with IS_DISP_SENTE = 0 (nothing stored).
void BM_SetRunInfoOff(benchmark::State& st) {
  hv::TagMonitor mon(1);
  mon.SetDispSente(0);
  const std::vector<std::string> stmts = Statements(64);
  size_t i = 0;
  for (auto _ : st) mon.SetRunInfo(0, &stmts[i++ & 63]);
}
BENCHMARK(BM_SetRunInfoOff);

// A text write with the hook in place (keys, DispInfo, status).
void BM_SetLineText(benchmark::State& st) {
  struct NullHook : hv::CellChangeHook {
    void CellChanged(int, int, int, int) override {}
  } hook;
  hv::TagMonitor mon(1);
  mon.SetChangeHook(&hook);
  const std::string text = "caller 13800000000";
  for (auto _ : st) mon.SetLineText(0, 5, text);
  mon.SetChangeHook(nullptr);
}
BENCHMARK(BM_SetLineText);

// One client's connection fed by the records, as the server's hook feeds it.
struct OneClient : hv::CellChangeHook {
  hv::TagRemoteConn* conn = nullptr;
  std::mutex mu;
  void CellChanged(int line, int column, int font, int background) override {
    std::lock_guard lock(mu);
    conn->MarkCell(line, column, font, background);
  }
};

constexpr int kLines = 1000;

void Fill(hv::TagMonitor& mon) {
  for (int l = 0; l < kLines; ++l) {
    mon.SetLineText(l, 0, std::to_string(l) + " : VIR" + std::to_string(l));
    mon.SetLineText(l, 1, "ivr.hvs");
    mon.SetLineStatus(l, HV_GBK("运行"));
    mon.SetLineText(l, 5, "caller 13800000000");
  }
}

// The whole display of 1,000 lines (8,000 cells), which takes several
// capped frames: the cost of a client's first look.
void BM_FrameFullDisplay1000(benchmark::State& st) {
  hv::TagMonitor mon(kLines);
  Fill(mon);
  std::string frame;
  size_t bytes = 0, frames = 0;
  for (auto _ : st) {
    hv::TagRemoteConn conn(kLines, -1, &mon, "bench");
    do {
      conn.BuildFrame(frame, "Lines: 1000");
      bytes += frame.size();
      ++frames;
    } while (frame.size() > 6 + 5 + 12);
  }
  st.counters["frames/op"] = double(frames) / double(st.iterations());
  st.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_FrameFullDisplay1000)->Unit(benchmark::kMicrosecond);

// Steady state of a polling client on 1,000 busy lines: every line ran a new
// statement since the last poll; the frame syncs the run-info column of every
// line and carries the 1,000 changed cells.
void BM_FrameRunInfo1000(benchmark::State& st) {
  hv::TagMonitor mon(kLines);
  mon.SetDispSente(2);
  Fill(mon);
  OneClient client;
  hv::TagRemoteConn conn(kLines, -1, &mon, "bench");
  client.conn = &conn;
  mon.SetChangeHook(&client);
  std::string frame;
  do conn.BuildFrame(frame, "Lines: 1000");
  while (frame.size() > 6 + 5 + 12);
  const std::vector<std::string> stmts = Statements(2);
  size_t turn = 0;
  for (auto _ : st) {
    st.PauseTiming();
    ++turn;
    for (int l = 0; l < kLines; ++l) mon.SetRunInfo(l, &stmts[turn & 1]);
    st.ResumeTiming();
    mon.SyncAllRunInfo();
    conn.BuildFrame(frame, "Lines: 1000");
  }
  st.counters["frame bytes"] = double(frame.size());
  mon.SetChangeHook(nullptr);
}
BENCHMARK(BM_FrameRunInfo1000)->Unit(benchmark::kMicrosecond);

// A poll with nothing changed on 1,000 lines.
void BM_FrameNoChange1000(benchmark::State& st) {
  hv::TagMonitor mon(kLines);
  Fill(mon);
  hv::TagRemoteConn conn(kLines, -1, &mon, "bench");
  std::string frame;
  do conn.BuildFrame(frame, "Lines: 1000");
  while (frame.size() > 6 + 5 + 12);
  for (auto _ : st) {
    mon.SyncAllRunInfo();
    conn.BuildFrame(frame, "Lines: 1000");
  }
}
BENCHMARK(BM_FrameNoChange1000)->Unit(benchmark::kMicrosecond);

}  // namespace
