// Process-wide settings the compiler reads. The host fills them from the run
// configuration and the line manager before the first line compiles; they are
// read from every compiling thread.
#pragma once

#include <atomic>

namespace hv {

struct CompileOptions {
  // IS_DISP_SENTE: 0 = operations keep no display text; 1 (default) or 2 keep
  // their source line.
  std::atomic<int> displaySentence{1};
  // Number of lines of the line manager: the value of _linesCount.
  std::atomic<int> linesCount{0};
};

CompileOptions& TheCompileOptions();

}  // namespace hv
