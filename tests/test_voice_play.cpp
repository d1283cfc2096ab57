// The sound device and its three back-ends, the sound-card player (formats,
// positions, volume, loop, stop, memory prompts, several lines at once) and the
// recorder (what was fed is what is recorded; the WAV header is always valid).
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/text.h"
#include "lines/g711.h"
#include "lines/sound_device.h"
#include "lines/sound_file.h"
#include "lines/voc_mem.h"
#include "lines/vox.h"
#include "lines/wave_play.h"
#include "lines/wave_record.h"
#include "voice_test_support.h"

namespace hv {
namespace {

using namespace voicetest;

// Stands in for the host UI and collects each MessageBox call as a (title, text) pair instead of
// showing it. The mutex is there because a player or recorder may report an error while the test
// reads the list.
class CaptureUi : public HostUi {
 public:
  void MessageBox(std::string_view title, std::string_view text) override {
    std::lock_guard lk(mu_);
    boxes_.emplace_back(std::string(title), std::string(text));
  }
  // Returns a copy taken under the lock, so the caller can inspect it after the lock is released.
  std::vector<std::pair<std::string, std::string>> boxes() {
    std::lock_guard lk(mu_);
    return boxes_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> boxes_;
};

// Installs the given UI for the lifetime of this object. The UI must be declared before the
// ScopedUi, as in the tests below, so that it outlives it.
class ScopedUi {
 public:
  explicit ScopedUi(HostUi& ui) { InstallHostUi(&ui); }
  // Clearing the hook on exit keeps a destroyed CaptureUi from receiving later reports.
  ~ScopedUi() { InstallHostUi(nullptr); }
};

// A device that refuses every stream.
class RefusingDevice : public SoundDevice {
 public:
  std::string Name() const override { return "refusing"; }
  // Fails every stream with -22 and no object. TagWavePlay::Open and TagWaveRecord::Start both
  // turn this into -3.
  std::unique_ptr<SoundOutput> OpenOutput(int, int* error) override {
    *error = -22;
    return nullptr;
  }
  std::unique_ptr<SoundInput> OpenInput(int, int* error) override {
    *error = -22;
    return nullptr;
  }
};

// A device whose output fails on the first write.
class FailingOutputDevice : public SoundDevice {
  // Opens without complaint but returns -5 from every Write. The failure therefore shows only once
  // the play is running, not from Open.
  class Out : public SoundOutput {
   public:
    int Write(std::span<const int16_t>) override { return -5; }
    void Drain() override {}
    void Reset() override {}
  };

 public:
  std::string Name() const override { return "failing"; }
  // The error argument is left untouched because the open succeeds.
  std::unique_ptr<SoundOutput> OpenOutput(int, int*) override { return std::make_unique<Out>(); }
  std::unique_ptr<SoundInput> OpenInput(int, int* error) override {
    *error = -5;
    return nullptr;
  }
};

// Options for a file device without pacing: writes complete at once, so a play ends as fast as it
// can be decoded rather than in real time.
FileSoundOptions Unpaced() {
  FileSoundOptions o;
  o.pace = false;
  return o;
}

// Polls IsFinished through WaitUntil. A false result means WaitUntil gave up before the player
// finished.
bool PlayToEnd(TagWavePlay& p) {
  return WaitUntil([&] { return p.IsFinished(); });
}

// ---- device choice --------------------------------------------------------

TEST(SoundDeviceChoice, NamesSelectTheBackEnds) {
  std::string error;
  // Each name form picks a back-end: "null", "file:" followed by capture and feed paths, and
  // "alsa:" whose Name keeps the PCM device string.
  EXPECT_EQ(MakeSoundDevice("null", &error)->Name(), "null");
  EXPECT_EQ(MakeSoundDevice("file:/tmp/cap.wav,/tmp/feed.wav", &error)->Name(), "file");
  EXPECT_EQ(MakeSoundDevice("alsa:hw:0", &error)->Name(), "alsa:hw:0");
  // "auto" depends on the host: alsa:default when HostHasSoundCard, the null device otherwise.
  EXPECT_EQ(MakeSoundDevice("auto", &error)->Name(), HostHasSoundCard() ? "alsa:default" : "null");
  // An unknown name yields no device, and the error text names what was asked for.
  EXPECT_FALSE(MakeSoundDevice("speaker", &error));
  EXPECT_NE(error.find("speaker"), std::string::npos);
  // "file:" with nothing after it is refused by SelectSoundDevice as well.
  EXPECT_FALSE(SelectSoundDevice("file:", &error));
}

TEST(SoundDeviceChoice, AnInstalledDeviceOverridesTheChosenOne) {
  // Remembered so the test can check that the earlier choice comes back once the override's scope
  // closes.
  SoundDevice& chosen = TheSoundDevice();
  {
    FileSoundDevice file(Unpaced());
    // The override lasts only as long as this object, and `file` is declared first so it outlives
    // it.
    ScopedSoundDevice use(file);
    EXPECT_EQ(&TheSoundDevice(), &file);
  }
  EXPECT_EQ(&TheSoundDevice(), &chosen);
}

TEST(SoundDeviceChoice, AlsaWithoutACardRefusesStreamsCleanly) {
  // This test can only run where there is no card, since it checks that opening streams fails.
  if (HostHasSoundCard()) GTEST_SKIP() << "this host has a sound card";
  auto alsa = MakeAlsaSoundDevice("hw:0");
  int error = 0;
  EXPECT_FALSE(alsa->OpenOutput(kDefaultSoundDevice, &error));
  EXPECT_LT(error, 0);
  error = 0;
  EXPECT_FALSE(alsa->OpenInput(3, &error));
  EXPECT_LT(error, 0);
  // A player on a device whose streams fail reports -3 from Open, the same code as for
  // RefusingDevice.
  TagWavePlay player(alsa.get());
  ScratchDir dir;
  WriteWave(dir / "a.wav", SampleCoding::kALaw, Tone(800, 440, 5000));
  EXPECT_EQ(player.Open(dir / "a.wav"), -3);
}

// ---- real-rate pacing -----------------------------------------------------

TEST(NullDevice, PlaysAndRecordsAtTheRealRateOnTheClock) {
  // The null device's pacing must advance this clock by exactly the audio's duration.
  ManualClock clock(0, /*auto_advance=*/true);
  ScopedClock use(clock);
  auto null = MakeNullSoundDevice();
  int error = 0;
  auto out = null->OpenOutput(kDefaultSoundDevice, &error);
  ASSERT_TRUE(out);
  const std::vector<int16_t> chunk(400, 1000);
  const int64_t start = TickMs();
  // 60 writes of 400 samples make 24000 samples, and at 8000 per second that is 3000 ms.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(out->Write(chunk), 0);  // 3 s
  out->Drain();
  // An exact match shows the pacing neither drops nor adds time across 60 writes and the Drain.
  EXPECT_EQ(TickMs() - start, 3000);

  auto in = null->OpenInput(kDefaultSoundDevice, &error);
  ASSERT_TRUE(in);
  std::vector<int16_t> got(160, 7);
  const int64_t rec_start = TickMs();
  // 50 reads of 160 samples make 8000 samples, or 1000 ms. Each read must overwrite the buffer's
  // 7s with silence.
  for (int i = 0; i < 50; ++i) {  // 1 s
    ASSERT_EQ(in->Read(got), 160);
    EXPECT_EQ(got, std::vector<int16_t>(160, 0));
  }
  EXPECT_EQ(TickMs() - rec_start, 1000);
}

TEST(NullDevice, APlayTakesAsLongAsItsPrompt) {
  // Without auto-advance the clock moves only through Advance, so the play's end tick can be
  // tested to the millisecond.
  ManualClock clock(0);
  ScopedClock use(clock);
  auto null = MakeNullSoundDevice();
  ScratchDir dir;
  WriteWave(dir / "p.wav", SampleCoding::kALaw, Tone(24000, 300, 6000));  // 3 s
  TagWavePlay player(null.get());
  ASSERT_EQ(player.Open(dir / "p.wav"), 0);
  EXPECT_FALSE(player.IsFinished());
  // A 24000-sample prompt lasts 3000 ms: it is still playing at 2999 ms and finished at 3000 ms.
  clock.Advance(2999);
  EXPECT_FALSE(player.IsFinished());
  clock.Advance(1);
  EXPECT_TRUE(player.IsFinished());
  // Stopped before its end, it ends at once.
  ASSERT_EQ(player.Open(dir / "p.wav"), 0);
  // EndTick is the tick of Open plus the prompt's length.
  EXPECT_EQ(player.EndTick(), TickMs() + 3000);
  // After Stop the play counts as finished and its deadline becomes kNoDeadline.
  player.Stop();
  EXPECT_TRUE(player.IsFinished());
  EXPECT_EQ(player.EndTick(), kNoDeadline);
}

// ---- the player -----------------------------------------------------------

struct PromptCase {
  const char* name;
  std::string file;
  std::vector<uint8_t> bytes;     // the file
  std::vector<int16_t> expected;  // what must be played
};

// Builds a whole WAV file in memory: MakeWaveHeader sized for the encoded data, followed by that
// data. With fmt_size 16 the header is 44 bytes.
std::vector<uint8_t> WaveBytes(SampleCoding coding, const std::vector<int16_t>& s, uint32_t fmt_size = 16) {
  std::vector<uint8_t> data = EncodeSamples(coding, s);
  // fmt_size lets the cases cover the 16-, 18- and 20-byte "fmt " chunks the parser accepts.
  std::vector<uint8_t> f = MakeWaveHeader(FormatOf(coding), uint32_t(data.size()), fmt_size);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

std::vector<PromptCase> PromptCases() {
  // The expected output of each lossy coding is the tone after an encode and decode round trip,
  // not the tone itself.
  const std::vector<int16_t> tone = Tone(4000, 440, 9000);
  std::vector<PromptCase> cases;
  auto add_wave = [&](const char* name, SampleCoding c, uint32_t fmt_size = 16) {
    std::vector<uint8_t> f = WaveBytes(c, tone, fmt_size);
    // The file name is the case name plus ".wav", so every case lands in its own file.
    cases.push_back({name, std::string(name) + ".wav", f, DecodeSamples(c, EncodeSamples(c, tone))});
  };
  add_wave("alaw", SampleCoding::kALaw);
  add_wave("mulaw", SampleCoding::kMuLaw);
  add_wave("pcm16", SampleCoding::kPcm16, 18);
  add_wave("pcm8", SampleCoding::kPcm8, 20);
  {
    // A "fact" and a "LIST" chunk between "fmt " and "data".
    std::vector<uint8_t> data = EncodeSamples(SampleCoding::kALaw, tone);
    // With a 16-byte fmt the header is 12 RIFF bytes plus a 24-byte fmt chunk, so offset 36 is
    // where the "data" chunk header starts.
    std::vector<uint8_t> f = MakeWaveHeader(WaveFormat::ALaw(), uint32_t(data.size()), 16);
    // A 12-byte "fact" chunk and a 10-byte "LIST" chunk, 22 bytes in all. Both bodies are even in
    // length, so no pad byte is needed.
    std::vector<uint8_t> extra = {'f', 'a', 'c', 't', 4, 0, 0, 0, 1, 2, 3, 4, 'L', 'I', 'S', 'T', 2, 0, 0, 0, 'x', 'y'};
    f.insert(f.begin() + 36, extra.begin(), extra.end());
    // Rewritten because 22 bytes were inserted. It counts the header minus 8 plus the data, which
    // is appended only on the next line.
    WriteLe32(&f[4], uint32_t(f.size() - 8 + data.size()));
    f.insert(f.end(), data.begin(), data.end());
    cases.push_back({"chunks", "chunks.wav", f, DecodeSamples(SampleCoding::kALaw, data)});
  }
  {
    // A raw file without any header. prompt.pcm is expected to play as A-law bytes from offset 0.
    std::vector<uint8_t> raw = EncodeSamples(SampleCoding::kALaw, tone);
    cases.push_back({"raw a-law", "prompt.pcm", raw, DecodeSamples(SampleCoding::kALaw, raw)});
  }
  {
    // Two samples per byte, so these 3000 VOX bytes decode to 6000 samples.
    std::vector<uint8_t> vox(3000);
    for (size_t i = 0; i < vox.size(); ++i) vox[i] = uint8_t(i * 29 + 3);
    cases.push_back({"vox", "prompt.VOX", vox, DecodeVox(vox)});
  }
  return cases;
}

TEST(WavePlay, PlaysEveryFormatAsItDecodes) {
  ScratchDir dir;
  for (const PromptCase& c : PromptCases()) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir / c.file, c.bytes);
    // A new device per case, so Captured holds only that case's samples.
    FileSoundDevice device(Unpaced());
    TagWavePlay player(&device);
    ASSERT_EQ(player.Open(dir / c.file), 0);
    ASSERT_TRUE(PlayToEnd(player));
    EXPECT_EQ(device.Captured(), c.expected);
  }
  // The VOX prompt was played through its companion, which now exists.
  EXPECT_TRUE(std::filesystem::exists(dir / "prompt.VOX.wav"));
}

TEST(WavePlay, PlaysMemoryImagesOfEveryFormat) {
  ScratchDir dir;
  // One store serves all cases. Load returns the number of bytes it read, which must equal the
  // file's size.
  TagMemVocs memory;
  for (const PromptCase& c : PromptCases()) {
    SCOPED_TRACE(c.name);
    const std::string name = dir / c.file;
    WriteBytes(name, c.bytes);
    // The memory image must play exactly like the file on disk, VOX included.
    ASSERT_EQ(memory.Load(name), int(c.bytes.size()));
    FileSoundDevice device(Unpaced());
    TagWavePlay player(&device);
    ASSERT_EQ(player.OpenMemory(memory.Find(name), name), 0);
    ASSERT_TRUE(PlayToEnd(player));
    EXPECT_EQ(device.Captured(), c.expected);
  }
}

TEST(WavePlay, AVoxWhoseCompanionCannotBeWrittenIsDecodedWhilePlaying) {
  ScratchDir dir;
  std::vector<uint8_t> vox(2000);
  for (size_t i = 0; i < vox.size(); ++i) vox[i] = uint8_t(i * 11 + 5);
  WriteBytes(dir / "p.vox", vox);
  // A directory at the companion's path makes writing it impossible. Open must still succeed and
  // decode the VOX bytes while playing.
  std::filesystem::create_directory(dir / "p.vox.wav");  // in the companion's way
  FileSoundDevice device(Unpaced());
  TagWavePlay player(&device);
  ASSERT_EQ(player.Open(dir / "p.vox"), 0);
  ASSERT_TRUE(PlayToEnd(player));
  EXPECT_EQ(device.Captured(), DecodeVox(vox));
}

TEST(WavePlay, RefusesWhatItCannotPlay) {
  ScratchDir dir;
  FileSoundDevice device(Unpaced());
  TagWavePlay player(&device);
  // -1 means the file does not exist, whether it is a WAV or a VOX file.
  EXPECT_EQ(player.Open(dir / "missing.wav"), -1);
  EXPECT_EQ(player.Open(dir / "missing.vox"), -1);
  WriteBytes(dir / "short.al", std::vector<uint8_t>(99, 0xD5));
  // Raw files under 100 bytes are refused with -2. The 100-byte file below is accepted and plays.
  EXPECT_EQ(player.Open(dir / "short.al"), -2);
  WriteBytes(dir / "enough.al", std::vector<uint8_t>(100, 0xD5));
  EXPECT_EQ(player.Open(dir / "enough.al"), 0);
  ASSERT_TRUE(PlayToEnd(player));

  // 16 kHz PCM is refused with -3, as are format tag 2, an unparsable RIFF header and a device
  // that refuses the stream.
  WaveFormat wide = WaveFormat::Pcm16();
  wide.rate = 16000;
  std::vector<uint8_t> f = MakeWaveHeader(wide, 400);
  f.resize(f.size() + 400);
  WriteBytes(dir / "wide.wav", f);
  EXPECT_EQ(player.Open(dir / "wide.wav"), -3);
  WaveFormat adpcm = WaveFormat::Pcm16();
  // Only the format tag changes; every other field still describes 8 kHz 16-bit PCM.
  adpcm.tag = 2;
  f = MakeWaveHeader(adpcm, 400);
  f.resize(f.size() + 400);
  WriteBytes(dir / "adpcm.wav", f);
  EXPECT_EQ(player.Open(dir / "adpcm.wav"), -3);
  std::vector<uint8_t> broken(200, 0);
  std::copy_n("RIFF", 4, broken.begin());
  WriteBytes(dir / "broken.wav", broken);
  EXPECT_EQ(player.Open(dir / "broken.wav"), -3);
  // After a refused Open the player reports itself finished rather than waiting for a play that
  // never started.
  EXPECT_TRUE(player.IsFinished());

  RefusingDevice refusing;
  TagWavePlay refused(&refusing);
  EXPECT_EQ(refused.Open(dir / "enough.al"), -3);
  EXPECT_TRUE(refused.IsFinished());
}

TEST(WavePlay, StartsAtAPositionAndScalesByVolume) {
  ScratchDir dir;
  const std::vector<int16_t> tone = Tone(2000, 500, 12000);
  WriteWave(dir / "p.wav", SampleCoding::kPcm16, tone);
  // start is a byte offset into the data and volume a percentage. word is the 16-bit gain each
  // sample is scaled by: 100 or more gives 0xFFFF, 50 gives 0x7FFF and a negative volume gives 0.
  // With 16-bit PCM, byte 401 rounds down to sample 200, and offset 1,000,000 lies past the 2000
  // samples, leaving nothing to play.
  struct Case {
    int64_t start;
    int volume;
    size_t first_sample;
    int word;
  } cases[] = {
      {0, 100, 0, 0xFFFF}, {401, 100, 200, 0xFFFF},         // a byte position inside a sample counts from that sample
      {0, 50, 0, 0x7FFF},  {800, 150, 400, 0xFFFF},         // above 100 counts as 100
      {0, -5, 0, 0},       {1'000'000, 100, 2000, 0xFFFF},  // past the end: nothing is played
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    SCOPED_TRACE(c.volume);
    FileSoundDevice device(Unpaced());
    TagWavePlay player(&device);
    PlayOptions o;
    o.start_position = c.start;
    o.volume = c.volume;
    ASSERT_EQ(player.Open(dir / "p.wav", o), 0);
    ASSERT_TRUE(PlayToEnd(player));
    std::vector<int16_t> expected(tone.begin() + long(c.first_sample), tone.end());
    // Integer scaling as the player must do it. At volume 50 a sample of 12000 becomes 12000 ×
    // 32767 / 65535 = 5999.
    for (int16_t& s : expected) s = int16_t(s * c.word / 0xFFFF);
    EXPECT_EQ(device.Captured(), expected);
  }
}

TEST(WavePlay, AVoxMemoryImageStartsMidwayWithTheRightDecoderState) {
  std::vector<uint8_t> vox(500);
  for (size_t i = 0; i < vox.size(); ++i) vox[i] = uint8_t(i * 53 + 1);
  auto image = std::make_shared<MemStruct>();
  image->bytes = vox;
  const std::vector<int16_t> all = DecodeVox(vox);
  FileSoundDevice device(Unpaced());
  TagWavePlay player(&device);
  PlayOptions o;
  // Each VOX byte holds two samples, so byte 100 is sample 200. The decoder must have stepped
  // through the first 100 bytes, or its step index and running sample would be wrong.
  o.start_position = 100;  // bytes: 200 samples in
  ASSERT_EQ(player.OpenMemory(image, "m.vox", o), 0);
  ASSERT_TRUE(PlayToEnd(player));
  EXPECT_EQ(device.Captured(), std::vector<int16_t>(all.begin() + 200, all.end()));
}

TEST(WavePlay, LoopsUntilTheLoopIsTurnedOff) {
  // The device below is paced, and the clock is scaled so that several 0.2 s passes finish in a
  // short wait.
  ScaledClock clock(20);
  ScopedClock use(clock);
  ScratchDir dir;
  const std::vector<int16_t> tone = Tone(1600, 700, 7000);  // 0.2 s
  WriteWave(dir / "p.wav", SampleCoding::kPcm16, tone);
  FileSoundDevice device;  // paced
  TagWavePlay player(&device);
  PlayOptions o;
  o.loop = true;
  ASSERT_EQ(player.Open(dir / "p.wav", o), 0);
  // More than three whole passes must be captured before the loop is turned off.
  ASSERT_TRUE(WaitUntil([&] { return device.Captured().size() > 3 * tone.size(); }));
  EXPECT_FALSE(player.IsFinished());
  // Turning the loop off lets the current pass finish instead of cutting it.
  player.SetLoop(false);  // the current pass is the last
  ASSERT_TRUE(PlayToEnd(player));
  const std::vector<int16_t> played = device.Captured();
  // Only whole passes may be captured, at least four of them, and 16-bit PCM must reproduce each
  // one exactly.
  ASSERT_EQ(played.size() % tone.size(), 0u);
  EXPECT_GE(played.size() / tone.size(), 4u);
  for (size_t i = 0; i < played.size(); i += tone.size()) {
    ASSERT_TRUE(std::equal(tone.begin(), tone.end(), played.begin() + long(i))) << "pass " << i / tone.size();
  }
}

TEST(WavePlay, StopEndsAPlayEarlyAndReopenPlaysAnotherFile) {
  ScratchDir dir;
  // 80000 samples last 10 s on a device paced in real time, so after a 100 ms wait the play is
  // still early in its data.
  WriteWave(dir / "long.wav", SampleCoding::kALaw, Tone(80000, 300, 6000));  // 10 s
  const std::vector<int16_t> short_tone = Tone(800, 900, 6000);
  WriteWave(dir / "short.wav", SampleCoding::kPcm16, short_tone);
  FileSoundDevice device;  // paced in real time
  TagWavePlay player(&device);
  ASSERT_EQ(player.Open(dir / "long.wav"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(player.IsFinished());
  player.Stop();
  EXPECT_TRUE(player.IsFinished());
  // Each play on the device makes a new take. A stopped play must hold well under half of the
  // prompt's samples.
  EXPECT_LT(device.Takes()[0].size(), 40000u);
  EXPECT_LT(player.Position(), 40000);

  ASSERT_EQ(player.Open(dir / "long.wav"), 0);
  // Reopen cuts off the running play, which becomes take 1, and plays the short file as take 2.
  // With the first play's take 0 that makes three takes.
  ASSERT_EQ(player.Reopen(dir / "short.wav"), 0);  // the long one is cut off
  ASSERT_TRUE(PlayToEnd(player));
  const auto takes = device.Takes();
  ASSERT_EQ(takes.size(), 3u);
  EXPECT_LT(takes[1].size(), 40000u);
  EXPECT_EQ(takes[2], short_tone);
  // The player is already finished here, and after Stop it must still report finished.
  player.Stop();  // stopping a finished player is harmless
  EXPECT_TRUE(player.IsFinished());
}

TEST(WavePlay, ADeviceErrorEndsThePlayWithAMessageBox) {
  CaptureUi ui;
  ScopedUi use(ui);
  ScratchDir dir;
  WriteWave(dir / "p.wav", SampleCoding::kALaw, Tone(4000, 300, 6000));
  // Its first Write fails with -5, which must end the play and raise a single message box.
  FailingOutputDevice failing;
  TagWavePlay player(&failing);
  ASSERT_EQ(player.Open(dir / "p.wav"), 0);
  ASSERT_TRUE(PlayToEnd(player));
  const auto boxes = ui.boxes();
  // The text carries the device's error code in brackets.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, HV_GBK("出错了Play()"));
  EXPECT_EQ(boxes[0].second, "waveOutWrite Err. [-5]");
}

TEST(WavePlay, SeveralLinesPlayAtOnce) {
  ScaledClock clock(10);
  ScopedClock use(clock);
  ScratchDir dir;
  // Six players share one paced device, and Takes keeps each play's samples apart in the order of
  // Open.
  constexpr int kLines = 6;
  std::vector<std::vector<int16_t>> prompts;
  for (int i = 0; i < kLines; ++i) {
    prompts.push_back(Tone(4000, 200 + 100 * i, 3000));  // 0.5 s each
    WriteWave(dir / ("p" + std::to_string(i) + ".wav"), SampleCoding::kPcm16, prompts.back());
  }
  FileSoundDevice device;  // paced: the plays overlap
  std::vector<std::unique_ptr<TagWavePlay>> players;
  for (int i = 0; i < kLines; ++i) {
    players.push_back(std::make_unique<TagWavePlay>(&device));
    ASSERT_EQ(players.back()->Open(dir / ("p" + std::to_string(i) + ".wav")), 0);
  }
  // Played one after another the plays would capture 24000 samples; the mix must stay under 12000,
  // so they overlapped.
  for (auto& p : players) ASSERT_TRUE(PlayToEnd(*p));
  EXPECT_EQ(device.Takes(), prompts);
  // They overlapped: the mix is much shorter than the plays one after another.
  EXPECT_LT(device.Captured().size(), 3 * prompts[0].size());
}

TEST(WavePlay, APromptUnloadedWhilePlayingFromMemoryPlaysToTheEnd) {
  ScaledClock clock(10);
  ScopedClock use(clock);
  ScratchDir dir;
  const std::vector<int16_t> tone = Tone(8000, 350, 8000);  // 1 s
  const std::string name = dir / "p.wav";
  WriteWave(name, SampleCoding::kALaw, tone);
  TagMemVocs memory;
  // Load returns the byte count, so a positive value means the file was read.
  ASSERT_GT(memory.Load(name), 0);
  FileSoundDevice device;
  TagWavePlay player(&device);
  ASSERT_EQ(player.OpenMemory(memory.Find(name), name), 0);
  // Unloading after OpenMemory removes the image from the store, but the running play must still
  // deliver every sample.
  memory.Unload(name);
  memory.UnloadAll();
  EXPECT_FALSE(memory.Find(name));
  ASSERT_TRUE(PlayToEnd(player));
  EXPECT_EQ(device.Captured(), DecodeSamples(SampleCoding::kALaw, EncodeSamples(SampleCoding::kALaw, tone)));
}

// ---- the file device ------------------------------------------------------

TEST(FileDevice, WritesWhatWasPlayedToItsCaptureFile) {
  HV_REQUIRE_SOX();
  ScratchDir dir;
  const std::vector<int16_t> a = Tone(1000, 440, 5000), b = Tone(600, 660, 5000);
  WriteWave(dir / "a.wav", SampleCoding::kPcm16, a);
  WriteWave(dir / "b.wav", SampleCoding::kPcm16, b);
  {
    // The capture file gathers every take on this device, one after another. It is read only after
    // the block ends and the device is destroyed.
    FileSoundOptions o = Unpaced();
    o.capture_path = dir / "capture.wav";
    FileSoundDevice device(o);
    TagWavePlay player(&device);
    ASSERT_EQ(player.Open(dir / "a.wav"), 0);
    ASSERT_TRUE(PlayToEnd(player));
    ASSERT_EQ(player.Open(dir / "b.wav"), 0);
    ASSERT_TRUE(PlayToEnd(player));
  }
  // sox must find a followed by b in the capture file.
  std::vector<int16_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  auto sox = SoxDecode(dir / "capture.wav");
  ASSERT_TRUE(sox);
  EXPECT_EQ(*sox, both);
}

// ---- the recorder ---------------------------------------------------------

void ExpectCompleteHeader(const std::string& path, size_t samples) {
  // The recorder writes a 20-byte "fmt " chunk, so the header is 12 + 28 + 8 = 48 bytes. That
  // makes the RIFF length 48 + 2n − 8 = 2n + 40, with the data length at offset 44.
  const std::vector<uint8_t> f = ReadBytes(path);
  ASSERT_EQ(f.size(), TagWaveRecord::kHeaderSize + 2 * samples);
  EXPECT_EQ(ReadLe32(&f[4]), 2 * samples + 40);  // RIFF length
  EXPECT_EQ(ReadLe32(&f[16]), 20u);              // "fmt " size
  EXPECT_EQ(ReadLe32(&f[44]), 2 * samples);      // data length
  WaveFormat format;
  WaveSamples(path, &format);
  EXPECT_EQ(format, WaveFormat::Pcm16());
}

TEST(WaveRecord, RecordsWhatIsFedUntilTheInputEnds) {
  ScratchDir dir;
  // The feed covers several capture buffers plus a partial one, so the last, short read must also
  // be recorded.
  const std::vector<int16_t> fed = Tone(30000, 523, 10000);  // several capture buffers and a part
  FileSoundDevice device(Unpaced());
  device.SetFeed(fed);
  TagWaveRecord rec(&device);
  const std::string path = dir / "rec.wav";
  ASSERT_EQ(rec.Open(path), 0);
  ASSERT_EQ(rec.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return rec.IsStopped(); }));
  rec.Close();
  // With 16-bit PCM each sample takes 2 bytes. Recording stops by itself when the feed runs out.
  EXPECT_EQ(rec.BytesRecorded(), 2 * fed.size());
  ExpectCompleteHeader(path, fed.size());
  EXPECT_EQ(WaveSamples(path), fed);
  if (HaveSox()) {
    auto sox = SoxDecode(path);
    ASSERT_TRUE(sox);
    EXPECT_EQ(*sox, fed);
  }
}

TEST(WaveRecord, RecordsFromAFeedFile) {
  ScratchDir dir;
  const std::vector<int16_t> fed = Tone(5000, 300, 7000);
  WriteWave(dir / "feed.wav", SampleCoding::kMuLaw, fed);
  FileSoundOptions o = Unpaced();
  o.feed_path = dir / "feed.wav";
  FileSoundDevice device(o);
  TagWaveRecord rec(&device);
  ASSERT_EQ(rec.Open(dir / "rec.wav"), 0);
  ASSERT_EQ(rec.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return rec.IsStopped(); }));
  rec.Close();
  EXPECT_EQ(WaveSamples(dir / "rec.wav"),
            DecodeSamples(SampleCoding::kMuLaw, EncodeSamples(SampleCoding::kMuLaw, fed)));

  // A missing feed file does not stop Open, which only creates the output; Start fails with -3.
  FileSoundOptions missing = Unpaced();
  missing.feed_path = dir / "nothing.wav";
  FileSoundDevice no_feed(missing);
  TagWaveRecord refused(&no_feed);
  ASSERT_EQ(refused.Open(dir / "rec2.wav"), 0);
  EXPECT_EQ(refused.Start(), -3);
}

TEST(WaveRecord, TheHeaderIsValidWhileRecordingAndAfterAStop) {
  ScaledClock clock(10);
  ScopedClock use(clock);
  ScratchDir dir;
  FileSoundDevice device;  // paced silence without end
  TagWaveRecord rec(&device);
  const std::string path = dir / "rec.wav";
  ASSERT_EQ(rec.Open(path), 0);
  // The header must already be valid with zero samples, right after Open.
  ExpectCompleteHeader(path, 0);  // valid before anything is recorded
  ASSERT_EQ(rec.Start(), 0);
  // While recording (as if the process died now): the header covers the data.
  ASSERT_TRUE(WaitUntil([&] { return rec.BytesRecorded() >= 2 * TagWaveRecord::kDefaultDeviceBuffer; }));
  {
    const std::vector<uint8_t> f = ReadBytes(path);
    auto layout = ParseWave(f);
    ASSERT_TRUE(layout);
    // While recording, the header's data length must cover at least one device buffer of bytes.
    EXPECT_GE(layout->data_length, TagWaveRecord::kDefaultDeviceBuffer);
    // The data length must be a whole number of device buffers, so the header is updated after
    // each buffer is written.
    EXPECT_EQ(layout->data_length % TagWaveRecord::kDefaultDeviceBuffer, 0u);
  }
  EXPECT_FALSE(rec.IsStopped());
  rec.Stop();
  EXPECT_TRUE(rec.IsStopped());
  rec.Close();
  // After Stop and Close the header must cover every byte recorded.
  ExpectCompleteHeader(path, size_t(rec.BytesRecorded() / 2));
  if (HaveSox()) {
    EXPECT_EQ(Soxi("-s", path), std::to_string(rec.BytesRecorded() / 2));
  }
}

TEST(WaveRecord, ReportsFailures) {
  CaptureUi ui;
  ScopedUi use(ui);
  ScratchDir dir;
  FileSoundDevice device(Unpaced());
  TagWaveRecord rec(&device);
  // Start without a successful Open returns -1 and raises no message box, since only one box is
  // counted below.
  EXPECT_EQ(rec.Start(), -1);  // nothing open
  const std::string bad = dir / "no/such/dir/rec.wav";
  // A file that cannot be created returns -1 and produces one message box that names the path.
  EXPECT_EQ(rec.Open(bad), -1);
  const auto boxes = ui.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, HV_GBK("出错了Record()"));
  EXPECT_EQ(boxes[0].second, HV_GBK("无法创建'") + bad + "'");
  EXPECT_EQ(rec.Start(), -1);

  RefusingDevice refusing;
  TagWaveRecord refused(&refusing);
  ASSERT_EQ(refused.Open(dir / "r.wav"), 0);
  // Open succeeds here, but the refused stream makes Start return -3, and the recorder then
  // reports itself stopped.
  EXPECT_EQ(refused.Start(), -3);
  EXPECT_TRUE(refused.IsStopped());
}

}  // namespace
}  // namespace hv
