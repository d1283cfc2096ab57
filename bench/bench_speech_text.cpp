// Number reading and the concatenation engine, per call: building the prompt
// list of PlayNumber in each mode, and turning a text into syllable names
// (TextToSyllables) on a full character table.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "lines/number_reading.h"
#include "lines/pinyin_engine.h"
#include "lines/voc_lib.h"
#include "lines/voice_io.h"
#include "support/temp_dir.h"

namespace {

struct NumberCase {
  const char* text;
  int mode;
  bool english;
};

const NumberCase kNumbers[] = {
    {"123456789012", hv::kReadNumber, false}, {"3.1415926", hv::kReadNumber, false},
    {"12.05", hv::kReadMoney, false},         {"13800138000", hv::kReadDigits, false},
    {"2024-03-15", hv::kReadDate, false},     {"12:30:45", hv::kReadClock, false},
    {"2147483647", hv::kReadNumber, true},    {"12.5", hv::kReadMoney, true},
};

// One prompt list per iteration, in the mode given by the argument (index
// into kNumbers); the list keeps its capacity as a line's would not, so the
// figure includes the list's allocation.
void BM_PlayNumberList(benchmark::State& st) {
  const NumberCase& c = kNumbers[st.range(0)];
  for (auto _ : st) {
    hv::PromptList list;
    hv::NumberPrompts(c.text, c.mode, c.english, list);
    benchmark::DoNotOptimize(list.data());
  }
  st.SetLabel(std::string(c.text) + (c.english ? " en" : " zh") + " mode " + std::to_string(c.mode));
}
BENCHMARK(BM_PlayNumberList)->DenseRange(0, std::size(kNumbers) - 1);

// A library whose table names every GB2312 character (no recordings are
// needed to name syllables).
class FullTable {
 public:
  FullTable() : dir_(hv::testing::TempDir::kStay, "hvbench") {
    hv::CharTableBuilder table;
    for (int hi = 0xB0; hi <= 0xF7; ++hi) {
      for (int lo = 0xA1; lo <= 0xFE; ++lo) table.Set(uint8_t(hi), uint8_t(lo), "ZHONG1");
    }
    std::vector<hv::VocLibRecording> recordings = {{"ZHONG1", std::vector<uint8_t>(2000, 0x55)}};
    hv::ReplaceFile(dir_ / hv::kVocLibFileName, hv::BuildVocLib(recordings, table.bytes()));
    engine_.LoadVoiceLibrary(dir_.path().string());
  }
  const hv::CGetHypy& engine() const { return engine_; }

 private:
  hv::testing::TempDir dir_;
  hv::CGetHypy engine_;
};

// A sentence of the length an IVR speaks (about 60 characters: Chinese,
// digits, punctuation, a polyphone), per call.
void BM_TextToSyllables(benchmark::State& st) {
  static FullTable lib;
  const std::string text = hv::GbkFromUtf8(
      "您好，欢迎致电重庆银行客户服务中心。您的账户余额为12345.67元，"
      "本月还款日为3月15日。查询请按1，人工服务请按0。谢谢！");
  std::vector<std::string> list;
  for (auto _ : st) {
    benchmark::DoNotOptimize(lib.engine().TextToSyllables(text, list));
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(text.size()));
  st.SetLabel(std::to_string(list.size()) + " names");
}
BENCHMARK(BM_TextToSyllables);

}  // namespace
