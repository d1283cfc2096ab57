// Where the statements of a debugged script come from: the file and line of
// an operation, the source lines of a script file, and the statements a
// location names (FILE:LINE, LINE, or a function's name), for the terminal
// debugger. Only the copy of a program is read (host/debug_program.h), never
// a script or its values. Texts are GBK.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/debug_program.h"

namespace hv {

struct SourcePlace {
  std::string file;  // one of the script's includes; "" when not known
  int line = 0;      // from 1; 0 when not known
};

// The file and line a statement was compiled from.
SourcePlace SourceOf(const DebugProgram& program, const DebugPlace& place);

// The lines of a script file as compiled (line n at [n - 1]); empty when the
// file cannot be read.
std::vector<std::string> SourceLines(const std::string& file);

// One of the script's includes named by `name`: the same text, or the same
// last path components (a/b.inc names dir/a/b.inc); "" when none or more
// than one.
std::string MatchInclude(const DebugProgram& program, std::string_view name);

// The statement a location names, for a breakpoint: the first statement of
// `file` at `line` or, when that line has none, at the nearest line after it
// with one (in the main flow or a function). Unknown: body null.
DebugPlace StatementAtLine(const DebugProgram& program, const std::string& file, int line);

// The first statement of a script function that is no brace; body null when
// the script has no function of that name.
DebugPlace FirstStatementOf(const DebugProgram& program, std::string_view function);

}  // namespace hv
