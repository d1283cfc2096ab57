// Writes the random valid programs of the statement-sequence tests into a
// directory, as seeds for the compiler's fuzz target: gen_programs DIR [COUNT].
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "program_gen.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_programs DIR [COUNT]\n");
    return 2;
  }
  const int count = argc > 2 ? std::atoi(argv[2]) : 300;
  for (int seed = 1; seed <= count; ++seed) {
    std::ofstream out(std::string(argv[1]) + "/gen_" + std::to_string(seed) + ".hvs", std::ios::binary);
    out << hv::testing::RenderProgram(hv::testing::RandomProgram(uint32_t(seed)));
    if (!out) return 1;
  }
  return 0;
}
