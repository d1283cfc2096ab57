/*
 * Prints each compile message as one UTF-8 line on the chosen stream. File names are converted
 * from GBK only when they are not already valid UTF-8, while message text and detail are always
 * converted from GBK. Warnings are dropped unless the printer was built to show them.
 */
#include "host/compile_printer.h"

#include <string>
#include <string_view>

#include "base/text.h"

namespace hv {
namespace {

// Checks structure only: a lead byte of the form 110xxxxx, 1110xxxx or 11110xxx says that 1, 2 or
// 3 bytes of the form 10xxxxxx follow. For example, 0xE4 needs two more bytes. Any other byte at
// or above 0x80, or a sequence cut off by the end of the string, fails the check.
bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    if (c >= 0x80) {
      if ((c & 0xE0) == 0xC0) {
        n = 1;
      } else if ((c & 0xF0) == 0xE0) {
        n = 2;
      } else if ((c & 0xF8) == 0xF0) {
        n = 3;
      } else {
        return false;
      }
    }
    if (i + n >= s.size() && n > 0) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

// File names come from the command line (already the terminal's UTF-8) or
// from #include lines (GBK).
std::string FileText(std::string_view name) { return IsUtf8(name) ? std::string(name) : Utf8FromGbk(name); }

}  // namespace

void CompilePrinter::OnCompileMessage(const CompileMessage& m) {
  std::string line = FileText(m.file);
  switch (m.kind) {
    case CompileMessage::kWarning:
      if (!warnings_) return;
      line += "(" + std::to_string(m.line) + "): warning: ";
      break;
    // A summary has no line number, only the file name.
    case CompileMessage::kSummary: line += ": "; break;
    default: line += "(" + std::to_string(m.line) + "): "; break;
  }
  line += Utf8FromGbk(m.text);
  if (!m.detail.empty()) line += ", " + Utf8FromGbk(m.detail);
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), out_);
}

}  // namespace hv
