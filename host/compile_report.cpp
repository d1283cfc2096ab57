/*
 * Prints each compile message as one line, tagging warnings and errors and counting them.
 * Uncounted messages are tagged as errors but leave the error count alone. The whole line, file
 * name included, is converted from GBK to UTF-8 and then flushed.
 */
#include "host/compile_report.h"

#include <string>

#include "base/text.h"

namespace hv {

void ConsoleCompileReport::OnCompileMessage(const CompileMessage& m) {
  std::string line;
  switch (m.kind) {
    case CompileMessage::kSummary:
      line.append(m.file).append(": ").append(m.text).append(", ").append(m.detail);
      break;
    case CompileMessage::kWarning:
      ++warnings_;
      line.append("[Warning]");
      break;
    case CompileMessage::kError:
      ++errors_;
      line.append("[Error]");
      break;
    case CompileMessage::kUncounted:
      line.append("[Error]");
      break;
  }
  // A summary line was built complete above. Every other kind gets FILE(LINE): text, plus the
  // detail when there is one.
  if (m.kind != CompileMessage::kSummary) {
    line.append(m.file).append("(").append(std::to_string(m.line)).append("): ").append(m.text);
    if (!m.detail.empty()) line.append(", ").append(m.detail);
  }
  line = Utf8FromGbk(line);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

}  // namespace hv
