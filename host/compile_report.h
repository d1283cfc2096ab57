// Compile messages on a terminal: a CompileListener that prints every message
// of a compilation (errors, uncounted messages, warnings and the summary) as
// UTF-8 lines in the form of the compile log, for the command-line tools.
#pragma once

#include <cstdio>

#include "script/telbasic.h"

namespace hv {

class ConsoleCompileReport final : public CompileListener {
 public:
  explicit ConsoleCompileReport(std::FILE* out = stderr) : out_(out) {}
  void OnCompileMessage(const CompileMessage& m) override;
  int errors() const { return errors_; }
  int warnings() const { return warnings_; }

 private:
  std::FILE* out_;
  int errors_ = 0;
  int warnings_ = 0;
};

}  // namespace hv
