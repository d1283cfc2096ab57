// libFuzzer target: the line reader, comments, keyword recognition, argument
// splitting and literals over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/lexer_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::fuzz::ExerciseLexer(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
