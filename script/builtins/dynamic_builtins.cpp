// Eval, RunLine, RunHvs, SetRunHvsEnvt and ZspToHvs.
#include "script/builtins/dynamic_builtins.h"

#include <cstdio>
#include <memory>
#include <string>

#include "script/builtin_oper.h"
#include "script/builtin_registry.h"
#include "script/run_hooks.h"
#include "script/run_hvs.h"
#include "script/run_text.h"
#include "script/server_page.h"
#include "script/telbasic.h"
#include "script/var.h"

namespace hv {
namespace {

// The statement's own line (the compile log line of RunLine's messages, the
// run-log line of a failed RunHvs).
class LineBuiltin : public BuiltinOper {
 public:
  explicit LineBuiltin(const BuiltinCall& c) : BuiltinOper(c), line_(c.line) {}

 protected:
  int StatementLine() const { return line_; }

 private:
  int line_;
};

HV_BUILTIN(Eval) { return EvalText(Body(), ArgumentText(Arg(0))); }

// The text compiles into the line's instance, also when RunLine stands in a
// function.
HV_BUILTIN_OF(LineBuiltin, RunLine) { return RunStatementText(Body().Root(), ArgumentText(Arg(0)), StatementLine()); }

HV_BUILTIN_OF(LineBuiltin, RunHvs) { return RunChildScript(Body(), ArgumentText(Arg(0)), StatementLine()); }

HV_BUILTIN(SetRunHvsEnvt) {
  const int flag = Arg(0).ToInt();
  Body().Root().shareEnvironment = flag != 0 ? 1 : 0;
  return flag;
}

// ---------------------------------------------------------------- ZspToHvs

constexpr size_t kReadPiece = 1024;

std::string FilePath(const TagVar& v) {
  std::string p(v.str.c_str());
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// ZspToHvs(page, out, rawMap): 0; -1 (arguments not strings, or the page
// cannot be opened), -2 (the page is empty or unreadable), -3 (the output
// cannot be created). The failures are printed where Print writes.
class TagRunZsp final : public BuiltinOper {
 public:
  using BuiltinOper::BuiltinOper;
  int Run() override {
    const TagVar& page = Arg(0);
    const TagVar& out = Arg(1);
    if (page.kind != kVarString || out.kind != kVarString) return -1;
    std::string text;
    {
      File in(std::fopen(FilePath(page).c_str(), "rb"));
      if (!in) return Fail("Open error", -1);
      char piece[kReadPiece];
      for (size_t n; (n = std::fread(piece, 1, sizeof piece, in.get())) > 0;) text.append(piece, n);
      if (text.empty()) return Fail("Read error", -2);
    }
    File dst(std::fopen(FilePath(out).c_str(), "wb"));
    if (!dst) return Fail("Open Out-File error", -3);
    const ServerPageScript converted = ConvertServerPage(text);
    std::fwrite(converted.script.data(), 1, converted.script.size(), dst.get());
    dst.reset();
    TagVar& rawMap = Arg(2);
    TagVar key;
    for (size_t n = 0; n < converted.chunks.size(); ++n) {
      key.SetInt(int32_t(n));
      rawMap.Element(key).SetBytes(converted.chunks[n]);
    }
    return 0;
  }

 private:
  int Fail(std::string_view message, int result) {
    PrintToConsole(Body(), message);
    return result;
  }
};

}  // namespace

void RegisterDynamicBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"Eval(", &MakeBuiltin<TagEval>},       {"RunLine(", &MakeBuiltin<TagRunLine>},
      {"RunHvs(", &MakeBuiltin<TagRunHvs>},   {"SetRunHvsEnvt(", &MakeBuiltin<TagSetRunHvsEnvt>},
      {"ZspToHvs(", &MakeBuiltin<TagRunZsp>},
  };
  r.Register(kTable);
}

}  // namespace hv
