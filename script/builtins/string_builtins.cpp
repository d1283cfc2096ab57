// The text built-ins as operations: Strlen/Len, Substr, Trim, Upper, Lower,
// Asc, Chr, Replstr, Repeatstr, Strstr, StrstrEx, Strcmp and AnlyStr.
#include "script/builtin_oper.h"
#include "script/builtins/string_functions.h"
#include "script/builtins/value_builtins.h"

namespace hv {
namespace {

namespace fn = builtins;

// Strlen(value, out) and Len(value, out).
HV_BUILTIN(Strlen) { return fn::Strlen(Arg(0), Arg(1)); }

// Substr(text, start, count, out): a value built-in.
HV_BUILTIN(Substr) { return fn::Substr(Arg(0), Arg(1).ival, Arg(2).ival, Arg(3), &ValueTarget()); }

HV_BUILTIN(Trim) { return fn::Trim(Arg(0)); }

HV_BUILTIN(Upper) { return fn::Upper(Arg(0)); }

HV_BUILTIN(Lower) { return fn::Lower(Arg(0)); }

// Asc(text, position, out).
HV_BUILTIN(Asc) { return fn::Asc(Arg(0), Arg(1), Arg(2)); }

// Chr(code, out): a value built-in.
HV_BUILTIN(Chr) { return fn::Chr(Arg(0), Arg(1), &ValueTarget()); }

// Replstr(text, position, count, replacement).
HV_BUILTIN(Replstr) { return fn::Replstr(Arg(0), Arg(1).ival, Arg(2).ival, Arg(3)); }

// Repeatstr(out, piece, times).
HV_BUILTIN(Repeatstr) { return fn::Repeatstr(Arg(0), Arg(1), Arg(2).ival); }

// Strstr(text, pattern, out).
HV_BUILTIN(Strstr) { return fn::Strstr(Arg(0), Arg(1), Arg(2)); }

// StrstrEx(text, from, pattern, out).
HV_BUILTIN(StrstrEx) { return fn::StrstrEx(Arg(0), Arg(1), Arg(2), Arg(3)); }

// Strcmp(text1, text2, count, ignore case).
HV_BUILTIN(Strcmp) { return fn::Strcmp(Arg(0), Arg(1), Arg(2), Arg(3)); }

// AnlyStr(text, separator, map).
HV_BUILTIN(AnlyStr) { return fn::AnlyStr(Arg(0), Arg(1), Arg(2)); }

}  // namespace

void RegisterStringBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"Strlen(", &MakeBuiltin<TagStrlen>},   {"Len(", &MakeBuiltin<TagStrlen>},
      {"Substr(", &MakeBuiltin<TagSubstr>},   {"Trim(", &MakeBuiltin<TagTrim>},
      {"Upper(", &MakeBuiltin<TagUpper>},     {"Lower(", &MakeBuiltin<TagLower>},
      {"Asc(", &MakeBuiltin<TagAsc>},         {"Chr(", &MakeBuiltin<TagChr>},
      {"Replstr(", &MakeBuiltin<TagReplstr>}, {"Repeatstr(", &MakeBuiltin<TagRepeatstr>},
      {"Strstr(", &MakeBuiltin<TagStrstr>},   {"StrstrEx(", &MakeBuiltin<TagStrstrEx>},
      {"Strcmp(", &MakeBuiltin<TagStrcmp>},   {"AnlyStr(", &MakeBuiltin<TagAnlyStr>},
  };
  r.Register(kTable);
}

}  // namespace hv
