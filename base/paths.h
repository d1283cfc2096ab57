// Paths as scripts write them and as the host opens them.
//
// Scripts keep paths as they wrote them (with '\' and all); a path becomes a
// host path only where a file is opened. The program's own files
// (configuration, run log, raw trace, line list, window geometry) live in its
// home directory and are named by absolute paths there, so that a script that
// changes the process's working directory (SetCurWorkDir) moves none of them.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// The path with every '\' turned into '/'.
std::string HostPath(std::string_view path);

// The home directory of the host's files: `dir` made absolute against the
// working directory of this moment ("" forgets it). The host sets it once it
// has changed into its home; until then HomeFile keeps names as they are.
void SetHomeDir(std::string_view dir);
// A file of the host: an absolute path under the home directory for a
// relative name ('\' taken as '/'), the name itself when it is absolute or
// no home is set.
std::string HomeFile(std::string_view name);

}  // namespace hv
