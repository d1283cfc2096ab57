// Telephony built-ins: sound file resolution, and how many cheap built-in
// calls (settings, keys) a line runs per second through the interpreter.
#include <benchmark/benchmark.h>

#include "support/temp_dir.h"
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/script_runner.h"
#include "lines/voice_settings.h"
#include "script/source_cache.h"

namespace {

void BM_ResolveSoundFile(benchmark::State& st) {
  for (auto _ : st) {
    std::string path = hv::ResolveSoundFile("menu", "prompts\\zh\\", ".wav");
    benchmark::DoNotOptimize(path.data());
  }
}
BENCHMARK(BM_ResolveSoundFile);

// A script that calls three built-ins 10,000 times on a virtual line.
void BM_SettingsAndKeysCalls(benchmark::State& st) {
  hv::testing::TempDir scratch;
  std::ofstream("b.hvs") << "m = 0;\n"
                            "i = 0;\n"
                            "while (i < 10000)\n"
                            "{\n"
                            "  KeysLen(m);\n"
                            "  SetEndKey(\"#\");\n"
                            "  SelectLan(1);\n"
                            "  i++;\n"
                            "}\n"
                            "return(0);\n";
  hv::ScriptRunner runner(0);
  if (runner.Compile("b.hvs") != 0) st.SkipWithError("compile failed");
  for (auto _ : st) runner.Run();
  st.counters["builtin_calls_per_s"] = benchmark::Counter(double(st.iterations()) * 30000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SettingsAndKeysCalls)->Unit(benchmark::kMillisecond);

}  // namespace
