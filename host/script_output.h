// The script's own output (Print, SetPrintTo): one print target per script
// instance, which lasts for one run of the instance. The first Print of a run
// creates or empties "_stdout%d.txt" (the line number) in the working
// directory, unless SetPrintTo chose another file or the console. A child
// script (RunHvs) prints into its caller's target, at the caller's position,
// until it calls SetPrintTo itself.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "script/telbasic.h"

namespace hv {

class TStdOut : public FamilyState {
 public:
  enum Mode : int { kNone = 0, kFile = 1, kConsole = 2 };

  explicit TStdOut(TagTelBasic& instance) : lineNo_(instance.lineNo) {}
  ~TStdOut() override { Close(); }

  // Print(value): the text goes to the target; 0, or -1 (with the run log line
  // "TStdOut::Print() Err: not open.") when not even the default file opens.
  int Print(std::string_view text);
  // SetPrintTo(name): a non-empty name: that file, created or emptied (mode 1;
  // when it cannot be created the next Print falls back to the default file);
  // an empty name: the console (mode 2). Result 0.
  int SetPrintTo(std::string_view name);
  // The end of a run: the file is closed and the mode returns to 0.
  void RunEnded() override { Close(); }

  int mode() const { return mode_; }
  // Name of the default file of a line.
  static std::string DefaultFileName(int lineNo);

 private:
  void Close();
  bool OpenFile(const std::string& name);

  int lineNo_;
  int mode_ = kNone;
  std::FILE* file_ = nullptr;
};

class BuiltinRegistry;
// Print and SetPrintTo.
void RegisterScriptOutputBuiltins(BuiltinRegistry& r);

}  // namespace hv
