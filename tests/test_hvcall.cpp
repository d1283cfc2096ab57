// The line call object's own behaviour: maximum talk time, call parameters,
// signalling data, keys, the defaults of a line without a driver, the stepped
// sleep, and sound-card playback with the background loop play.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "base/runlog.h"
#include "lines/hvcall.h"
#include "lines/sound_device.h"
#include "lines/stepped_sleep.h"
#include "log_test_util.h"
#include "voice_test_support.h"

namespace hv {
namespace {

using hv::testing::TempDirTest;
using hv::voicetest::ScratchDir;
using hv::voicetest::Tone;
using hv::voicetest::WriteWave;

class CallLog : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SetRunLogLevel(1);
    CreateRunLog("msg_log.txt", 0, /*immediate=*/true, /*fixed_name=*/true);
  }
  std::string Log() { return ReadFile("msg_log.txt"); }
};

TEST_F(CallLog, MaxTalkTimeHangsUpAtTheFirstPollPastTheLimit) {
  ManualClock clock(1'700'000'000'000);
  ScopedClock use(clock);
  TagHvCall call;
  call.lineNo = 4;
  EXPECT_EQ(call.SetMaxTalkTime(30), 60);
  EXPECT_EQ(call.SetMaxTalkTime(0), 0);
  EXPECT_EQ(call.SetMaxTalkTime(-5), 0);

  call.state = kCallConnected;
  EXPECT_TRUE(call.CheckLine());  // the connection is noticed: connect time now
  EXPECT_EQ(call.connectTime.load(), 1'700'000'000);
  EXPECT_EQ(call.SetMaxTalkTime(60), 60);
  clock.Advance(60'000);
  EXPECT_TRUE(call.CheckLine());  // exactly the limit: still talking
  clock.Advance(1'000);
  EXPECT_FALSE(call.CheckLine());
  EXPECT_EQ(call.state.load(), kCallDisconnected);
  EXPECT_NE(Log().find("lcnt=4, Hangup On MaxTalkTime(60)."), std::string::npos) << Log();

  // Without a limit a long call goes on.
  TagHvCall other;
  other.state = kCallConnected;
  other.CheckLine();
  clock.Advance(10'000'000);
  EXPECT_TRUE(other.CheckLine());
}

TEST_F(CallLog, KeysBeyondTheBufferAreDroppedWithALogLine) {
  TagHvCall call;
  EXPECT_EQ(call.AddKeys("12"), 2);
  EXPECT_EQ(call.AddKeys(std::string(1100, '5')), 1021);
  EXPECT_EQ(call.keysLen, 1023);
  EXPECT_EQ(call.keys[1023], 0);
  EXPECT_EQ(call.HeldKeys().substr(0, 3), "125");
  EXPECT_NE(Log().find("keys buffer full: 79 key(s) dropped"), std::string::npos) << Log();
  EXPECT_EQ(call.AddKeys("9"), 0);
  call.ConsumeKeys(1020);
  EXPECT_EQ(call.HeldKeys(), "555");
  EXPECT_EQ(call.AddKeys("#"), 1);
  EXPECT_EQ(call.HeldKeys(), "555#");
  call.EmptyKeys();
  EXPECT_EQ(call.HeldKeys(), "");
}

TEST_F(CallLog, SignallingDataGoesOutAndComesInOnce) {
  TagHvCall call;
  EXPECT_EQ(call.SetSigRawData(std::string(301, 'x')), -2);
  EXPECT_EQ(call.SetSigRawData(std::string("\x01\x00\x02", 3)), 3);
  EXPECT_EQ(call.sigDataOutLen, 3);

  std::string got = "untouched";
  EXPECT_EQ(call.GetSigRawData(got), 0);
  EXPECT_EQ(got, "untouched");
  call.ReceiveSigRawData(std::string("ab\0c", 4));
  EXPECT_EQ(call.GetSigRawData(got), 4);
  EXPECT_EQ(got, std::string("ab\0c", 4));
  EXPECT_EQ(call.sigDataInLen, 0);
  EXPECT_NE(Log().find("GetSigRawData=4"), std::string::npos);
}

TEST(CallObject, SettingsOfTheScriptAreKept) {
  TagHvCall call;
  std::array<int, 9> first{1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::array<int, 9> second{9, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(call.SetTones(249, first), -1);
  EXPECT_EQ(call.SetTones(257, first), -1);
  EXPECT_EQ(call.SetTones(250, first), 0);
  EXPECT_EQ(call.SetTones(250, second), 0);
  ASSERT_EQ(call.tones.size(), 1u);
  EXPECT_EQ(call.tones[250].values, second);
  call.ClearTones();
  EXPECT_TRUE(call.tones.empty());

  call.SetVolume(80, 1);
  EXPECT_EQ(call.playVolume, 80);
  EXPECT_EQ(call.volume, 100);
  EXPECT_EQ(call.volume2, 100);
  call.SetVolume(70, 2);
  call.SetVolume(60, 0);
  EXPECT_EQ(call.volume2, 70);
  EXPECT_EQ(call.volume, 60);

  EXPECT_EQ(call.SetSigPara(1, 5), 0);
  EXPECT_EQ(call.SetSigPara(2, 6), 0);
  EXPECT_EQ(call.SetSigPara(3, 7), -1);
  EXPECT_EQ(call.sigPara1, 5);
  EXPECT_EQ(call.sigPara2, 6);
}

TEST(CallObject, ALineWithoutADriverAnswersWithTheDefaults) {
  TagHvCall call;
  EXPECT_EQ(call.state.load(), kCallNone);
  std::string caller = "x", callee = "y";
  EXPECT_EQ(call.IsRinging(caller, callee), 1);
  EXPECT_EQ(caller, "");
  EXPECT_EQ(callee, "");
  EXPECT_EQ(call.state.load(), kCallRinging);
  EXPECT_EQ(call.WaitRing(1), 0);
  EXPECT_EQ(call.state.load(), kCallConnected);
  EXPECT_EQ(call.CheckDial(), 1);
  EXPECT_EQ(call.Answer(7), 7);
  EXPECT_EQ(call.SetCharge(false), 1);
  call.Hangup();
  EXPECT_EQ(call.state.load(), kCallDisconnected);
  EXPECT_EQ(call.GetHookState(), 1);  // a virtual line is always "off hook"
  call.lineType = kLineAnalogTrunk;
  EXPECT_EQ(call.GetHookState(), 0);
  EXPECT_EQ(call.ReLoopPlay(), -2);  // no loop file yet
  EXPECT_EQ(call.TxtSpeak("x", false, false, false), -1);
  int sess = 9;
  EXPECT_EQ(call.CreateConfRoom(0, sess), -1);
  int handle = 9;
  EXPECT_EQ(call.StartConfPlay(1, 0, "f", handle), -1);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(call.IsPcPlayEnd(), 1);
  EXPECT_STREQ(LineTypeName(kLineDigital), "DIG ");
  EXPECT_STREQ(LineTypeName(99), "OTH ");
}

TEST(SteppedSleep, SleepsWholeStepsAndStopsOnTheAbortFlag) {
  ManualClock clock(0, /*auto_advance=*/true);
  ScopedClock use(clock);
  int64_t t0 = TickMs();
  EXPECT_TRUE(SteppedSleep(30));
  EXPECT_EQ(TickMs() - t0, 50);
  t0 = TickMs();
  EXPECT_TRUE(SteppedSleep(1800));
  EXPECT_EQ(TickMs() - t0, 1800);

  std::atomic<uint8_t> abort{1};
  t0 = TickMs();
  EXPECT_FALSE(SteppedSleep(10'000, &abort));
  EXPECT_EQ(TickMs() - t0, 0);
}

// A line that polls its device (as a board line does) and counts the polls;
// it sets its abort flag at poll `abortAt`.
class CountingCall : public TagHvCall {
 public:
  bool CheckLine() override {
    if (++polls == abortAt) abortFlag = 1;
    return TagHvCall::CheckLine();
  }
  int64_t NextCheckMs() const override { return 30; }
  int polls = 0;
  int abortAt = -1;
};

class SoundCard : public ::testing::Test {
 protected:
  SoundCard() : clock_(20), useClock_(clock_), device_(MakeNullSoundDevice()), useDevice_(*device_) {}
  std::string Prompt(const char* name, double seconds) {
    const std::string p = dir_ / name;
    WriteWave(p, SampleCoding::kALaw, Tone(size_t(seconds * 8000), 440, 6000));
    return p;
  }
  ScaledClock clock_;
  ScopedClock useClock_;
  std::unique_ptr<SoundDevice> device_;
  ScopedSoundDevice useDevice_;
  ScratchDir dir_;
};

TEST_F(SoundCard, PcPlayWaitsForThePromptAndSeesTheAbortWithinOnePoll) {
  CountingCall call;
  const std::string prompt = Prompt("long.wav", 30);
  EXPECT_EQ(call.PcPlay(dir_ / "missing.wav", false, true, false), -2);
  EXPECT_EQ(call.pcPlayer, nullptr);

  call.abortAt = 5;
  EXPECT_EQ(call.PcPlay(prompt, false, true, false), 0);
  EXPECT_EQ(call.polls, 5);  // no poll after the one that saw the abort
  EXPECT_EQ(call.IsPcPlayEnd(), 0);
  call.StopPlay();
  EXPECT_EQ(call.IsPcPlayEnd(), 1);

  // Without an abort the play runs to its end.
  CountingCall other;
  const int64_t t0 = TickMs();
  EXPECT_EQ(other.PcPlay(Prompt("short.wav", 0.5), false, true, false), 0);
  EXPECT_GE(TickMs() - t0, 500);
  EXPECT_EQ(other.IsPcPlayEnd(), 1);

  // Not waiting: back at once, the prompt still playing.
  EXPECT_EQ(other.PcPlay(prompt, false, false, false), 0);
  EXPECT_EQ(other.IsPcPlayEnd(), 0);
  other.StopPlay();
}

// A line whose key count the test sets.
class KeyedCall : public TagHvCall {
 public:
  int KeysLen() override {
    TagHvCall::KeysLen();
    return waiting;
  }
  int waiting = 0;
};

// The play ends long before its prompt would: the bound is the prompt's own
// length (10 minutes), so a slow start under a sanitizer cannot reach it.
TEST_F(SoundCard, AKeyStopsAPlayThatBreaksOnKeys) {
  KeyedCall call;
  call.waiting = 1;
  constexpr double kPromptSeconds = 600;
  const std::string prompt = Prompt("p.wav", kPromptSeconds);
  const int64_t t0 = TickMs();
  EXPECT_EQ(call.PlayFile(prompt, /*breakOnKey=*/true, false), 0);
  EXPECT_LT(TickMs() - t0, int64_t(kPromptSeconds * 1000));
  EXPECT_EQ(call.IsPcPlayEnd(), 1);
}

TEST_F(SoundCard, TheLoopPlayRepeatsWhileKeysArePolledAndResumesWhereItStopped) {
  KeyedCall call;
  const std::string prompt = Prompt("loop.wav", 0.3);
  EXPECT_EQ(call.StartLoopPlay(dir_ / "missing.wav", false), -2);
  EXPECT_EQ(call.loopPlaying, 0);
  ASSERT_EQ(call.StartLoopPlay(prompt, false), 0);
  EXPECT_EQ(call.loopPlaying, 1);
  EXPECT_EQ(call.ReLoopPlay(), -1);  // already playing

  // Polling keys past the prompt's end starts it again.
  int restarts = 0;
  int64_t started = call.loopStartTick;
  const int64_t t0 = TickMs();
  while (restarts < 2 && TickMs() - t0 < 60'000) {
    call.KeysLen();
    if (call.loopStartTick != started) {
      ++restarts;
      started = call.loopStartTick;
      EXPECT_EQ(call.loopPosition, 0);
    }
    SleepMs(30);
  }
  EXPECT_EQ(restarts, 2);
  EXPECT_EQ(call.loopPlaying, 1);

  const int64_t before = call.loopStartTick;
  SleepMs(100);
  call.StopPlay();
  EXPECT_EQ(call.loopPlaying, 0);
  EXPECT_GE(call.loopPosition, 8 * 100);
  EXPECT_LE(call.loopPosition, 8 * (TickMs() - before));
  call.KeysLen();  // a stopped loop is not restarted
  EXPECT_EQ(call.IsPcPlayEnd(), 1);
  const int64_t resumeAt = call.loopPosition;
  EXPECT_EQ(call.ReLoopPlay(), int(resumeAt));
  EXPECT_EQ(call.loopPlaying, 1);
  call.StopPlay();
}

}  // namespace
}  // namespace hv
