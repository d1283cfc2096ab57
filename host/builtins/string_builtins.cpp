// The text built-ins as operations: Strlen/Len, Substr, Trim, Upper, Lower,
// Asc, Chr, Replstr, Repeatstr, Strstr, StrstrEx, Strcmp and AnlyStr.
#include "host/builtins/builtin_oper.h"
#include "host/builtins/string_functions.h"

namespace hv {
namespace {

namespace fn = builtins;

// Strlen(value, out) and Len(value, out).
class TagStrlen final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Strlen(Arg(0), Arg(1)); }
};

// Substr(text, start, count, out): a value built-in.
class TagSubstr final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Substr(Arg(0), Arg(1).ival, Arg(2).ival, Arg(3), ValueTarget()); }
};

class TagTrim final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Trim(Arg(0)); }
};

class TagUpper final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Upper(Arg(0)); }
};

class TagLower final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Lower(Arg(0)); }
};

// Asc(text, position, out).
class TagAsc final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Asc(Arg(0), Arg(1), Arg(2)); }
};

// Chr(code, out): a value built-in.
class TagChr final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Chr(Arg(0), Arg(1), ValueTarget()); }
};

// Replstr(text, position, count, replacement).
class TagReplstr final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Replstr(Arg(0), Arg(1).ival, Arg(2).ival, Arg(3)); }
};

// Repeatstr(out, piece, times).
class TagRepeatstr final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Repeatstr(Arg(0), Arg(1), Arg(2).ival); }
};

// Strstr(text, pattern, out).
class TagStrstr final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Strstr(Arg(0), Arg(1), Arg(2)); }
};

// StrstrEx(text, from, pattern, out).
class TagStrstrEx final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::StrstrEx(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

// Strcmp(text1, text2, count, ignore case).
class TagStrcmp final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Strcmp(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

// AnlyStr(text, separator, map).
class TagAnlyStr final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::AnlyStr(Arg(0), Arg(1), Arg(2)); }
};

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
