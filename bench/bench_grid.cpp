// The refresh tick of the line grid with 1,000 lines of which 100 change per
// tick: the writers (line threads in the running system), the copy of the
// changed visible cells into the grid, and the repaint that follows. The
// copy runs on the window thread, so its cost per tick is what the operator
// feels.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <memory>
#include <string>

#include "base/status.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "host/gui/gui_app.h"
#include "host/gui/line_grid.h"
#include "host/gui/main_window.h"

namespace {

constexpr int kLines = 1000;
constexpr int kChangedPerTick = 100;

std::array<QString, hv::kGridGroupColumns> Headings() {
  return {"Line", "Script File", "Status", "Keys", "Run Info", "Caller", "Last", "Count"};
}

// 1,000 lines shown in a grid of the given size; every record filled once
// and copied, as after start-up.
struct Grid {
  Grid(int groups, QSize size) : monitor(kLines) {
    hv::InstallLineStatus(&monitor);
    for (int n = 0; n < kLines; ++n) {
      monitor.SetLineText(n, hv::kColLine, hv::StrFormat("%d : VirtualLine%d#", n, n));
      monitor.SetLineScript(n, "ivr_menu.hvs");
      monitor.SetLineStatus(n, HV_GBK("运行"));
      monitor.SetLineText(n, hv::kColRunInfo, "PcGetKeys(first, 1, 0);");
    }
    grid.resize(size);
    grid.Layout(kLines, groups, Headings());
    grid.show();
    QApplication::processEvents();
    while (!grid.Refresh(monitor, 1 << 30)) {
    }
    // Everything off screen is copied too, so that only new changes remain.
    for (int n = 0; n < kLines; ++n) grid.Model().CopyLine(monitor, n);
  }
  ~Grid() { hv::InstallLineStatus(nullptr); }

  // One tick's changes: 100 lines spread over the grid take a connected
  // status with talk time and a new user text (three cells each, the status
  // one in Chinese).
  void Change(int64_t tick) {
    for (int k = 0; k < kChangedPerTick; ++k) {
      const int line = int((k * (kLines / kChangedPerTick) + tick) % kLines);
      monitor.SetLineStatus(line, hv::StrFormat(HV_GBK("连通 %d:%02d").c_str(), int(tick / 60 % 60), int(tick % 60)));
      monitor.SetLineText(line, hv::kColUser1 + 1, hv::StrFormat("menu %lld", static_cast<long long>(tick)));
      monitor.SetLineText(line, hv::kColKeys, "12#");
    }
  }

  hv::TagMonitor monitor;
  hv::LineGrid grid;
};

// The whole tick: writers, colours and the copy, in a window of the
// designed size (about 28 rows on screen).
void BM_TickWindow(benchmark::State& state) {
  Grid g(int(state.range(0)), QSize(1031, 515));
  int64_t tick = 0;
  const int64_t before = g.grid.Model().CellsCopied();
  for (auto _ : state) {
    g.Change(++tick);
    g.grid.Refresh(g.monitor, hv::kCellsPerPass);
  }
  state.counters["cells/tick"] = double(g.grid.Model().CellsCopied() - before) / double(state.iterations());
}
BENCHMARK(BM_TickWindow)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// The copy alone when every line is on screen (a very tall window): all 300
// changed cells of the tick are copied.
void BM_CopyAllVisible(benchmark::State& state) {
  Grid g(1, QSize(1031, 20 * kLines + 100));
  int64_t tick = 0;
  const int64_t before = g.grid.Model().CellsCopied();
  for (auto _ : state) {
    state.PauseTiming();
    g.Change(++tick);
    state.ResumeTiming();
    g.grid.Refresh(g.monitor, hv::kCellsPerPass);
  }
  state.counters["cells/tick"] = double(g.grid.Model().CellsCopied() - before) / double(state.iterations());
}
BENCHMARK(BM_CopyAllVisible)->Unit(benchmark::kMicrosecond);

// The tick followed by the repaint of the grid's window (what the window
// thread spends per tick in all).
void BM_TickAndPaint(benchmark::State& state) {
  Grid g(int(state.range(0)), QSize(1031, 515));
  int64_t tick = 0;
  for (auto _ : state) {
    g.Change(++tick);
    g.grid.Refresh(g.monitor, hv::kCellsPerPass);
    g.grid.viewport()->repaint();
  }
}
BENCHMARK(BM_TickAndPaint)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// The worst burst: every cell of 1,000 lines changed and on screen (all
// records written again); one pass of at most kCellsPerPass cells.
void BM_BurstPass(benchmark::State& state) {
  Grid g(1, QSize(1031, 20 * kLines + 100));
  for (auto _ : state) {
    state.PauseTiming();
    for (int n = 0; n < kLines; ++n) g.monitor.RepaintLineColumns(n);
    state.ResumeTiming();
    g.grid.Refresh(g.monitor, hv::kCellsPerPass);
  }
}
BENCHMARK(BM_BurstPass)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qargc = 1;
  char name[] = "bench_grid";
  char* qargv[] = {name, nullptr};
  std::unique_ptr<QApplication> app = hv::MakeApplication(qargc, qargv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
