// Registration of the file, directory and text-file built-ins.
#pragma once

namespace hv {

class BuiltinRegistry;

void RegisterFileBuiltins(BuiltinRegistry& r);

}  // namespace hv
