// The encoding built-ins as operations: StrToUnicode and UnicodeToStr.
#include "script/builtin_oper.h"
#include "script/builtins/unicode_functions.h"
#include "script/builtins/value_builtins.h"

namespace hv {
namespace {

namespace fn = builtins;

// StrToUnicode(text, mode, out).
HV_BUILTIN(StrToUnicode) { return fn::StrToUnicode(Arg(0), Arg(1), Arg(2)); }

// UnicodeToStr(mode, encoded, out): the mode comes first.
HV_BUILTIN(UnicodeToStr) { return fn::UnicodeToStr(Arg(0), Arg(1), Arg(2)); }

}  // namespace

void RegisterUnicodeBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"StrToUnicode(", &MakeBuiltin<TagStrToUnicode>},
      {"UnicodeToStr(", &MakeBuiltin<TagUnicodeToStr>},
  };
  r.Register(kTable);
}

}  // namespace hv
