// How the source reader reports what it finds to whoever compiles the text
// (the compiler's message log implements this).
#pragma once

#include <string_view>

namespace hv {

enum class DiagKind {
  kError,      // written to the compile log and counted as an error
  kUncounted,  // written to the compile log but not counted (unmatched "*/", text after a brace)
  kWarning,    // counted as a warning, never written to the log
};

class DiagSink {
 public:
  virtual ~DiagSink() = default;
  // line: line number in the current file; text: the message (GBK); detail:
  // the offending statement text, or empty.
  virtual void Report(int line, DiagKind kind, std::string_view text, std::string_view detail) = 0;
};

}  // namespace hv
