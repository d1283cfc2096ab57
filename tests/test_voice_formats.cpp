// Voice file formats: G.711, OKI ADPCM (".VOX") and its companion WAV files,
// WAV headers. Checked against sox where its decoders follow the same rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "lines/g711.h"
#include "lines/sample_codec.h"
#include "lines/voice_io.h"
#include "lines/voice_source.h"
#include "lines/vox.h"
#include "lines/wave_file.h"
#include "voice_test_support.h"

namespace hv {
namespace {

using namespace voicetest;

// ---- G.711 against sox ----------------------------------------------------

class G711VersusSox : public ::testing::TestWithParam<const char*> {};

TEST_P(G711VersusSox, DecodesEveryCodeLikeSox) {
  HV_REQUIRE_SOX();
  const std::string law = GetParam();
  ScratchDir dir;
  std::vector<uint8_t> codes(256);
  for (int i = 0; i < 256; ++i) codes[size_t(i)] = uint8_t(i);
  const std::string path = dir / ("all." + law);
  WriteBytes(path, codes);
  auto sox = SoxDecode(path, "-t " + law + " -r 8000 -c 1");
  ASSERT_TRUE(sox);
  ASSERT_EQ(sox->size(), 256u);
  for (int i = 0; i < 256; ++i) {
    const int16_t ours = law == "al" ? ALawToLinear(uint8_t(i)) : MuLawToLinear(uint8_t(i));
    EXPECT_EQ(ours, (*sox)[size_t(i)]) << law << " code " << i;
  }
}

// The G.711 rule drops the low bits of a 16-bit sample (13 significant bits
// for A-law, 14 for mu-law); sox rounds to the nearest value instead. So our
// code for v + half a step must be sox's code for v.
TEST_P(G711VersusSox, EncodesEverySampleLikeSoxUpToItsRounding) {
  HV_REQUIRE_SOX();
  const std::string law = GetParam();
  ScratchDir dir;
  std::vector<uint8_t> raw(65536 * 2);
  for (int v = -32768; v < 32768; ++v) WriteLe16(&raw[size_t(2 * (v + 32768))], uint16_t(v));
  const std::string in = dir / "all.raw";
  const std::string out = dir / ("all." + law);
  WriteBytes(in, raw);
  ASSERT_EQ(
      RunCommand("sox -D -t raw -r 8000 -c 1 -e signed -b 16 -L " + Quote(in) + " -t " + law + " " + Quote(out)).status,
      0);
  const std::vector<uint8_t> sox = ReadBytes(out);
  ASSERT_EQ(sox.size(), 65536u);
  const int half_step = law == "al" ? 4 : 2;
  int mismatches = 0;
  for (int v = -32768; v < 32768; ++v) {
    const int16_t w = int16_t(std::min(v + half_step, 32767));
    const uint8_t ours = law == "al" ? LinearToALaw(w) : LinearToMuLaw(w);
    if (ours != sox[size_t(v + 32768)] && ++mismatches < 5) {
      ADD_FAILURE() << law << " sample " << v << ": ours " << int(ours) << ", sox " << int(sox[size_t(v + 32768)]);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Laws, G711VersusSox, ::testing::Values("al", "ul"));

TEST(G711, EncodingADecodedCodeGivesTheCodeBack) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(LinearToALaw(ALawToLinear(uint8_t(c))), c) << c;
    // mu-law has two codes for zero (0x7F and 0xFF); zero encodes as 0xFF.
    if (c != 0x7F) {
      EXPECT_EQ(LinearToMuLaw(MuLawToLinear(uint8_t(c))), c) << c;
    }
  }
  EXPECT_EQ(ALawToLinear(kALawSilence), 8);
  EXPECT_EQ(MuLawToLinear(kMuLawSilence), 0);
}

// ---- OKI ADPCM ------------------------------------------------------------

// Vectors worked out by hand from the decoder's rules: start at step index 16
// (step 73) and sample 0; diff = step/8 + step*b2 + step/2*b1 + step/4*b0,
// negative with b3; the index moves by -1,-1,-1,-1,2,4,6,8; the running sample
// is kept within -2048..2047 and multiplied by 10.
TEST(OkiAdpcm, DecodesHandComputedVectors) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<int16_t> samples;
  } cases[] = {
      // 7: 9+73+36+18=136 (idx 24, step 157); 7: 19+157+78+39=293 -> 429 (idx 32,
      // step 337); 8: -42 -> 387 (idx 31, 307); 0: +38 -> 425 (idx 30, 279);
      // F: -(34+279+139+69)=-521 -> -96 (idx 38, 598); 3: 74+299+149=522 -> 426.
      {"mixed nibbles", {0x77, 0x80, 0xF3}, {1360, 4290, 3870, 4250, -960, 4260}},
      // Index 16 falls by one per 0-nibble: steps 73, 66, 60, 55 give +9, +8, +7, +6.
      {"index falls", {0x00, 0x00}, {90, 170, 240, 300}},
      // Large codes drive the sample to the 12-bit limits: 136, 429, then
      // +631 (step 337) -> 1060, then +1357 (step 724) -> 2417, held at 2047;
      // the index stops at 48.
      {"positive limit",
       {0x77, 0x77, 0x77, 0x77, 0x77},
       {1360, 4290, 10600, 20470, 20470, 20470, 20470, 20470, 20470, 20470}},
      {"negative limit",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {-1360, -4290, -10600, -20480, -20480, -20480, -20480, -20480, -20480, -20480}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeVox(c.bytes), c.samples) << c.what;
  }
}

TEST(OkiAdpcm, StreamingDecodeEqualsWholeDecode) {
  std::vector<uint8_t> bytes(1001);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + (i >> 3));
  const std::vector<int16_t> whole = DecodeVox(bytes);
  SampleDecoder dec(SampleCoding::kVox);
  std::vector<int16_t> pieces(whole.size());
  size_t at = 0;
  for (size_t pos = 0; pos < bytes.size(); pos += 97) {
    const size_t n = std::min<size_t>(97, bytes.size() - pos);
    at += dec.Decode(bytes.data() + pos, n, pieces.data() + at);
  }
  EXPECT_EQ(pieces, whole);
}

// sox's OKI decoder starts at step index 0, scales by 16 and computes the
// difference as step * (2 * code + 1) / 8, which rounds differently from the
// shifted sum used here; so only the waveforms are compared (after a silent
// lead-in brings both step indexes to 0): they must be the same signal up to a
// small drift.
TEST(OkiAdpcm, DecodesSoxEncodedSpeechBandSignalLikeSox) {
  HV_REQUIRE_SOX();
  ScratchDir dir;
  const std::string wav = dir / "sig.wav";
  const std::string vox = dir / "sig.vox";
  ASSERT_TRUE(Synth(wav, "-e signed -b 16", "1.5 sine 300:1200 vol 0.4 pad 0.05 0"));
  ASSERT_EQ(RunCommand("sox -V1 -D " + Quote(wav) + " -t vox " + Quote(vox)).status, 0);
  auto sox = SoxDecode(vox, "-t vox -r 8000 -c 1");
  ASSERT_TRUE(sox);
  const std::vector<int16_t> ours = DecodeVox(ReadBytes(vox));
  ASSERT_EQ(ours.size(), sox->size());
  // Both as 12-bit values.
  double diff_energy = 0, signal_energy = 0;
  for (size_t i = 400; i < ours.size(); ++i) {
    const double a = ours[i] / 10.0, b = (*sox)[i] / 16.0;
    diff_energy += (a - b) * (a - b);
    signal_energy += b * b;
  }
  // Less than 1/100 of the signal's energy differs (better than 20 dB).
  EXPECT_LT(diff_energy, signal_energy / 100) << diff_energy << " vs " << signal_energy;
}

// ---- WAV headers ----------------------------------------------------------

std::vector<uint8_t> Chunk(const char* id, std::vector<uint8_t> body) {
  std::vector<uint8_t> c(8);
  std::copy_n(id, 4, c.begin());
  WriteLe32(&c[4], uint32_t(body.size()));
  c.insert(c.end(), body.begin(), body.end());
  if (body.size() & 1) c.push_back(0);
  return c;
}

std::vector<uint8_t> Riff(std::vector<std::vector<uint8_t>> chunks) {
  std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
  WriteLe32(&f[4], uint32_t(f.size() - 8));
  return f;
}

std::vector<uint8_t> FmtBody(const WaveFormat& f, size_t size) {
  std::vector<uint8_t> b(size, 0);
  WriteLe16(&b[0], f.tag);
  WriteLe16(&b[2], f.channels);
  WriteLe32(&b[4], f.rate);
  WriteLe32(&b[8], f.byte_rate);
  WriteLe16(&b[12], f.block_align);
  WriteLe16(&b[14], f.bits);
  return b;
}

TEST(WaveHeader, FindsTheVoiceDataPastAnyOtherChunks) {
  const std::vector<uint8_t> voice = {1, 2, 3, 4, 5, 6};
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint64_t offset;
  } cases[] = {
      {"plain 16-byte fmt", Riff({Chunk("fmt ", FmtBody(WaveFormat::ALaw(), 16)), Chunk("data", voice)}), 44},
      {"18-byte fmt", Riff({Chunk("fmt ", FmtBody(WaveFormat::ALaw(), 18)), Chunk("data", voice)}), 46},
      {"20-byte fmt", Riff({Chunk("fmt ", FmtBody(WaveFormat::ALaw(), 20)), Chunk("data", voice)}), 48},
      {"one chunk between",
       Riff({Chunk("fmt ", FmtBody(WaveFormat::ALaw(), 16)), Chunk("fact", {0, 0, 0, 0}), Chunk("data", voice)}), 56},
      {"several chunks, one of odd length",
       Riff({Chunk("fmt ", FmtBody(WaveFormat::ALaw(), 16)), Chunk("fact", {0, 0, 0, 0}),
             Chunk("LIST", {'a', 'b', 'c'}), Chunk("junk", std::vector<uint8_t>(300)), Chunk("data", voice)}),
       56 + 12 + 308},
      {"chunk before fmt",
       Riff({Chunk("JUNK", {9, 9}), Chunk("fmt ", FmtBody(WaveFormat::ALaw(), 16)), Chunk("data", voice)}), 54},
  };
  for (const auto& c : cases) {
    auto layout = ParseWave(c.file);
    ASSERT_TRUE(layout) << c.what;
    EXPECT_EQ(layout->data_offset, c.offset) << c.what;
    EXPECT_EQ(layout->data_length, voice.size()) << c.what;
    EXPECT_EQ(layout->format, WaveFormat::ALaw()) << c.what;
    EXPECT_EQ(ReadLe32(&c.file[layout->data_size_pos]), voice.size()) << c.what;
  }
}

TEST(WaveHeader, RefusesBrokenHeadersAndClampsOverlongData) {
  const auto fmt = Chunk("fmt ", FmtBody(WaveFormat::Pcm16(), 16));
  EXPECT_FALSE(ParseWave(Riff({fmt})));                                                 // no data chunk
  EXPECT_FALSE(ParseWave(Riff({Chunk("data", {1, 2}), fmt})));                          // data before fmt
  EXPECT_FALSE(ParseWave(Riff({Chunk("fmt ", {1, 0, 1, 0}), Chunk("data", {1, 2})})));  // short fmt
  std::vector<uint8_t> not_wave = Riff({fmt, Chunk("data", {1, 2})});
  not_wave[8] = 'X';
  EXPECT_FALSE(ParseWave(not_wave));
  EXPECT_FALSE(ParseWave(std::vector<uint8_t>{'R', 'I', 'F', 'F'}));

  // A data length beyond the end of the file (an interrupted writer) is cut.
  std::vector<uint8_t> f = Riff({fmt, Chunk("data", {1, 2, 3, 4})});
  WriteLe32(&f[40], 0x7FFFFFF0);
  auto layout = ParseWave(f);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->data_length, 4u);
}

TEST(WaveHeader, HeadersWeWriteAreReadBackBySox) {
  HV_REQUIRE_SOX();
  ScratchDir dir;
  const std::vector<int16_t> tone = Tone(4000, 440, 8000);
  struct Case {
    SampleCoding coding;
    uint32_t fmt_size;
    const char* encoding;
    const char* bits;
  } cases[] = {
      {SampleCoding::kPcm16, 16, "Signed Integer PCM", "16"},
      {SampleCoding::kPcm16, 18, "Signed Integer PCM", "16"},
      {SampleCoding::kPcm16, 20, "Signed Integer PCM", "16"},
      {SampleCoding::kALaw, 18, "A-law", "8"},
      {SampleCoding::kMuLaw, 18, "u-law", "8"},
      {SampleCoding::kPcm8, 18, "Unsigned Integer PCM", "8"},
  };
  for (const auto& c : cases) {
    const std::string path = dir / ("w" + std::to_string(int(c.coding)) + "_" + std::to_string(c.fmt_size) + ".wav");
    WriteWave(path, c.coding, tone, c.fmt_size);
    SCOPED_TRACE(path);
    EXPECT_EQ(Soxi("-r", path), "8000");
    EXPECT_EQ(Soxi("-c", path), "1");
    EXPECT_EQ(Soxi("-b", path), c.bits);
    EXPECT_EQ(Soxi("-e", path), c.encoding);
    EXPECT_EQ(Soxi("-s", path), "4000");
    auto sox = SoxDecode(path);
    ASSERT_TRUE(sox);
    EXPECT_EQ(*sox, WaveSamples(path));
  }
}

TEST(VoiceSource, TellsWaveRawAndVoxApart) {
  ScratchDir dir;
  WriteWave(dir / "a.wav", SampleCoding::kMuLaw, Tone(200, 440, 3000));
  WriteBytes(dir / "raw.al", std::vector<uint8_t>(300, 0xD5));
  WriteBytes(dir / "p.vox", std::vector<uint8_t>(300, 0x08));
  struct Case {
    std::string path;
    SampleCoding coding;
    uint64_t offset, length;
  } cases[] = {
      {dir / "a.wav", SampleCoding::kMuLaw, 44, 200},
      {dir / "raw.al", SampleCoding::kALaw, 0, 300},
      {dir / "p.vox", SampleCoding::kVox, 0, 300},
  };
  for (const auto& c : cases) {
    auto src = OpenFileSource(c.path);
    ASSERT_TRUE(src);
    auto v = DescribeVoice(*src, IsVoxName(c.path));
    ASSERT_TRUE(v) << c.path;
    EXPECT_EQ(v->coding, c.coding) << c.path;
    EXPECT_EQ(v->layout.data_offset, c.offset) << c.path;
    EXPECT_EQ(v->layout.data_length, c.length) << c.path;
  }
  EXPECT_FALSE(OpenFileSource(dir / "missing.wav"));
  EXPECT_FALSE(OpenFileSource(dir.path().string()));  // a directory is no voice file
  EXPECT_TRUE(IsVoxName("A.VOX"));
  EXPECT_TRUE(IsVoxName("a.Vox"));
  EXPECT_FALSE(IsVoxName("a.vox.wav"));
}

TEST(VoiceIo, ScriptPathsUseForwardSlashes) {
  EXPECT_EQ(NativePath("voc\\sub\\a.wav"), "voc/sub/a.wav");
  EXPECT_EQ(NativePath("/abs/a.wav"), "/abs/a.wav");
}

// ---- VOX companions -------------------------------------------------------

void SetMtime(const std::string& path, time_t sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(VoxCompanion, IsMadeOnceAndRemadeWhenTheVoxChanges) {
  ScratchDir dir;
  const std::string vox = dir / "p.VOX";
  const std::string wav = VoxCompanionName(vox);
  EXPECT_EQ(wav, dir / "p.VOX.wav");
  std::vector<uint8_t> bytes(2000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13);
  WriteBytes(vox, bytes);
  SetMtime(vox, 1'000'000);

  ASSERT_EQ(EnsureVoxCompanion(vox), 0);
  WaveFormat f;
  EXPECT_EQ(WaveSamples(wav, &f), DecodeVox(bytes));
  EXPECT_EQ(f, WaveFormat::Pcm16());
  const std::vector<uint8_t> file = ReadBytes(wav);
  ASSERT_GE(file.size(), 46u);
  EXPECT_EQ(ReadLe32(&file[16]), 18u);                // 18-byte "fmt " chunk
  EXPECT_EQ(ReadLe32(&file[42]), 4u * bytes.size());  // data length
  EXPECT_EQ(ReadLe32(&file[4]), file.size() - 8);     // RIFF length

  // Reused while it is not older than the VOX file: a marker survives.
  std::vector<uint8_t> marked = file;
  marked.back() ^= 0x55;
  WriteBytes(wav, marked);
  SetMtime(wav, 1'000'100);
  ASSERT_EQ(EnsureVoxCompanion(vox), 0);
  EXPECT_EQ(ReadBytes(wav), marked);

  // Remade once the VOX file is newer.
  std::vector<uint8_t> changed(1000, 0x17);
  WriteBytes(vox, changed);
  SetMtime(vox, 1'000'200);
  ASSERT_EQ(EnsureVoxCompanion(vox), 0);
  EXPECT_EQ(WaveSamples(wav), DecodeVox(changed));

  EXPECT_EQ(EnsureVoxCompanion(dir / "missing.vox"), -1);
}

TEST(VoxCompanion, IsReadBackBySoxWithTheSameSamples) {
  HV_REQUIRE_SOX();
  ScratchDir dir;
  const std::string vox = dir / "p.vox";
  std::vector<uint8_t> bytes(4000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i * 7919) >> 3);
  WriteBytes(vox, bytes);
  ASSERT_EQ(EnsureVoxCompanion(vox), 0);
  auto sox = SoxDecode(VoxCompanionName(vox));
  ASSERT_TRUE(sox);
  EXPECT_EQ(*sox, DecodeVox(bytes));
}

TEST(VoxCompanion, LinesDecodingTheSamePromptAtOnceNeverSeeAPartialFile) {
  ScratchDir dir;
  const std::string vox = dir / "p.vox";
  std::vector<uint8_t> bytes(200000, 0x35);
  WriteBytes(vox, bytes);
  const std::vector<int16_t> expected = DecodeVox(bytes);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // The prompt keeps "changing", so every line decodes it again and again.
  std::thread toucher([&] {
    for (time_t t = 2'000'000; !done; ++t) {
      SetMtime(vox, t);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> lines;
  for (int t = 0; t < 4; ++t) {
    lines.emplace_back([&] {
      for (int round = 0; round < 10; ++round) {
        if (EnsureVoxCompanion(vox) != 0) ++bad;
        if (WaveSamples(VoxCompanionName(vox)) != expected) ++bad;
      }
    });
  }
  for (auto& t : lines) t.join();
  done = true;
  toucher.join();
  EXPECT_EQ(bad.load(), 0);
  // No temporary files are left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"p.vox", "p.vox.wav"}));
}

}  // namespace
}  // namespace hv
