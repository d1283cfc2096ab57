// The regular-expression built-ins as operations: Ereg, EregRepl and
// EregSplit. Each operation keeps the pattern it compiled last.
#include "services/regex_builtins.h"

#include "script/builtin_oper.h"
#include "services/regex_functions.h"

namespace hv {
namespace {

// Ereg(text, start, pattern, groups out).
class TagEreg final : public BuiltinOper {
 public:
  using BuiltinOper::BuiltinOper;
  int Run() override { return regex::Ereg(Arg(0), Arg(1), Arg(2), Arg(3), cache_); }

 private:
  regex::PatternCache cache_;
};

// EregRepl(text, pattern, replacement, count).
class TagEregRepl final : public BuiltinOper {
 public:
  using BuiltinOper::BuiltinOper;
  int Run() override { return regex::EregRepl(Arg(0), Arg(1), Arg(2), Arg(3), cache_); }

 private:
  regex::PatternCache cache_;
};

// EregSplit(text, pattern, parts out).
class TagEregSplit final : public BuiltinOper {
 public:
  using BuiltinOper::BuiltinOper;
  int Run() override { return regex::EregSplit(Arg(0), Arg(1), Arg(2), cache_); }

 private:
  regex::PatternCache cache_;
};

}  // namespace

void RegisterRegexBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"Ereg(", &MakeBuiltin<TagEreg>},
      {"EregRepl(", &MakeBuiltin<TagEregRepl>},
      {"EregSplit(", &MakeBuiltin<TagEregSplit>},
  };
  r.Register(kTable);
}

}  // namespace hv
