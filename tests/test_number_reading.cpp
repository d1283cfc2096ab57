// Number reading below the script: the readings' contracts on text that is
// no number, and the memory join of prompts. (What each mode reads is in the
// script-file tests, tests/scripts/run/numbers/.)
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "lines/number_play.h"
#include "lines/number_reading.h"
#include "lines/wave_file.h"

namespace hv {
namespace {

std::string Join(const PromptList& list) {
  std::string out;
  for (std::string_view n : list) out += (out.empty() ? "" : " ") + std::string(n);
  return out;
}

std::string Read(std::string_view text, int mode, bool english = false) {
  PromptList list;
  const int r = NumberPrompts(text, mode, english, list);
  return r < 0 ? "-1" : Join(list);
}

TEST(NumberReading, ChineseReadingTakesOnlyDigitsUpToTwelve) {
  PromptList out;
  EXPECT_TRUE(ChineseReading("999999999999", out));
  EXPECT_EQ(Join(out), "9 qian 9 bai 9 shi 9 yyi 9 qian 9 bai 9 shi 9 wan 9 qian 9 bai 9 shi 9");
  out.clear();
  EXPECT_FALSE(ChineseReading("1000000000000", out));
  EXPECT_FALSE(ChineseReading("12a", out));
  EXPECT_FALSE(ChineseReading("1:", out));  // ':' is '9' + 1: never a table index
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(ChineseReading("", out));
  EXPECT_TRUE(out.empty());
}

TEST(NumberReading, LongDecimalsAreDecidedOnTheirDigits) {
  // A decimal part no integer holds: read when it has a non-zero digit.
  const std::string zeros(60, '0');
  EXPECT_EQ(Read("7." + zeros, kReadNumber), "7");
  EXPECT_EQ(Read("7." + zeros + "1", kReadNumber).substr(0, 8), "7 dian 0");
  EXPECT_EQ(Read("7." + zeros + "1", kReadNumber, true).substr(0, 8), "7 dian 0");
  EXPECT_EQ(Read("99999999999999999999", kReadNumber, true), Read("2147483647", kReadNumber, true));
  EXPECT_EQ(Read("-99999999999999999999", kReadNumber, true), "0");
  EXPECT_EQ(LeadingInteger("  \t-42xyz"), -42);
  EXPECT_EQ(LeadingInteger("+7"), 7);
}

// Any bytes at all, in every mode and language: only known prompts come out.
TEST(NumberReading, AnyTextGivesOnlyKnownPrompts) {
  std::set<std::string> known = {"dian",    "shi",     "bai",      "qian",    "wan",     "yyi", "yuan",
                                 "jiao",    "fen",     "li",       "nian",    "yue",     "ri",  "miao",
                                 "xiaoshi", "hundred", "thousand", "million", "billion", "and"};
  for (int v = 0; v <= 90; ++v) {
    if (!TagEnNumber::Name(v).empty()) known.insert(std::string(TagEnNumber::Name(v)));
  }
  std::mt19937 rng(27);
  std::uniform_int_distribution<int> byte(0, 255), len(0, 30), pick(0, 3);
  const char kDigitish[] = "0123456789.:-/ ";
  for (int k = 0; k < 3000; ++k) {
    std::string text;
    const int n = len(rng);
    for (int i = 0; i < n; ++i) text.push_back(pick(rng) == 0 ? char(byte(rng)) : kDigitish[byte(rng) % 15]);
    for (int mode = -1; mode <= 6; ++mode) {
      for (bool english : {false, true}) {
        PromptList out;
        NumberPrompts(text, mode, english, out);
        for (std::string_view p : out) ASSERT_TRUE(known.count(std::string(p))) << "'" << p << "' from " << text;
      }
    }
  }
}

std::shared_ptr<const MemStruct> Mem(std::vector<uint8_t> bytes) {
  auto m = std::make_shared<MemStruct>();
  m->bytes = std::move(bytes);
  return m;
}

TEST(NumberPlay, JoinsMemoryPromptsWithoutTheirHeaders) {
  std::vector<uint8_t> a(100, 'a'), b(150, 'b'), tiny(90, 't');
  const std::shared_ptr<const MemStruct> parts[] = {Mem(a), Mem(tiny), Mem(b), nullptr};
  auto joined = JoinMemoryPrompts(parts);
  ASSERT_TRUE(joined);
  // The first whole; the 90-byte prompt adds nothing (never a negative length).
  std::vector<uint8_t> want = a;
  want.insert(want.end(), 60, 'b');
  EXPECT_EQ(joined->bytes, want);
  EXPECT_FALSE(JoinMemoryPrompts({}));

  // A WAV first prompt: its lengths cover the whole join.
  std::vector<uint8_t> wav = MakeWaveHeader(WaveFormat::ALaw(), 200, 18);
  wav.resize(wav.size() + 200, 0x55);
  const std::shared_ptr<const MemStruct> waves[] = {Mem(wav), Mem(wav)};
  joined = JoinMemoryPrompts(waves);
  const auto layout = ParseWave(joined->bytes);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->data_length, 200u + 246u - 90u);
  EXPECT_EQ(ReadLe32(&joined->bytes[4]), joined->bytes.size() - 8);
}

}  // namespace
}  // namespace hv
