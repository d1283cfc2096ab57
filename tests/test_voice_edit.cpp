// Voice memory, play-to-file concatenation, voice activity analysis, trimming
// and mixing (on signals made with sox where it is at hand).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "lines/g711.h"
#include "lines/voc_file.h"
#include "lines/voc_mem.h"
#include "lines/voice_append.h"
#include "lines/voice_edit.h"
#include "lines/wave_units.h"
#include "voice_test_support.h"

namespace hv {
namespace {

using namespace voicetest;

// Tests the voice editing helpers: a shared in-memory prompt cache, appending prompts into one
// wave file, finding loud units in samples, trimming silence, loading files for editing with a
// gain, automatic gain, and mixing two files. Signals are built in code with Tone and the sample
// encoders, or synthesized with sox when HaveSox() or HV_REQUIRE_SOX allows it. Expected samples
// are passed Through the same coding, so lossy A-law and mu-law rounding is part of each
// expectation. ExpectedMix restates the mixing rules independently, so mixed output can be
// compared sample by sample. From the sox-made files, one second is 8000 samples, which gives the
// millisecond-to-sample figures below.
std::vector<int16_t> Concat(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The byte counterpart of Concat, used to build raw file contents such as a bare RIFF tag followed
// by junk.
std::vector<uint8_t> Concat8(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Encoding then decoding gives the quantised samples a coded file will hold.
std::vector<int16_t> Through(SampleCoding c, const std::vector<int16_t>& s) {
  return DecodeSamples(c, EncodeSamples(c, s));
}

// ---- voice memory ---------------------------------------------------------

TEST(VoiceMemory, LoadsOnceUnloadsAndLoadsAgain) {
  ScratchDir dir;
  const std::string a = dir / "a.wav";
  WriteBytes(a, std::vector<uint8_t>(5000, 7));
  TagMemVocs memory;
  // On a first load, the result is the number of bytes read.
  EXPECT_EQ(memory.Load(a), 5000);
  // A second load reads nothing: the file's new contents are not seen.
  WriteBytes(a, std::vector<uint8_t>(10, 9));
  // -2 is also what a failed load returns, so the result alone cannot tell a repeated load from a
  // failure.
  EXPECT_EQ(memory.Load(a), -2);
  ASSERT_TRUE(memory.Find(a));
  EXPECT_EQ(memory.Find(a)->bytes, std::vector<uint8_t>(5000, 7));
  // Names are exact text.
  EXPECT_FALSE(memory.Find(dir / "./a.wav"));

  memory.Unload(a);
  EXPECT_FALSE(memory.Find(a));
  // After Unload, the name loads afresh and picks up the file's current 10 bytes.
  EXPECT_EQ(memory.Load(a), 10);
  // Unloading a name that was never loaded is allowed.
  memory.Unload(dir / "never-loaded.wav");

  WriteBytes(dir / "b.wav", std::vector<uint8_t>(3, 1));
  EXPECT_EQ(memory.Load(dir / "b.wav"), 3);
  // The count is two: the reloaded a.wav and b.wav.
  EXPECT_EQ(memory.Count(), 2u);
  memory.UnloadAll();
  EXPECT_EQ(memory.Count(), 0u);
  EXPECT_EQ(memory.Load(a), 10);
}

TEST(VoiceMemory, FailedLoadsLeaveNothingBehind) {
  ScratchDir dir;
  TagMemVocs memory;
  // A missing file, an empty file and a directory all give -2, and none of them leaves an entry in
  // the cache.
  EXPECT_EQ(memory.Load(dir / "missing.wav"), -2);
  WriteBytes(dir / "empty.wav", {});
  EXPECT_EQ(memory.Load(dir / "empty.wav"), -2);
  EXPECT_EQ(memory.Load(dir.path().string()), -2);  // a directory
  EXPECT_EQ(memory.Count(), 0u);
}

TEST(VoiceMemory, AFoundPromptOutlivesItsUnloading) {
  ScratchDir dir;
  WriteBytes(dir / "a.wav", std::vector<uint8_t>(4096, 3));
  TagMemVocs memory;
  ASSERT_GT(memory.Load(dir / "a.wav"), 0);
  // The handle Find returns keeps the prompt's bytes alive after the cache drops them.
  auto held = memory.Find(dir / "a.wav");
  memory.UnloadAll();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->bytes, std::vector<uint8_t>(4096, 3));
}

TEST(VoiceMemory, LinesShareItSafely) {
  ScratchDir dir;
  // Each file holds 256 copies of one byte. A size other than 256, or a first byte unlike the
  // last, means a thread saw a prompt half built or already freed.
  for (int i = 0; i < 4; ++i) WriteBytes(dir / ("p" + std::to_string(i)), std::vector<uint8_t>(256, uint8_t(i)));
  TagMemVocs& memory = GlobalMemVocs();
  // GlobalMemVocs returns the same object on every call.
  EXPECT_EQ(&memory, &GlobalMemVocs());
  std::atomic<int> bad{0};
  std::vector<std::thread> lines;
  for (int t = 0; t < 4; ++t) {
    lines.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        const std::string name = dir / ("p" + std::to_string((t + round) % 4));
        memory.Load(name);
        if (auto p = memory.Find(name)) {
          if (p->bytes.size() != 256 || p->bytes[0] != p->bytes[255]) ++bad;
        }
        // Unloads are staggered across threads by round, and every 50 rounds the whole cache is
        // cleared while other threads are still reading.
        if (round % 7 == t) memory.Unload(name);
        if (round % 50 == 49) memory.UnloadAll();
      }
    });
  }
  for (auto& t : lines) t.join();
  // The cache is global, so it is emptied here to keep other tests from seeing these prompts.
  memory.UnloadAll();
  EXPECT_EQ(bad.load(), 0);
}

// ---- play-to-file ---------------------------------------------------------

TEST(AppendVoice, BuildsOneWaveFileFromSeveralPrompts) {
  ScratchDir dir;
  const std::vector<int16_t> a = Tone(3000, 400, 6000), b = Tone(1000, 800, 6000);
  WriteWave(dir / "a.wav", SampleCoding::kALaw, a);
  // The second prompt carries an extra chunk before its data.
  WriteWave(dir / "b.WAV", SampleCoding::kALaw, b, 20);
  const std::string target = dir / "out.wav";
  // The result is the number of data bytes appended: 3000 A-law samples make 3000 bytes.
  EXPECT_EQ(AppendVoiceFile(target, dir / "a.wav"), 3000);
  std::vector<uint8_t> f = ReadBytes(target);
  // The 46-byte header is the 12-byte RIFF header, an 8 + 18 byte "fmt " chunk and the 8-byte data
  // chunk header.
  ASSERT_EQ(f.size(), 46u + 3000);
  EXPECT_EQ(ReadLe32(&f[16]), 18u);  // the header has an 18-byte "fmt " with the prompt's format
  EXPECT_EQ(ReadLe16(&f[20]), kWaveFormatALaw);
  // The data chunk size sits at offset 42, and the RIFF size at offset 4 is always the file length
  // minus 8.
  EXPECT_EQ(ReadLe32(&f[42]), 3000u);
  EXPECT_EQ(ReadLe32(&f[4]), f.size() - 8);

  // b.WAV's extra 20-byte chunk is skipped: only its 1000 data bytes are appended, and the data
  // size becomes 4000.
  EXPECT_EQ(AppendVoiceFile(target, dir / "b.WAV"), 1000);
  f = ReadBytes(target);
  ASSERT_EQ(f.size(), 46u + 4000);
  EXPECT_EQ(ReadLe32(&f[42]), 4000u);
  EXPECT_EQ(ReadLe32(&f[4]), f.size() - 8);
  const std::vector<int16_t> expected = Concat({Through(SampleCoding::kALaw, a), Through(SampleCoding::kALaw, b)});
  EXPECT_EQ(WaveSamples(target), expected);
  // Where sox is available, it must decode the joined file to the same samples.
  if (HaveSox()) {
    auto sox = SoxDecode(target);
    ASSERT_TRUE(sox);
    EXPECT_EQ(*sox, expected);
  }
}

TEST(AppendVoice, AppendsOtherFilesWholeAndReportsFailures) {
  ScratchDir dir;
  WriteBytes(dir / "a.al", std::vector<uint8_t>(700, 0x11));
  WriteBytes(dir / "b.vox", std::vector<uint8_t>(300, 0x22));
  const std::string target = dir / "out.al";
  // Files that are not .wav are appended byte for byte, with no header.
  EXPECT_EQ(AppendVoiceFile(target, dir / "a.al"), 700);
  EXPECT_EQ(AppendVoiceFile(target, dir / "b.vox"), 300);
  std::vector<uint8_t> expected(700, 0x11);
  expected.insert(expected.end(), 300, 0x22);
  EXPECT_EQ(ReadBytes(target), expected);

  // A missing source gives -1 and leaves the target unchanged.
  EXPECT_EQ(AppendVoiceFile(target, dir / "missing.wav"), -1);
  EXPECT_EQ(ReadBytes(target), expected);
  // A target that cannot be created gives -2.
  EXPECT_EQ(AppendVoiceFile(dir / "no/dir/out.wav", dir / "a.al"), -2);
  WriteBytes(dir / "broken.wav", std::vector<uint8_t>(200, 'x'));
  // A .wav name whose contents are not a wave file gives -3, and nothing is appended.
  EXPECT_EQ(AppendVoiceFile(target, dir / "broken.wav"), -3);
  EXPECT_EQ(ReadBytes(target), expected);
}

// ---- voice activity -------------------------------------------------------

TEST(WaveUnits, FindsRunsOfMoreThanTwentyLoudFrames) {
  // Frames of 20 samples with the given mean |sample|.
  auto frames = [](std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int16_t> s;
    for (auto [count, mean] : runs) {
      for (int f = 0; f < count; ++f) {
        for (int i = 0; i < 20; ++i) s.push_back(int16_t(i % 2 ? mean : -mean));
      }
    }
    return s;
  };
  struct Case {
    const char* what;
    std::vector<int16_t> samples;
    std::vector<std::pair<int64_t, int64_t>> units;  // first, end
  } cases[] = {
      {"21 loud frames make a unit", frames({{3, 0}, {21, 450}, {2, 0}}), {{60, 480}}},
      {"20 do not", frames({{3, 0}, {20, 5000}, {2, 0}}), {}},
      {"a mean of 449 is quiet", frames({{30, 449}}), {}},
      {"one quiet frame splits", frames({{25, 900}, {1, 100}, {22, 900}}), {{0, 500}, {520, 960}}},
      {"a run reaching the end counts", frames({{5, 0}, {30, 900}}), {{100, 700}}},
      {"a partial last frame is ignored", Concat({frames({{21, 900}}), std::vector<int16_t>(19, 900)}), {{0, 420}}},
  };
  for (const auto& c : cases) {
    const auto units = TagWaveUnits::FindUnits(c.samples);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto& u : units) {
      got.emplace_back(u.first, u.end);
      // Each unit spans exactly its frame count times 20 samples.
      EXPECT_EQ(u.end - u.first, int64_t(u.frames) * 20) << c.what;
    }
    EXPECT_EQ(got, c.units) << c.what;
  }
  const auto one = TagWaveUnits::FindUnits(frames({{21, 500}}));
  ASSERT_EQ(one.size(), 1u);
  // energy sums |sample| over the unit: 21 frames * 20 samples * 500 = 210000.
  EXPECT_EQ(one[0].energy, 21 * 20 * 500);
}

// ---- trimming -------------------------------------------------------------

struct TrimCase {
  const char* what;
  const char* format_opts;  // sox output options
  const char* effects;      // sox synth effects (one burst); the file holds `bursts` copies
  int bursts;
  int result;
  // With a 0.5 s pad, 4000 samples of silence come before the tone. In the a-law case each burst
  // is 12000 samples, so the kept range runs from the first tone's start at 4000 to the second
  // tone's end at 12000 + 8000 = 20000.
  size_t first, end;  // samples kept, from the original
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.what; }

class TrimSynth : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimSynth, CutsTheSilenceAroundTheSpeech) {
  HV_REQUIRE_SOX();
  const TrimCase& c = GetParam();
  ScratchDir dir;
  const std::string one = dir / "one.wav";
  const std::string path = dir / "rec.wav";
  ASSERT_TRUE(Synth(one, c.format_opts, c.effects));
  // The single burst is repeated `bursts` times into one file by sox.
  std::string cat = "sox -V1 -D";
  for (int i = 0; i < c.bursts; ++i) cat += " " + Quote(one);
  ASSERT_EQ(RunCommand(cat + " " + Quote(path)).status, 0);
  WaveFormat before_format;
  const std::vector<int16_t> before = WaveSamples(path, &before_format);

  EXPECT_EQ(TrimVoiceFile(path), c.result);
  const std::vector<uint8_t> f = ReadBytes(path);
  ASSERT_GE(f.size(), 46u);
  // The trimmed file is rewritten with the same 46-byte header that AppendVoiceFile writes.
  EXPECT_EQ(ReadLe32(&f[16]), 18u);  // 46-byte header
  EXPECT_EQ(ReadLe32(&f[4]), f.size() - 8);
  WaveFormat after_format;
  const std::vector<int16_t> after = WaveSamples(path, &after_format);
  // The sample format must survive the trim unchanged.
  EXPECT_EQ(after_format, before_format);
  EXPECT_EQ(after, std::vector<int16_t>(before.begin() + long(c.first), before.begin() + long(c.end)));
  auto sox = SoxDecode(path);
  ASSERT_TRUE(sox);
  EXPECT_EQ(*sox, after);
  // The temporary file used while rewriting must not remain afterwards.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TrimSynth,
    ::testing::Values(TrimCase{"pcm", "-e signed -b 16", "1 sine 440 vol 0.5 pad 0.5 0.5", 1, 0, 4000, 12000},
                      TrimCase{"a-law, two bursts", "-e a-law", "0.5 sine 300 vol 0.4 pad 0.5 0.5", 2, 1, 4000, 20000},
                      TrimCase{"mu-law, three bursts", "-e mu-law", "0.25 square 200 vol 0.3 pad 0.25 0.25", 3, 2, 2000,
                               16000}),
    [](const auto& info) { return std::string(info.param.format_opts).substr(3, 1) + std::to_string(info.index); });

TEST(TrimVoice, TrimsRawALawIntoAWaveFile) {
  ScratchDir dir;
  const std::vector<int16_t> s =
      Concat({std::vector<int16_t>(2000, 0), Tone(4000, 500, 9000), std::vector<int16_t>(3000, 0)});
  const std::string path = dir / "rec.pcm";
  WriteBytes(path, EncodeSamples(SampleCoding::kALaw, s));
  // A headerless A-law file has its 2000 leading and 3000 trailing silent samples cut and comes
  // back as an A-law wave file.
  EXPECT_EQ(TrimVoiceFile(path), 0);
  WaveFormat f;
  EXPECT_EQ(WaveSamples(path, &f), Through(SampleCoding::kALaw, Tone(4000, 500, 9000)));
  EXPECT_EQ(f, WaveFormat::ALaw());
}

TEST(TrimVoice, LeavesTheFileAloneWhenItCannotTrim) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int result;
  } cases[] = {
      {"pure silence", EncodeSamples(SampleCoding::kALaw, std::vector<int16_t>(16000, 0)), -2},
      {"only short clicks",
       EncodeSamples(SampleCoding::kALaw,
                     Concat({std::vector<int16_t>(1000, 0), Tone(400, 500, 9000), std::vector<int16_t>(1000, 0)})),
       -2},
      {"shorter than 1000 bytes", EncodeSamples(SampleCoding::kALaw, Tone(999, 500, 9000)), -2},
      {"broken header", Concat8({{'R', 'I', 'F', 'F'}, std::vector<uint8_t>(2000, 0x55)}), -2},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "rec.al";
    WriteBytes(path, c.file);
    EXPECT_EQ(TrimVoiceFile(path), c.result) << c.what;
    // Every refusal must leave the file byte for byte as it was.
    EXPECT_EQ(ReadBytes(path), c.file) << c.what;
  }
  EXPECT_EQ(TrimVoiceFile(dir / "missing.wav"), -2);
}

TEST(TrimVoice, ASourceWhoseCutCannotBeWrittenIsKept) {
  ScratchDir dir;
  const std::string path = dir / "rec.wav";
  WriteWave(path, SampleCoding::kPcm16, Concat({std::vector<int16_t>(2000, 0), Tone(4000, 500, 9000)}));
  const std::vector<uint8_t> before = ReadBytes(path);
  std::filesystem::create_directory(path + ".tmp");  // the temporary file cannot be created
  // -4 when the cut cannot be written, and the source stays unchanged.
  EXPECT_EQ(TrimVoiceFile(path), -4);
  EXPECT_EQ(ReadBytes(path), before);
}

// ---- loading for editing --------------------------------------------------

TEST(VocFile, LoadsWaveAndRawFilesAndRefusesBadOnes) {
  ScratchDir dir;
  const std::vector<int16_t> tone = Tone(1000, 440, 8000);
  WriteWave(dir / "a.wav", SampleCoding::kALaw, tone);
  WriteWave(dir / "u.wav", SampleCoding::kMuLaw, tone);
  WriteWave(dir / "p.wav", SampleCoding::kPcm16, tone);
  WriteBytes(dir / "raw", EncodeSamples(SampleCoding::kALaw, tone));
  WriteWave(dir / "p8.wav", SampleCoding::kPcm8, tone);
  WaveFormat wide = WaveFormat::Pcm16();
  // Only these formats load for editing. A rate of 11025, 16-bit A-law, 8-bit PCM and a raw file
  // of 159 bytes are refused, while 160 bytes are accepted.
  wide.rate = 11025;
  std::vector<uint8_t> f = MakeWaveHeader(wide, 2000);
  f.resize(f.size() + 2000);
  WriteBytes(dir / "wide.wav", f);
  WaveFormat alaw16 = WaveFormat::ALaw();
  alaw16.bits = 16;
  f = MakeWaveHeader(alaw16, 2000);
  f.resize(f.size() + 2000);
  WriteBytes(dir / "alaw16.wav", f);
  WriteBytes(dir / "small.al", std::vector<uint8_t>(159, 0xD5));
  WriteBytes(dir / "enough.al", std::vector<uint8_t>(160, 0xD5));

  struct Case {
    std::string file;
    int status;
    uint16_t tag;
    std::vector<int16_t> samples;
  } cases[] = {
      {"a.wav", 0, kWaveFormatALaw, Through(SampleCoding::kALaw, tone)},
      {"u.wav", 0, kWaveFormatMuLaw, Through(SampleCoding::kMuLaw, tone)},
      {"p.wav", 0, kWaveFormatPcm, tone},
      {"raw", 0, kWaveFormatALaw, Through(SampleCoding::kALaw, tone)},
      {"enough.al", 0, kWaveFormatALaw, std::vector<int16_t>(160, 8)},
      {"p8.wav", -1, 0, {}},
      {"wide.wav", -1, 0, {}},
      {"alaw16.wav", -1, 0, {}},
      {"small.al", -1, 0, {}},
      {"missing.wav", -1, 0, {}},
  };
  for (const auto& c : cases) {
    // The second argument scales the samples, as the 0.5 and 100.0 loads below show.
    TagVocFile v(dir / c.file, 1.0);
    EXPECT_EQ(v.status(), c.status) << c.file;
    if (c.status != 0) continue;
    EXPECT_EQ(v.source_tag(), c.tag) << c.file;
    EXPECT_EQ(v.samples(), c.samples) << c.file;
  }

  TagVocFile half(dir / "p.wav", 0.5);
  ASSERT_EQ(half.status(), 0);
  // The scaled value is truncated toward zero by the int16_t conversion.
  for (size_t i = 0; i < tone.size(); ++i) ASSERT_EQ(half.samples()[i], int16_t(tone[i] * 0.5)) << i;
  TagVocFile loud(dir / "p.wav", 100.0);  // held to the editing range, never wrapped
  ASSERT_EQ(loud.status(), 0);
  EXPECT_EQ(*std::max_element(loud.samples().begin(), loud.samples().end()), kEditClip);
  EXPECT_EQ(*std::min_element(loud.samples().begin(), loud.samples().end()), -kEditClip);
}

TEST(AutoGain, RaisesQuietSpeechLowersLoudSpeechAndLeavesTheRest) {
  const std::vector<int16_t> quiet_gap(8000, 0);  // more than 26 frames of 160
  struct Case {
    const char* what;
    double amplitude;
    int changed;
    double factor;
  } cases[] = {
      {"quiet: a = 318, factor 6553/318 = 20, at most 10", 500, 1, 10},
      {"soft: a = 1273, factor 6553/1273 = 5", 2000, 1, 5},
      {"normal: 3276 < a <= 9829, unchanged", 8000, 0, 1},
      {"loud: a > 9829, two thirds", 20000, 1, 2.0 / 3.0},
  };
  for (const auto& c : cases) {
    // Whole periods in each frame (400 Hz: 20 samples a period) keep a fixed.
    const std::vector<int16_t> burst = Tone(1600, 400, c.amplitude);
    // Silence on both sides closes the burst, so it is judged as one stretch.
    std::vector<int16_t> s = Concat({quiet_gap, burst, quiet_gap});
    EXPECT_EQ(ApplyAutoGain(s), c.changed) << c.what;
    for (size_t i = 0; i < burst.size(); i += 97) {
      // Loud speech is scaled in integers, as * 2 / 3 with truncation. The other factors multiply
      // and then truncate.
      const int64_t expect = c.factor < 1 ? int64_t(burst[i]) * 2 / 3 : int64_t(burst[i] * c.factor);
      ASSERT_EQ(s[quiet_gap.size() + i], expect) << c.what << " sample " << i;
    }
  }
  // A stretch still open at the end of the file is left as it is.
  std::vector<int16_t> open_end = Concat({quiet_gap, Tone(1600, 400, 500)});
  const std::vector<int16_t> copy = open_end;
  // Nothing changed, so the result is 0 and the samples are untouched.
  EXPECT_EQ(ApplyAutoGain(open_end), 0);
  EXPECT_EQ(open_end, copy);
}

// ---- mixing ---------------------------------------------------------------

// The mix the rules give: `added` summed into `into` from sample `start`.
std::vector<int16_t> ExpectedMix(std::vector<int16_t> into, const std::vector<int16_t>& added, int64_t start) {
  int64_t count = int64_t(added.size());
  // A second file longer than 80000 samples contributes 6000 fewer; for example, 96000 samples add
  // only 90000.
  if (count > 80000) count -= 6000;
  // A negative start skips the first -start added samples, so start -800 begins at added[800].
  // Adding stops at the end of `into`.
  for (int64_t j = std::max<int64_t>(0, -start); j < count && start + j < int64_t(into.size()); ++j) {
    // The sum is taken in int and clamped, so it can exceed the int16 range only before clamping.
    into[size_t(start + j)] = int16_t(std::clamp(into[size_t(start + j)] + added[size_t(j)], -kEditClip, kEditClip));
  }
  return into;
}

TEST(MixVoice, AddsTheShorterFileAtTheOffsetOrTheFirstFromTheStart) {
  HV_REQUIRE_SOX();
  ScratchDir dir;
  const std::string five = dir / "five.wav", two = dir / "two.wav";
  ASSERT_TRUE(Synth(five, "-e a-law", "5 sine 300 vol 0.3"));
  ASSERT_TRUE(Synth(two, "-e a-law", "2 sine 1000 vol 0.3"));
  const std::vector<int16_t> s5 = WaveSamples(five), s2 = WaveSamples(two);
  ASSERT_EQ(s5.size(), 40000u);
  ASSERT_EQ(s2.size(), 16000u);
  struct Case {
    std::string first, second;
    std::vector<int16_t> expected;
  } cases[] = {
      {five, two, ExpectedMix(s5, s2, 4000)},  // the second into the first from 500 ms
      {two, five, ExpectedMix(s5, s2, 0)},     // the first into the second; the offset is not used
  };
  for (const auto& c : cases) {
    const std::string out = dir / "mix.wav";
    // 500 ms is 4000 samples. When the first file is the shorter one, it is added into the second
    // from sample 0 instead.
    EXPECT_EQ(MixVoiceFiles(c.first, 1.0, 500, c.second, 1.0, out), 1);
    const std::vector<uint8_t> f = ReadBytes(out);
    // The mix output has a 44-byte header with a 16-byte "fmt " chunk, unlike the 46-byte header
    // from append and trim. The RIFF size is therefore 40000 + 36.
    ASSERT_EQ(f.size(), 44u + 40000);
    EXPECT_EQ(ReadLe32(&f[16]), 16u);
    EXPECT_EQ(ReadLe32(&f[4]), 40000u + 36);
    WaveFormat format;
    EXPECT_EQ(WaveSamples(out, &format), Through(SampleCoding::kALaw, c.expected)) << c.first;
    EXPECT_EQ(format, WaveFormat::ALaw());
    auto sox = SoxDecode(out);
    ASSERT_TRUE(sox);
    EXPECT_EQ(*sox, Through(SampleCoding::kALaw, c.expected));
  }
}

TEST(MixVoice, KeepsPcmHoldsOffsetsInsideAndClips) {
  ScratchDir dir;
  const std::string a = dir / "a.wav", b = dir / "b.wav", out = dir / "out.wav";
  // 15 s and 12 s: of a second file of more than 80000 samples, 6000 fewer are added.
  WriteWave(a, SampleCoding::kPcm16, std::vector<int16_t>(120000, 100));
  WriteWave(b, SampleCoding::kPcm16, Tone(96000, 250, 2000));
  const std::vector<int16_t> sa(120000, 100), sb = Tone(96000, 250, 2000);
  struct Case {
    const char* what;
    int offset_ms;
    std::vector<int16_t> expected;
  } cases[] = {
      {"6000 fewer", 0, ExpectedMix(sa, sb, 0)},
      {"offset", 1000, ExpectedMix(sa, sb, 8000)},
      {"negative offset drops the second file's start", -100, ExpectedMix(sa, sb, -800)},
      {"offset past the end adds nothing", 20000, sa},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MixVoiceFiles(a, 1.0, c.offset_ms, b, 1.0, out), 1) << c.what;
    WaveFormat format;
    EXPECT_EQ(WaveSamples(out, &format), c.expected) << c.what;
    EXPECT_EQ(format, WaveFormat::Pcm16()) << c.what;
  }

  // Two loud files never leave the editing range.
  WriteWave(a, SampleCoding::kPcm16, Tone(8000, 100, 30000));
  WriteWave(b, SampleCoding::kPcm16, Tone(4000, 100, 30000));
  // 30000 + 30000 exceeds the editing range and is clamped to ±kEditClip.
  ASSERT_EQ(MixVoiceFiles(a, 1.0, 0, b, 1.0, out), 1);
  const std::vector<int16_t> loud = WaveSamples(out);
  EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), kEditClip);
  EXPECT_EQ(*std::min_element(loud.begin(), loud.end()), -kEditClip);
}

TEST(MixVoice, ReportsFailuresAsFailures) {
  ScratchDir dir;
  WriteWave(dir / "a.wav", SampleCoding::kALaw, Tone(4000, 300, 5000));
  // A missing source on either side gives -1, and no output file is created.
  EXPECT_EQ(MixVoiceFiles(dir / "a.wav", 1.0, 0, dir / "missing.wav", 1.0, dir / "out.wav"), -1);
  EXPECT_EQ(MixVoiceFiles(dir / "missing.wav", 1.0, 0, dir / "a.wav", 1.0, dir / "out.wav"), -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
  // An output that cannot be created gives -2.
  EXPECT_EQ(MixVoiceFiles(dir / "a.wav", 1.0, 0, dir / "a.wav", 1.0, dir / "no/dir/out.wav"), -2);
  // The output may be one of the sources.
  EXPECT_EQ(MixVoiceFiles(dir / "a.wav", 1.0, 0, dir / "a.wav", 1.0, dir / "a.wav"), 1);
  const std::vector<int16_t> once = Through(SampleCoding::kALaw, Tone(4000, 300, 5000));
  // a.wav mixed with itself doubles every sample before it is coded back to A-law.
  EXPECT_EQ(WaveSamples(dir / "a.wav"), Through(SampleCoding::kALaw, ExpectedMix(once, once, 0)));
}

}  // namespace
}  // namespace hv
