// The kind and number built-ins as operations: Type, Int, Float, Str, Hex,
// GetMapItem and Rand.
#include "host/builtins/builtin_oper.h"
#include "host/builtins/number_functions.h"

namespace hv {
namespace {

namespace fn = builtins;

// Type(value, out).
class TagType final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Type(Arg(0), Arg(1)); }
};

// Int(value, out).
class TagInt final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Int(Arg(0), Arg(1)); }
};

// Float(value, out): a value built-in.
class TagFloat final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Float(Arg(0), Arg(1), ValueTarget()); }
};

// Str(value, width, precision, out): a value built-in.
class TagStr final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Str(Arg(0), Arg(1).ival, Arg(2).ival, Arg(3), ValueTarget()); }
};

// Hex(value, width, out).
class TagHex final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Hex(Arg(0), Arg(1).ival, Arg(2)); }
};

// GetMapItem(map, index, key out, value out).
class TagGetMapItem final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::GetMapItem(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

// Rand(out).
class TagRand final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Rand(Arg(0)); }
};

}  // namespace

void RegisterNumberBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"Type(", &MakeBuiltin<TagType>}, {"Int(", &MakeBuiltin<TagInt>}, {"Float(", &MakeBuiltin<TagFloat>},
      {"Str(", &MakeBuiltin<TagStr>},   {"Hex(", &MakeBuiltin<TagHex>}, {"GetMapItem(", &MakeBuiltin<TagGetMapItem>},
      {"Rand(", &MakeBuiltin<TagRand>},
  };
  r.Register(kTable);
}

}  // namespace hv
