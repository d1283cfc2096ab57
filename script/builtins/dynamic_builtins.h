// Registration of the built-ins that work on the language itself: Eval,
// RunLine, RunHvs, SetRunHvsEnvt and ZspToHvs (Assert and Exit are
// statements the compiler makes itself).
#pragma once

namespace hv {

class BuiltinRegistry;

void RegisterDynamicBuiltins(BuiltinRegistry& r);  // dynamic_builtins.cpp

}  // namespace hv
