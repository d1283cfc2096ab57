// The simulated boards: the cost of the device poll every board line makes
// between its sleeps (nothing waiting, and with a ring timer per line), and
// of one play with its end event.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/strfmt.h"
#include "lines/board/sim_boards.h"

namespace hv::board {
namespace {

// 240 digital time slots with their voice channels and 16 analogue trunks.
std::unique_ptr<SimBoards> Boards() {
  Topology t;
  std::string error;
  std::string text;
  for (int i = 0; i < 8; ++i) text += "voice channels=30\ndigital slots=30\n";
  text += "analog channels=16\nring_ms 1000000\n";
  ParseTopology(text, &t, &error);
  return std::make_unique<SimBoards>(t);
}

void BM_IdlePoll(benchmark::State& state) {
  auto sim = Boards();
  sim->SetTracing(false);
  const std::vector<int> handles = {sim->Open(Family::kVoice, "dxxxB9C1"), sim->Open(Family::kVoice, "dxxxB1C1"),
                                    sim->Open(Family::kDigital, "dtiB2T1")};
  // Every analogue trunk rings: the runtime holds that many timers.
  for (int c = 1; c <= state.range(0); ++c) sim->Ring(StrFormat("dxxxB9C%d", c), "", "");
  Event ev;
  for (auto _ : state) benchmark::DoNotOptimize(sim->WaitEvent(handles, 0, &ev));
}
BENCHMARK(BM_IdlePoll)->Arg(0)->Arg(16);

// A play cut short by a stop: start, stop, and the event that reports it.
void BM_PlayStopAndItsEvent(benchmark::State& state) {
  auto sim = Boards();
  sim->SetTracing(false);
  const int h = sim->Open(Family::kVoice, "dxxxB1C1");
  const int handles[] = {h};
  auto prompt = std::make_shared<const std::string>(size_t(state.range(0)), 'p');
  Event ev;
  for (auto _ : state) {
    sim->Play(h, IoSource::Memory(prompt), 0xC000, Terminations{});
    sim->Stop(h);
    sim->WaitEvent(handles, 0, &ev);
  }
}
BENCHMARK(BM_PlayStopAndItsEvent)->Arg(160)->Arg(8000);

}  // namespace
}  // namespace hv::board
