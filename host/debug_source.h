// Where the statements of a debugged script come from: the file and line of
// an operation, the source lines of a script file, and the statements a
// location names (FILE:LINE, LINE, or a function's name), for the terminal
// debugger. Only the compiled program is read (it does not change while the
// script runs), never its values. Texts are GBK.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/debug_engine.h"

namespace hv {

class TagTelBasic;

struct SourcePlace {
  std::string file;  // one of the script's includes; "" when not known
  int line = 0;      // from 1; 0 when not known
};

// The file and line an operation was compiled from.
SourcePlace SourceOf(const TagTelBasic& body, int index);

// The lines of a script file as compiled (line n at [n - 1]); empty when the
// file cannot be read.
std::vector<std::string> SourceLines(const std::string& file);

// One of the script's includes named by `name`: the same text, or the same
// last path components (a/b.inc names dir/a/b.inc); "" when none or more
// than one.
std::string MatchInclude(const TagTelBasic& script, std::string_view name);

// The statement a location names, for a breakpoint: the first statement of
// `file` at `line` or, when that line has none, at the nearest line after it
// with one (in the main flow or a function). Unknown: body null.
DebugPlace StatementAtLine(TagTelBasic& script, const std::string& file, int line);

// The first statement of a script function that is no brace; body null when
// the script has no function of that name.
DebugPlace FirstStatementOf(TagTelBasic& script, std::string_view function);

// "AskKeys()" for a function, "the main flow" for the main flow.
std::string BodyName(const TagTelBasic& body);

}  // namespace hv
