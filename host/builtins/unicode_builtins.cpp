// The encoding built-ins as operations: StrToUnicode and UnicodeToStr.
#include "host/builtins/builtin_oper.h"
#include "host/builtins/unicode_functions.h"

namespace hv {
namespace {

namespace fn = builtins;

// StrToUnicode(text, mode, out).
class TagStrToUnicode final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::StrToUnicode(Arg(0), Arg(1), Arg(2)); }
};

// UnicodeToStr(mode, encoded, out): the mode comes first.
class TagUnicodeToStr final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::UnicodeToStr(Arg(0), Arg(1), Arg(2)); }
};

}  // namespace

void RegisterUnicodeBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"StrToUnicode(", &MakeBuiltin<TagStrToUnicode>},
      {"UnicodeToStr(", &MakeBuiltin<TagUnicodeToStr>},
  };
  r.Register(kTable);
}

}  // namespace hv
