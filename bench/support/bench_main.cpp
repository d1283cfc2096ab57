// The main of every benchmark program: the program's built-ins are
// registered first, as the server does at its start.
#include <benchmark/benchmark.h>

#include "host/register_builtins.h"

int main(int argc, char** argv) {
  hv::RegisterAllBuiltins();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
