// The program's built-in functions: every family registers its table once,
// before the first script compiles (the program's start, the tools and the
// tests' main).
#pragma once

namespace hv {

// Registers every family once (later calls do nothing). Stops the process
// when a built-in keyword is left without an operation or has two.
void RegisterAllBuiltins();

}  // namespace hv
