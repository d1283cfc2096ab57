// Compile messages on a terminal (hvtel check, hvtel run): one UTF-8 line per
// message, "FILE(LINE): text, detail"; warnings only when asked for.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/host_ui.h"
#include "script/telbasic.h"

namespace hv {

class CompilePrinter final : public CompileListener {
 public:
  explicit CompilePrinter(bool warnings, std::FILE* out = stdout) : warnings_(warnings), out_(out) {}
  void OnCompileMessage(const CompileMessage& m) override;

 private:
  bool warnings_;
  std::FILE* out_;
};

// The command-line tools print the messages; the boxes a failed compile
// shows are not needed there.
class QuietHostUi final : public HostUi {
 public:
  void MessageBox(std::string_view, std::string_view) override {}
};

}  // namespace hv
