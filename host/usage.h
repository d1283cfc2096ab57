// The program's command-line help: the one text that "hvtel --help" prints
// and from which the manual page hvtel(1) is made at build time.
#pragma once

namespace hv {

// The whole help text (printed on stdout by --help).
const char* ProgramHelp();
// A short usage and a pointer to --help on stderr; returns 2 (the exit
// status of bad arguments).
int UsageError(const char* what = nullptr);

}  // namespace hv
