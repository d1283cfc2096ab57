#include "host/cmd_check.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/host_ui.h"
#include "base/text.h"
#include "script/script_line.h"
#include "script/telbasic.h"

namespace hv {
namespace {

// The messages are printed; the boxes a failed compile shows are not needed.
class QuietUi final : public HostUi {
 public:
  void MessageBox(std::string_view, std::string_view) override {}
};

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

class Printer final : public CompileListener {
 public:
  explicit Printer(bool warnings) : warnings_(warnings) {}
  void OnCompileMessage(const CompileMessage& m) override {
    std::string line = FileText(m.file);
    switch (m.kind) {
      case CompileMessage::kWarning:
        if (!warnings_) return;
        line += "(" + std::to_string(m.line) + "): warning: ";
        break;
      case CompileMessage::kSummary:
        line += ": ";
        break;
      default:
        line += "(" + std::to_string(m.line) + "): ";
        break;
    }
    line += Utf8FromGbk(m.text);
    if (!m.detail.empty()) line += ", " + Utf8FromGbk(m.detail);
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }

 private:
  bool warnings_;
};

int Usage() {
  std::fputs("usage: hvtel check [--warnings] FILE...\n", stderr);
  return 2;
}

}  // namespace

int RunCheckCommand(int argc, char** argv) {
  bool warnings = false;
  int first = 0;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--warnings") == 0) {
      warnings = true;
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      return Usage();
    }
  }
  if (first >= argc) return Usage();

  QuietUi quiet;
  InstallHostUi(&quiet);
  FixedScriptLine line;  // a virtual line that opened
  Printer printer(warnings);
  int failed = 0;
  for (int i = first; i < argc; ++i) {
    TagTelBasic::InstanceOptions options;
    options.listener = &printer;
    TagTelBasic script(argv[i], 0, &line, options);
    if (script.initRet != 0) ++failed;
  }
  std::fflush(stdout);
  InstallHostUi(nullptr);
  return failed ? 1 : 0;
}

}  // namespace hv
