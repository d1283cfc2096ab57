// Reading text files line by line: FileReadLine as a script runs it (a
// while loop over a file of 100,000 lines), the script-file stream's
// ReadLine alone, and std::getline over an ifstream as the yardstick of the
// same work, run side by side.
//
// Counters: items_per_second is lines per second, bytes_per_second the
// file's bytes per second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "host/register_builtins.h"
#include "host/script_runner.h"
#include "script/source_cache.h"
#include "services/text_files.h"
#include "support/temp_dir.h"

namespace hv {
namespace {

constexpr int kLines = 100000;

// A file of kLines lines of 20 to 99 bytes (CR LF every seventh line).
class LinesFile {
 public:
  LinesFile() {
    std::string text;
    for (int i = 0; i < kLines; ++i) {
      const int len = 20 + (i * 37) % 80;
      for (int k = 0; k < len; ++k) text.push_back(char('a' + (i + k) % 26));
      text += i % 7 == 0 ? "\r\n" : "\n";
    }
    std::ofstream("lines.txt", std::ios::binary | std::ios::trunc) << text;
    bytes_ = int64_t(text.size());
  }
  int64_t bytes() const { return bytes_; }

 private:
  testing::TempDir dir_;  // entered: the file is "lines.txt" in it
  int64_t bytes_ = 0;
};

void Count(benchmark::State& state, const LinesFile& file) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
  state.SetBytesProcessed(int64_t(state.iterations()) * file.bytes());
}

void BM_FileReadLineScript(benchmark::State& state) {
  LinesFile file;
  RegisterAllBuiltins();
  TheScriptCache().ClearCache();
  std::ofstream("read.hvs", std::ios::binary | std::ios::trunc) << "h = -1;\n"
                                                                   "l = \"\";\n"
                                                                   "n = 0;\n"
                                                                   "FileOpen(\"lines.txt\", \"r\", h);\n"
                                                                   "r = FileReadLine(h, l);\n"
                                                                   "while (r >= 0)\n"
                                                                   "{\n"
                                                                   "  n = n + 1;\n"
                                                                   "  r = FileReadLine(h, l);\n"
                                                                   "}\n"
                                                                   "FileClose(h);\n"
                                                                   "return(n);\n";
  ScriptRunner runner(0);
  if (runner.Compile("read.hvs") != 0) {
    state.SkipWithError("the script does not compile");
    return;
  }
  for (auto _ : state) {
    if (runner.Run() != kLines) {
      state.SkipWithError("the script counted a wrong number of lines");
      return;
    }
  }
  Count(state, file);
}
BENCHMARK(BM_FileReadLineScript)->Unit(benchmark::kMillisecond);

void BM_FileReadLineStream(benchmark::State& state) {
  LinesFile file;
  std::string line;
  for (auto _ : state) {
    auto f = TTextFileRead::Open("lines.txt", "r");
    int n = 0;
    while (f->ReadLine(line)) ++n;
    benchmark::DoNotOptimize(n);
  }
  Count(state, file);
}
BENCHMARK(BM_FileReadLineStream)->Unit(benchmark::kMillisecond);

void BM_IfstreamGetline(benchmark::State& state) {
  LinesFile file;
  std::string line;
  for (auto _ : state) {
    std::ifstream in("lines.txt", std::ios::binary);
    int n = 0;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  Count(state, file);
}
BENCHMARK(BM_IfstreamGetline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hv
