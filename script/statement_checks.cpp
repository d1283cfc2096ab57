/*
 * Implements the two checks the source reader makes itself: that a brace statement has only blanks
 * after it, with an uncounted error when it does not, and taking the name out of an include
 * statement.
 */
#include "script/statement_checks.h"

#include "script/lex_messages.h"

namespace hv {

bool CheckBraceAlone(std::string_view code, size_t consumed, int lineNo, std::string_view detail, DiagSink& diag) {
  // A consumed of 0 or past the end leaves no brace to test, so the line passes.
  if (consumed == 0 || consumed > code.size()) return true;
  for (size_t i = consumed; i < code.size(); ++i) {
    if (code[i] != ' ' && code[i] != '\t') {
      const bool open = code[consumed - 1] == '{';
      diag.Report(lineNo, DiagKind::kUncounted, open ? lexmsg::OpenBraceNotAlone() : lexmsg::CloseBraceNotAlone(),
                  detail);
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> ParseIncludeName(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
  if (i >= rest.size() || (rest[i] != '"' && rest[i] != '<')) return std::nullopt;
  const size_t begin = i + 1;
  // Either mark closes the name, whichever opened it.
  const size_t close = rest.find_first_of("\">", begin);
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(begin, close - begin);
}

}  // namespace hv
