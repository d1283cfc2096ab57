// Waits of a line's thread (PcGetKeys, a play, a recording) and of the
// sound-card player do not poll: what they wait for wakes them. Every case
// gives the wait a long time-out of its own, so a wake-up that never comes
// shows as a wrong result instead of a hang; the guards on how long a wait
// took are only "returns at all within a few seconds".
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/keys_cell.h"
#include "base/status.h"
#include "base/wake_event.h"
#include "host/script_runner.h"
#include "line_test_support.h"
#include "lines/hvcall.h"
#include "lines/sound_device.h"
#include "lines/sound_pacer.h"
#include "lines/vircall.h"
#include "lines/wave_play.h"
#include "lines/wave_record.h"
#include "script/source_cache.h"
#include "script_run_support.h"
#include "voice_test_support.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
using testing::LineTest;
using testing::WaitFor;
using voicetest::Tone;
using voicetest::WriteWave;

constexpr auto kGuard = 5s;

// Runs act; true when body (running on a thread) then returns within kGuard.
bool EndsAfter(std::future<void>& body, const std::function<void()>& act) {
  act();
  return body.wait_for(kGuard) == std::future_status::ready;
}

class LineWaits : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    Records(2);
  }
  // A 30-second prompt on the null device (it plays in real time).
  std::string LongPrompt() {
    WriteWave("long.wav", SampleCoding::kALaw, Tone(30 * 8000, 440, 6000));
    return "long.wav";
  }
  // Writes the script file "t.hvs" (the script cache forgets the last one).
  void Script(const char* text) {
    WriteFile("t.hvs", text);
    TheScriptCache().ClearCache();
  }
  // Text of a script column (DispInfo(0..2, ...) of line 0).
  std::string Column(int c) { return monitor_->CellText(0, kColUser1 + c); }
};

// A script on virtual line 0 that shows "waiting" and then waits for one key
// for 30 s; what PcGetKeys returned goes to the second script column.
constexpr char kWaitForKey[] =
    "k = \"\";\n"
    "WaitRing(1);\n"
    "DispInfo(0, \"waiting\");\n"
    "n = PcGetKeys(k, 1, 30);\n"
    "DispInfo(1, n);\n"
    "DispInfo(2, k);\n"
    "return(0);\n";

TEST_F(LineWaits, PcGetKeysWakesForKeysHangUpAbortAndStop) {
  struct Case {
    const char* what;
    std::function<void(ScriptRunner&)> act;
    const char* returned;  // second column: PcGetKeys' result ("" when the run stopped first)
    const char* keys;
  } cases[] = {
      {"typed keys", [](ScriptRunner&) { TypeKeys(0, "7"); }, "1", "7"},
      {"hang-up", [](ScriptRunner& r) { r.call().Hangup(); }, "-2", ""},
      {"abort flag", [](ScriptRunner& r) { r.call().abortFlag.store(1); }, "-2", ""},
      {"stop request", [](ScriptRunner& r) { r.script()->RequestStop(); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records(2);
    Script(kWaitForKey);
    ScriptRunner runner(std::make_unique<TagVirCall>(0, "v"));
    ASSERT_EQ(runner.Compile("t.hvs"), 0) << ReadFile("errmsg0.txt");
    std::future<void> run = std::async(std::launch::async, [&] { runner.Run(); });
    ASSERT_TRUE(WaitFor([&] { return Column(0) == "waiting"; }));
    EXPECT_TRUE(EndsAfter(run, [&] { c.act(runner); }));
    run.get();
    EXPECT_EQ(Column(1), c.returned);
    EXPECT_EQ(Column(2), c.keys);
  }
}

TEST_F(LineWaits, AMaximumTalkTimeEndsAWaitThatNothingElseWakes) {
  ScaledClock fast(1000);  // a second of script time is a millisecond
  ScopedClock use(fast);
  Script(
      "k = \"\";\n"
      "WaitRing(1);\n"
      "SetMaxTalkTime(60);\n"
      "n = PcGetKeys(k, 1, 3600);\n"
      "DispInfo(1, n);\n"
      "return(0);\n");
  ScriptRunner runner(std::make_unique<TagVirCall>(0, "v"));
  ASSERT_EQ(runner.Compile("t.hvs"), 0) << ReadFile("errmsg0.txt");
  const int64_t start = TickMs();
  runner.Run();
  EXPECT_LT(TickMs() - start, 3'000'000);  // hung up after 60 s, long before the time-out
  EXPECT_EQ(Column(1), "-2");
  EXPECT_EQ(runner.call().state.load(), kCallDisconnected);
}

TEST_F(LineWaits, APlayThatBreaksOnKeysEndsAtATypedKeyAndAnyPlayAtTheAbortFlag) {
  const std::string prompt = LongPrompt();
  struct Case {
    const char* what;
    bool breakOnKey;
    std::function<void(TagVirCall&)> act;
  } cases[] = {
      {"typed key", true, [](TagVirCall&) { TypeKeys(0, "5"); }},
      {"abort flag", false, [](TagVirCall& c) { c.abortFlag.store(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Records(2);
    TagVirCall call(0, "v");
    std::future<void> play = std::async(std::launch::async, [&] { call.PlayFile(prompt, c.breakOnKey, false); });
    std::this_thread::sleep_for(50ms);  // (an event before the wait is seen as well)
    EXPECT_TRUE(EndsAfter(play, [&] { c.act(call); }));
    play.get();
    call.StopPlay();
  }
}

TEST_F(LineWaits, ARecordingThatBreaksOnKeysEndsAtATypedKey) {
  TagVirCall call(0, "v");
  std::future<int> rec = std::async(std::launch::async, [&] { return call.Record("r.wav", 30, true); });
  std::this_thread::sleep_for(50ms);
  TypeKeys(0, "9");
  ASSERT_EQ(rec.wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(rec.get(), 0);
  EXPECT_EQ(ReadFile("r.wav").substr(8, 4), "WAVE");
}

// On a clock that never moves a paced write or read would sleep for ever:
// stopping the player or the recorder must interrupt it.
TEST(PacedStreams, AStopInterruptsThemAtOnce) {
  ManualClock frozen(0);
  ScopedClock use(frozen);
  voicetest::ScratchDir dir;
  WriteWave(dir / "p.wav", SampleCoding::kPcm16, Tone(10 * 8000, 440, 6000));
  auto null = MakeNullSoundDevice();

  WakeEvent finished;
  TagWavePlay player(null.get());
  player.SetFinishEvent(&finished);
  const WakeEvent::Ticket ticket = finished.Take();
  ASSERT_EQ(player.Open(dir / "p.wav"), 0);
  TagWaveRecord recorder(null.get());
  ASSERT_EQ(recorder.Open(dir / "r.wav"), 0);
  ASSERT_EQ(recorder.Start(), 0);

  std::future<void> stop = std::async(std::launch::async, [&] {
    player.Stop();
    recorder.Stop();
  });
  const bool stopped = stop.wait_for(kGuard) == std::future_status::ready;
  if (!stopped) frozen.Advance(3'600'000);  // let them end so that the test can end
  stop.get();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(player.IsFinished());
  EXPECT_NE(finished.Take(), ticket);  // the end was announced
  EXPECT_TRUE(recorder.IsStopped());
  EXPECT_EQ(recorder.BytesRecorded(), 0u);  // no time passed: nothing was captured
}

TEST(PacedStreams, AnInterruptedCaptureHandsOutOnlyWhatTimeHasBrought) {
  ManualClock clock(0, /*auto_advance=*/true);
  ScopedClock use(clock);
  RatePacer pacer;
  EXPECT_EQ(pacer.Captured(400), 400u);  // 50 ms, slept
  pacer.Interrupt();
  EXPECT_EQ(pacer.Captured(2000), 0u);  // no further time has passed
  clock.Advance(100);
  EXPECT_EQ(pacer.Captured(2000), 800u);  // 100 ms of samples
  pacer.Reset();
  EXPECT_EQ(pacer.Captured(400), 400u);
}

}  // namespace
}  // namespace hv
