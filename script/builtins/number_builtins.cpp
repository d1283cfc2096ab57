// The kind and number built-ins as operations: Type, Int, Float, Str, Hex,
// GetMapItem and Rand.
#include "script/builtin_oper.h"
#include "script/builtins/number_functions.h"
#include "script/builtins/value_builtins.h"

namespace hv {
namespace {

namespace fn = builtins;

// Type(value, out).
HV_BUILTIN(Type) { return fn::Type(Arg(0), Arg(1)); }

// Int(value, out).
HV_BUILTIN(Int) { return fn::Int(Arg(0), Arg(1)); }

// Float(value, out): a value built-in.
HV_BUILTIN(Float) { return fn::Float(Arg(0), Arg(1), &ValueTarget()); }

// Str(value, width, precision, out): a value built-in.
HV_BUILTIN(Str) { return fn::Str(Arg(0), Arg(1).ival, Arg(2).ival, Arg(3), &ValueTarget()); }

// Hex(value, width, out).
HV_BUILTIN(Hex) { return fn::Hex(Arg(0), Arg(1).ival, Arg(2)); }

// GetMapItem(map, index, key out, value out).
HV_BUILTIN(GetMapItem) { return fn::GetMapItem(Arg(0), Arg(1), Arg(2), Arg(3)); }

// Rand(out).
HV_BUILTIN(Rand) { return fn::Rand(Arg(0)); }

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
