// Comments of a statement line: "//" to the end of the line, nested "/* */"
// blocks that may span lines. The stack of open "/*" line numbers belongs to
// the caller because it lives across lines and included files.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "script/diag.h"

namespace hv {

// Returns the statement's code (from its first non-blank byte, trailing blanks
// dropped), or nullopt when the line holds no statement (empty, blank, only
// comments, or inside an open block comment).
// - "/*" pushes lineNo on commentStack, "*/" pops; text is skipped while the
//   stack is not empty.
// - Before the code starts, block comments closed on the line are skipped,
//   "//" ends the line, and an unmatched "*/" is reported (not counted) and the
//   rest of the line ignored.
// - Within the code, "//" and "/*" outside string literals end the code; an
//   unmatched "*/" is reported (not counted) and the code goes on.
// Reports go to diag with the whole line as detail.
std::optional<std::string_view> StripComments(std::string_view line, int lineNo, std::vector<int>& commentStack,
                                              DiagSink& diag);

}  // namespace hv
