// The concatenation speech engine and what it stands on: the voice library
// (its reader refuses what it cannot trust), text to syllables at the edges
// of the text and of the table, the output formats, Big5 text, the A-law
// converter and the ADPCM encoder.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "base/text.h"
#include "lines/alaw_convert.h"
#include "lines/big5_text.h"
#include "lines/pinyin_engine.h"
#include "lines/voc_lib.h"
#include "lines/vox.h"
#include "voice_test_support.h"

namespace hv {
namespace {

using namespace voicetest;

const std::string& G(const char* utf8) {
  static std::map<std::string, std::string> cache;
  auto [it, added] = cache.try_emplace(utf8);
  if (added) it->second = GbkFromUtf8(utf8);
  return it->second;
}

// The GBK bytes of one character.
std::pair<uint8_t, uint8_t> Code(const char* utf8) {
  const std::string& g = G(utf8);
  return {uint8_t(g[0]), uint8_t(g[1])};
}

std::string Join(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& n : list) out += (out.empty() ? "" : " ") + n;
  return out;
}

// A library whose recordings are their names in brackets, with the
// characters given and every name the rules can produce.
struct SmallLibrary {
  std::vector<std::pair<const char*, const char*>> chars = {
      {"中", "ZHONG1"}, {"国", "GUO2"}, {"行", "XING2"}, {"银", "YIN2"}, {"重", "ZHONG4"},
      {"庆", "QING4"},  {"啊", "A1"},   {"电", "DIAN4"}, {"话", "HUA4"},
  };
  std::vector<VocLibRecording> recordings;
  CharTableBuilder table;

  SmallLibrary() {
    std::set<std::string> names{"mute", "DIAN3", "FU4", "JIAN3", "JIA1", "ZHENG4", "CHONG2", "HANG2"};
    for (char c = '0'; c <= '9'; ++c) names.insert(std::string(1, c));
    for (char c = 'A'; c <= 'Z'; ++c) names.insert(std::string(1, c));
    for (const auto& [ch, name] : chars) {
      const auto [hi, lo] = Code(ch);
      table.Set(hi, lo, name);
      names.insert(name);
    }
    for (const auto& n : names) {
      const std::string said = "[" + n + "]";
      recordings.push_back({n, std::vector<uint8_t>(said.begin(), said.end())});
    }
  }
  std::vector<uint8_t> Bytes() const { return BuildVocLib(recordings, table.bytes()); }
};

class Engine : public ::testing::Test {
 protected:
  void Write(const std::vector<uint8_t>& bytes) { WriteBytes(dir / kVocLibFileName, bytes); }
  int Load() { return engine.LoadVoiceLibrary(dir.path().string()); }
  std::string Names(std::string_view text) {
    std::vector<std::string> list;
    engine.TextToSyllables(text, list);
    return Join(list);
  }

  ScratchDir dir;
  CGetHypy engine;
};

// ---- the library ------------------------------------------------------------

TEST_F(Engine, LoadsOnceAndStoresNamesShifted) {
  SmallLibrary lib;
  std::vector<uint8_t> bytes = lib.Bytes();
  // The names are not stored as plain text.
  EXPECT_EQ(bytes[kVocLibHeaderSize], uint8_t(lib.recordings[0].name[0] - kVocLibNameShift));
  Write(bytes);
  EXPECT_EQ(engine.status(), -1);
  EXPECT_EQ(engine.LoadVoiceLibrary((dir / "absent").c_str()), -1);
  EXPECT_EQ(Load(), 0);
  EXPECT_EQ(engine.status(), 0);
  // The directory gets the separator scripts write.
  const std::string path = dir.path().string() + "\\HvVocLib.dat";
  EXPECT_EQ(engine.LibraryPath(), path);
  // Another directory does not reload; after Unload a load reads again.
  EXPECT_EQ(engine.LoadVoiceLibrary("/nonexistent"), 0);
  EXPECT_EQ(engine.LibraryPath(), path);
  engine.Unload();
  EXPECT_EQ(engine.status(), -1);
  EXPECT_EQ(engine.LoadVoiceLibrary("/nonexistent"), -1);
}

TEST_F(Engine, ALaterEntryOfANameReplacesAnEarlierOne) {
  SmallLibrary lib;
  lib.recordings.push_back({"GUO2", {'n', 'e', 'w'}});
  Write(lib.Bytes());
  ASSERT_EQ(Load(), 0);
  ASSERT_EQ(engine.Synthesize(G("国"), dir / "out.raw"), 1);
  EXPECT_EQ(ReadBytes(dir / "out.raw"), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

// Every header, index or offset that points outside the file is refused
// whole: no allocation from it, no read past the end.
TEST_F(Engine, RefusesACorruptLibrary) {
  const std::vector<uint8_t> good = SmallLibrary().Bytes();
  const uint32_t base = ReadLe32(&good[4]);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> corrupt;
  };
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); }},
      {"shorter than the header", [](auto& b) { b.resize(11); }},
      {"count past the file", [](auto& b) { WriteLe32(&b[0], 0xFFFFFFFF); }},
      {"index cut short", [base](auto& b) { b.resize(base - 4); }},
      {"data base past the file", [](auto& b) { WriteLe32(&b[4], uint32_t(b.size() + 1)); }},
      {"data base inside the index", [](auto& b) { WriteLe32(&b[4], 20); }},
      {"table past the file", [](auto& b) { WriteLe32(&b[8], 0xFFFFFFF0); }},
      {"recording past the file", [](auto& b) { WriteLe32(&b[kVocLibHeaderSize + 8], uint32_t(b.size())); }},
      {"recording length wraps", [](auto& b) { WriteLe32(&b[kVocLibHeaderSize + 12], 0xFFFFFFFF); }},
      {"recordings cut short", [base](auto& b) { b.resize(base + 20); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.corrupt(bytes);
    Write(bytes);
    EXPECT_EQ(Load(), -1);
    EXPECT_EQ(engine.status(), -1);
    std::vector<std::string> list{"stale"};
    EXPECT_EQ(engine.TextToSyllables("abc", list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(engine.Synthesize("abc", dir / "x.raw"), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.raw"));
  }
  Write(good);
  EXPECT_EQ(Load(), 0);
}

// ---- text to syllables ------------------------------------------------------

TEST_F(Engine, NamesCharactersDigitsLettersAndPauses) {
  Write(SmallLibrary().Bytes());
  ASSERT_EQ(Load(), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"中国", "ZHONG1 GUO2"},
      {"银行", "YIN2 HANG2"},
      {"行", "XING2"},
      {"重庆", "CHONG2 QING4"},
      {"3.5", "3 DIAN3 5"},
      {"-5", "FU4 5"},
      {"2-1", "2 JIAN3 1"},
      {"+8 1+1", "ZHENG4 8 1 JIA1 1"},
      {"Hi!", "H I mute mute"},
      {"a, b; c: d?", "A mute B mute C mute D mute mute"},
      {"x..y", "X mute Y"},
      {"end.", "E N D mute"},
      {" \t\r\n", ""},
      {"Ａａ⑸０９", "A A 5 0 9"},
      {"，：；", "mute mute mute"},
      {"。？！．", "mute mute mute mute mute mute mute mute"},
      {"（中）", "mute ZHONG1 mute"},
      // A character the table does not name gives nothing.
      {"中好国", "ZHONG1 GUO2"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Names(G(text)), want) << text;
  std::vector<std::string> list;
  EXPECT_EQ(engine.TextToSyllables(G("中国"), list), 2);
}

// The edges of the text and of the table: nothing is read past either.
TEST_F(Engine, NothingIsReadPastTheTextOrTheTable) {
  SmallLibrary lib;
  lib.table.Set(0xB1, 0xA1, "NEXT1");  // the record after the end of row 0xB0
  Write(lib.Bytes());
  ASSERT_EQ(Load(), 0);
  // A polyphone's first character at the very end of a text held in a buffer
  // of exactly its size (AddressSanitizer sees any read beyond).
  auto exact = [](const std::string& s) {
    auto buf = std::make_unique<char[]>(s.size());
    std::memcpy(buf.get(), s.data(), s.size());
    return buf;
  };
  const std::string zhong = G("重");
  auto one = exact(zhong);
  EXPECT_EQ(Names(std::string_view(one.get(), zhong.size())), "ZHONG4");
  const std::string bank = G("国行");
  auto two = exact(bank);
  EXPECT_EQ(Names(std::string_view(two.get(), bank.size())), "GUO2 XING2");
  // A lead byte at the very end names nothing; so does one before 0xFF (it
  // would index the next row of the table).
  const std::string lead = G("中") + "\xD6";
  auto three = exact(lead);
  EXPECT_EQ(Names(std::string_view(three.get(), lead.size())), "ZHONG1");
  EXPECT_EQ(Names(G("国") + "\xB0\xFF" + G("中")), "GUO2 ZHONG1");
  // Only the first 2048 bytes count: "重庆" cut after "重" reads ZHONG4.
  std::string longText(2046, ' ');
  longText += G("重庆");
  EXPECT_EQ(Names(longText), "ZHONG4");
  longText.replace(0, 2, "");
  EXPECT_EQ(Names(longText), "CHONG2 QING4");
}

TEST_F(Engine, ACharacterPastTheTableHasNoName) {
  SmallLibrary lib;
  // Only the first row (lead byte 0xB0) of the table is in the file.
  std::vector<uint8_t> row(lib.table.bytes().begin(), lib.table.bytes().begin() + kGb2312RowSize * kCharRecordSize);
  Write(BuildVocLib(lib.recordings, row));
  ASSERT_EQ(Load(), 0);
  EXPECT_EQ(Names(G("啊中")), "A1");
}

// ---- writing the speech -----------------------------------------------------

TEST_F(Engine, WritesTheFormatTheNameAsksFor) {
  Write(SmallLibrary().Bytes());
  ASSERT_EQ(Load(), 0);
  const std::string said = "[ZHONG1][GUO2]";
  const std::vector<uint8_t> data(said.begin(), said.end());
  // Raw A-law for any other name.
  ASSERT_EQ(engine.Synthesize(G("中国"), dir / "a.raw"), 2);
  EXPECT_EQ(ReadBytes(dir / "a.raw"), data);
  // An A-law WAV file with a 46-byte header.
  for (const char* name : {"a.wav", "a.WAV"}) {
    ASSERT_EQ(engine.Synthesize(G("中国"), dir / name), 2);
    const std::vector<uint8_t> file = ReadBytes(dir / name);
    ASSERT_EQ(file.size(), 46 + data.size());
    EXPECT_EQ(ReadLe32(&file[4]), file.size() - 8);
    EXPECT_EQ(ReadLe32(&file[16]), 18u);
    EXPECT_EQ(ReadLe16(&file[20]), kWaveFormatALaw);
    EXPECT_EQ(ReadLe32(&file[42]), data.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 46, file.end()), data);
  }
  // ".vox": OKI ADPCM of the same voice, two samples a byte.
  ASSERT_EQ(engine.Synthesize(G("中国"), dir / "a.VOX"), 2);
  EXPECT_EQ(ReadBytes(dir / "a.VOX").size(), (data.size() + 1) / 2);
}

TEST_F(Engine, CreatesNoFileWithoutVoice) {
  Write(SmallLibrary().Bytes());
  const std::string out = dir / "keep.wav";
  WriteBytes(out, {1, 2, 3});
  // No library yet.
  EXPECT_EQ(engine.Synthesize(G("中国"), out), -1);
  ASSERT_EQ(Load(), 0);
  // Nothing to say; nothing recorded for what is said.
  EXPECT_EQ(engine.Synthesize("  ", out), -1);
  EXPECT_EQ(engine.Synthesize(G("好"), out), -1);
  EXPECT_EQ(engine.Synthesize(G("中"), dir / "no/such/dir.wav"), -1);
  // The library file went away after the load.
  std::filesystem::remove(dir / kVocLibFileName);
  EXPECT_EQ(engine.Synthesize(G("中国"), out), -2);
  EXPECT_EQ(ReadBytes(out), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Engine, UsesAtMost10240BytesOfARecording) {
  SmallLibrary lib;
  for (auto& r : lib.recordings) {
    if (r.name == "A") r.alaw.assign(20000, 0x55);
  }
  Write(lib.Bytes());
  ASSERT_EQ(Load(), 0);
  ASSERT_EQ(engine.Synthesize("ab", dir / "x.raw"), 2);
  EXPECT_EQ(ReadBytes(dir / "x.raw").size(), 10240u + 3);
}

// Lines speak side by side while the library is replaced under them: each
// operation keeps the library it started with.
TEST_F(Engine, LinesSpeakWhileTheLibraryIsReplaced) {
  Write(SmallLibrary().Bytes());
  ASSERT_EQ(Load(), 0);
  const std::string bank = G("中国银行");
  const std::string china = G("中国");
  std::atomic<bool> stop{false};
  std::vector<std::thread> lines;
  std::atomic<int> bad{0};
  for (int t = 0; t < 3; ++t) {
    lines.emplace_back([&, t] {
      const std::string out = dir / ("line" + std::to_string(t) + ".raw");
      std::vector<std::string> list;
      for (int k = 0; k < 200 && !stop; ++k) {
        const int n = engine.TextToSyllables(bank, list);
        if (n != 0 && Join(list) != "ZHONG1 GUO2 YIN2 HANG2") ++bad;
        const int r = engine.Synthesize(china, out);
        if (r != 2 && r != -1) ++bad;
      }
    });
  }
  for (int k = 0; k < 50; ++k) {
    engine.Unload();
    Load();
  }
  stop = true;
  for (auto& t : lines) t.join();
  EXPECT_EQ(bad, 0);
}

// ---- Big5 ---------------------------------------------------------------------

TEST(Big5, DetectsBig5AndLeavesGbkAlone) {
  auto big5 = [](const char* utf8) { return ConvertCodePage(utf8, "UTF-8", "CP950", "?"); };
  EXPECT_TRUE(IsBig5Text(big5("電話號碼")));  // second bytes 0x71 and 0x58
  EXPECT_TRUE(IsBig5Text("abc " + big5("電話")));
  EXPECT_FALSE(IsBig5Text(big5("中國")));  // no second byte below 0xA1: GB2312 looks the same
  EXPECT_FALSE(IsBig5Text(G("中国银行，欢迎！")));
  EXPECT_FALSE(IsBig5Text("plain ASCII @ text"));
  EXPECT_FALSE(IsBig5Text(""));
  EXPECT_FALSE(IsBig5Text("\xB0"));
  // Lead, trail, then '@' on its own: no pair ends in 0x40-0x7E.
  EXPECT_FALSE(IsBig5Text("\xB0\xA1@"));
  // GBK with extension characters: a lead byte 0x81-0xA0, or a second byte
  // 0x80-0xA0, is a pair Big5 cannot hold.
  EXPECT_FALSE(IsBig5Text("\x81\x40"));
  EXPECT_FALSE(IsBig5Text("\xAA\x40\xAA\x90"));
  // An extension character whose pair Big5 could hold is still taken for Big5.
  EXPECT_TRUE(IsBig5Text("\xAA\x40"));
}

TEST(Big5, ConvertsToSimplifiedGbk) {
  auto big5 = [](const char* utf8) { return ConvertCodePage(utf8, "UTF-8", "CP950", "?"); };
  EXPECT_EQ(Big5ToGbk("abc 123"), "abc 123");
  // Broken sequences become '?', a broken pair as a whole; nothing else is lost.
  EXPECT_EQ(Big5ToGbk("a\xA3\xC0z"), "a?z");
  EXPECT_EQ(Big5ToGbk("a\xA4"), "a?");
  if (!HasSimplifiedTable()) GTEST_SKIP() << "built without unicode-data: no simplified table";
  EXPECT_EQ(Big5ToGbk(big5("電話號碼，謝謝！")), G("电话号码，谢谢！"));
  EXPECT_EQ(Big5ToGbk(big5("臺灣銀行")), G("台湾银行"));
}

// ---- the A-law converter and the ADPCM encoder ----------------------------------

TEST(ALawConverter, EncodesOnTheContinuousCurve) {
  EXPECT_EQ(ContinuousALaw(0), 0x55);
  EXPECT_EQ(ContinuousALaw(16384), 0x3B);
  EXPECT_EQ(ContinuousALaw(-16384), 0xBB);
  EXPECT_EQ(ContinuousALaw(32767), 127 ^ 0x55);
  EXPECT_EQ(ContinuousALaw(-32768), 255 ^ 0x55);
  for (int s = 97; s < 32767; s += 97)
    EXPECT_LE(ContinuousALaw(int16_t(s - 97)) ^ 0x55, ContinuousALaw(int16_t(s)) ^ 0x55);
}

TEST(ALawConverter, ConvertsPcmWavFilesAndRefusesOthers) {
  ScratchDir dir;
  const std::vector<int16_t> samples = {0, 16384, -16384, 100, -100};
  WriteWave(dir / "pcm.wav", SampleCoding::kPcm16, samples, 18);
  ASSERT_EQ(ConvertPcmWavToAlaw(dir / "pcm.wav", dir / "a.wav"), 0);
  const std::vector<uint8_t> out = ReadBytes(dir / "a.wav");
  ASSERT_EQ(out.size(), 46u + samples.size());
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 46), MakeWaveHeader(ALawFileFormat(1, 8000), 5, 18));
  EXPECT_EQ(out[46], 0x55);
  EXPECT_EQ(out[47], 0x3B);
  EXPECT_EQ(out[48], 0xBB);

  WriteWave(dir / "pcm8.wav", SampleCoding::kPcm8, samples);
  EXPECT_EQ(ConvertPcmWavToAlaw(dir / "pcm8.wav", dir / "b.wav"), -3);
  WriteBytes(dir / "text.wav", std::vector<uint8_t>(100, 'x'));
  EXPECT_EQ(ConvertPcmWavToAlaw(dir / "text.wav", dir / "b.wav"), -2);
  EXPECT_EQ(ConvertPcmWavToAlaw(dir / "missing.wav", dir / "b.wav"), -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "b.wav"));
  EXPECT_EQ(ConvertPcmWavToAlaw(dir / "pcm.wav", dir / "no/dir/b.wav"), -2);
}

TEST(VoxEncoder, DecodesBackToTheVoice) {
  const std::vector<int16_t> tone = Tone(8000, 440, 12000);
  const std::vector<uint8_t> vox = OkiAdpcmEncoder().Encode(tone);
  ASSERT_EQ(vox.size(), tone.size() / 2);
  const std::vector<int16_t> back = DecodeVox(vox);
  ASSERT_EQ(back.size(), tone.size());
  std::vector<int16_t> error(tone.size());
  for (size_t i = 0; i < tone.size(); ++i) error[i] = int16_t(back[i] - tone[i]);
  // After the coder has found its step (the first 50 ms), the error stays
  // more than 20 dB below the signal.
  const std::vector<int16_t> settled(error.begin() + 400, error.end());
  EXPECT_LT(Rms(settled), Rms(tone) / 10);
  EXPECT_EQ(OkiAdpcmEncoder().Encode(std::vector<int16_t>{0, 0, 0}).size(), 2u);
}

}  // namespace
}  // namespace hv
