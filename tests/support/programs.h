// Running other programs from tests: found on PATH or in the system
// directories, started without a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::testing {

// Runs a program with its arguments (argv[0] a full path); its exit status,
// or -1 when it cannot be started. *out gets its standard output and error.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);
// The full path of a program found on PATH or in the system directories, or "".
std::string FindProgram(std::string_view name);

}  // namespace hv::testing
