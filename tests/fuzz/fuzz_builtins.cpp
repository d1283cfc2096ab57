// libFuzzer target: the string, number, time, encoding and regular-expression
// built-ins over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/builtins_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::fuzz::ExerciseBuiltins(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
