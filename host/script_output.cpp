// Print and SetPrintTo.
#include "host/script_output.h"

#include <string>

#include "base/runlog.h"
#include "script/builtin_oper.h"
#include "script/builtin_registry.h"
#include "script/oper.h"
#include "script/run_hooks.h"
#include "script/var.h"

namespace hv {

std::string TStdOut::DefaultFileName(int lineNo) { return "_stdout" + std::to_string(lineNo) + ".txt"; }

void TStdOut::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  mode_ = kNone;
}

bool TStdOut::OpenFile(const std::string& name) {
  if (file_) std::fclose(file_);
  file_ = std::fopen(name.c_str(), "wb");
  return file_ != nullptr;
}

int TStdOut::SetPrintTo(std::string_view name) {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!name.empty()) {
    std::string path(name);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    OpenFile(path);
    mode_ = kFile;
  } else {
    mode_ = kConsole;
  }
  return 0;
}

int TStdOut::Print(std::string_view text) {
  if (mode_ == kNone || (mode_ == kFile && !file_)) {
    mode_ = kFile;
    if (!OpenFile(DefaultFileName(lineNo_))) {
      WriteRunLog("TStdOut::Print() Err: not open.");
      return -1;
    }
  }
  if (mode_ == kConsole) {
    std::string out = std::to_string(lineNo_);
    out.append(" : ").append(text).append("\n");
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
  return 0;
}

namespace {

// Where Print writes: the instance's own target; a child script started by
// RunHvs prints into its caller's (same file, same position), unless it chose
// a target of its own with SetPrintTo. A child that opened the default file
// of the line itself would empty the file its caller is writing.
TStdOut& Output(TagTelBasic& body) {
  TagTelBasic* s = &body.Root();
  while (s->isChild && s->parentScript && !s->FindFamily(LineFamily::kConsole)) s = &s->parentScript->Root();
  return s->Family<TStdOut>(LineFamily::kConsole);
}

TStdOut& OwnOutput(TagTelBasic& body) { return body.Family<TStdOut>(LineFamily::kConsole); }

int PrintText(TagTelBasic& body, std::string_view text) { return Output(body).Print(text); }

class TagPrint final : public BuiltinOper {
 public:
  using BuiltinOper::BuiltinOper;
  int Run() override {
    const TagVar& value = Arg(0);
    if (value.kind == kVarString) return Output(Body()).Print(value.str);
    text_.clear();
    value.AppendText(text_, /*quoteStrings=*/true);
    return Output(Body()).Print(text_);
  }

 private:
  std::string text_;  // reused: no allocation per Print once it has grown
};

HV_BUILTIN(SetPrintTo) {
  const TagVar& name = Arg(0);
  return OwnOutput(Body()).SetPrintTo(name.kind == kVarString ? std::string_view(name.str.c_str())
                                                              : std::string_view());
}

}  // namespace

void RegisterScriptOutputBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"Print(", &MakeBuiltin<TagPrint>},
      {"SetPrintTo(", &MakeBuiltin<TagSetPrintTo>},
  };
  r.Register(kTable);
  SetConsolePrinter(&PrintText);
}

}  // namespace hv
