// Fax: pages made by Txt2FaxFile per second (a full page of mixed Chinese
// and ASCII text), scan lines coded per second, and a whole fax transfer
// between two fax terminals over A-law audio: seconds of audio handled per
// second of CPU, i.e. how many fax calls one core carries at once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "lines/fax_coder.h"
#include "lines/fax_font.h"
#include "lines/fax_terminal.h"
#include "lines/g711.h"
#include "lines/txt2fax.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using hv::testing::TempDir;

// The code table and fonts, made once by tools/make-faxdata.
const std::string& FaxData() {
  static TempDir dir(TempDir::kStay, "hvfaxbench");
  static const std::string path = [] {
    const std::string py = hv::testing::FindProgram("python3");
    const std::string out = dir.path().string();
    hv::testing::RunProgram({py, std::string(HVTEL_SOURCE_DIR) + "/tools/make-faxdata", out});
    return out;
  }();
  return path;
}

// 60 lines: a page of a letter.
std::string Letter() {
  std::string text;
  for (int i = 0; i < 20; ++i) {
    text += hv::GbkFromUtf8("尊敬的客户：您的账户余额为 1,234.56 元，谢谢您的来电。\n");
    text += "\tAccount 6222 0000 1234 5678, statement of 2026-12-14, page 1/1.\n";
    text += "\n";
  }
  return text;
}

void BM_Txt2FaxFile(benchmark::State& st) {
  if (!fs::exists(fs::path(FaxData()) / "huffman.cod")) {
    st.SkipWithError("tools/make-faxdata could not run (unifont missing?)");
    return;
  }
  TempDir tmp;
  hv::testing::WriteFile("letter.txt", Letter());
  for (auto _ : st) {
    if (hv::Txt2FaxFile("letter.txt", "letter.tif", FaxData()) != 0) st.SkipWithError("conversion failed");
  }
  st.counters["pages_per_s"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
  st.counters["bytes"] = double(fs::file_size("letter.tif"));
}
BENCHMARK(BM_Txt2FaxFile)->Unit(benchmark::kMillisecond);

// One drawn text line's 16 scan lines and a blank one.
void BM_CodeTextLine(benchmark::State& st) {
  hv::TagCvtFax coder(FaxData() + "/huffman.cod");
  hv::DrawMem draw(FaxData());
  if (coder.Status() != 0 || draw.Status() != 0) {
    st.SkipWithError("no fax data");
    return;
  }
  draw.Draw("     " + hv::GbkFromUtf8("尊敬的客户：您的账户余额为 1,234.56 元，谢谢。") + " Account 6222 0000 1234");
  const std::vector<uint8_t> blank(hv::TagCvtFax::kLineBytes, 0);
  for (auto _ : st) {
    for (int r = 0; r < hv::DrawMem::kRows; ++r) coder.CodeLine(draw.ScanLine(r));
    coder.CodeLine(blank.data());
  }
  st.counters["scan_lines_per_s"] =
      benchmark::Counter(double(st.iterations()) * (hv::DrawMem::kRows + 1), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CodeTextLine);

// A one-page fax from terminal to terminal, each hearing the other through
// A-law; the figure is audio seconds per CPU second for the pair.
void BM_FaxTransfer(benchmark::State& st) {
  TempDir tmp;
  hv::testing::WriteFile("letter.txt", Letter());
  if (hv::Txt2FaxFile("letter.txt", "letter.tif", FaxData()) != 0) {
    st.SkipWithError("no page");
    return;
  }
  constexpr size_t kBlock = 160;
  double audioSeconds = 0;
  for (auto _ : st) {
    hv::FaxTerminal tx(hv::FaxTerminal::Direction::kSend, "letter.tif", "BENCH TX", true);
    hv::FaxTerminal rx(hv::FaxTerminal::Direction::kReceive, "recv.tif", "BENCH RX", false);
    std::vector<int16_t> toA(kBlock, 0), toB(kBlock, 0), outA(kBlock), outB(kBlock);
    std::vector<uint8_t> law(kBlock);
    int blocks = 0;
    for (; blocks < 50 * 300 && !(tx.Done() && rx.Done()); ++blocks) {
      tx.Exchange(toA, outA);
      rx.Exchange(toB, outB);
      hv::EncodeALaw(outA.data(), kBlock, law.data());
      hv::DecodeALaw(law.data(), kBlock, toB.data());
      hv::EncodeALaw(outB.data(), kBlock, law.data());
      hv::DecodeALaw(law.data(), kBlock, toA.data());
    }
    if (tx.Result() != 0 || rx.Pages() != 1) st.SkipWithError("the transfer failed");
    audioSeconds += blocks * 0.02;
  }
  st.counters["audio_s_per_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
  st.counters["call_s"] = audioSeconds / double(st.iterations());
}
BENCHMARK(BM_FaxTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
