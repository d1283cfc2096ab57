// Registration of the library built-ins (DllLoad, DllFunction, DllFree,
// DllFreeAll) and of the calls of declared library functions.
#pragma once

namespace hv {

class BuiltinRegistry;

void RegisterLibraryBuiltins(BuiltinRegistry& r);

}  // namespace hv
