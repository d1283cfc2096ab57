// Registration of the language's value built-ins: text, numbers, dates and
// times, Unicode conversions.
#pragma once

namespace hv {

class BuiltinRegistry;

void RegisterStringBuiltins(BuiltinRegistry& r);   // string_builtins.cpp
void RegisterNumberBuiltins(BuiltinRegistry& r);   // number_builtins.cpp
void RegisterTimeBuiltins(BuiltinRegistry& r);     // time_builtins.cpp
void RegisterUnicodeBuiltins(BuiltinRegistry& r);  // unicode_builtins.cpp

}  // namespace hv
