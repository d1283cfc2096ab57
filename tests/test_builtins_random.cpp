// The value built-ins over random inputs (the fuzz target's checks, run in
// every build): nothing may read or write out of bounds, loop for ever or
// break a value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/fuzz/builtins_exercise.h"

namespace hv {
namespace {

std::string Mutate(std::string s, std::mt19937& rng) {
  static const std::string kPieces[] = {
      "\xFF", "%",  "=", "+", "-", "$", "${", "}", "*",  "(",        ")",
      "?",    "\\", "[", "]", "|", "^", ",",  " ", "\t", "\xD6\xD0", std::string(1, '\0')};
  const int edits = 1 + int(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 3) {
      case 0: s.insert(at, kPieces[rng() % std::size(kPieces)]); break;
      case 1:
        if (at < s.size()) s[at] = char(rng() % 256);
        break;
      default:
        if (at < s.size()) s.erase(at, 1 + rng() % 3);
        break;
    }
  }
  return s;
}

TEST(BuiltinsRandom, SeedsAndMutations) {
  std::vector<std::string> seeds;
  for (const auto& e : std::filesystem::directory_iterator(HVTEL_SOURCE_DIR "/tests/fuzz/corpus_builtins")) {
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    seeds.push_back(ss.str());
  }
  ASSERT_FALSE(seeds.empty());
  std::mt19937 rng(20140301);
  for (int i = 0; i < 4000; ++i) {
    const std::string& seed = seeds[size_t(i) % seeds.size()];
    fuzz::ExerciseBuiltins(i < int(seeds.size()) ? seed : Mutate(seed, rng));
  }
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(rng() % 64, '\0');
    for (char& b : bytes) b = char(rng() % 256);
    fuzz::ExerciseBuiltins(bytes);
  }
}

}  // namespace
}  // namespace hv
