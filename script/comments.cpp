#include "script/comments.h"

#include "script/lex_messages.h"

namespace hv {
namespace {

// The bounds test keeps a marker from matching when only its first byte is on the line: a lone '/'
// as the last byte is plain text.
inline bool At(std::string_view s, size_t i, char a, char b) { return i + 1 < s.size() && s[i] == a && s[i + 1] == b; }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string_view> StripComments(std::string_view line, int lineNo, std::vector<int>& commentStack,
                                              DiagSink& diag) {
  enum class Mode { kBefore, kCode, kAfter };
  Mode mode = Mode::kBefore;  // where we are once no block comment is open
  size_t codeBegin = 0;
  size_t codeEnd = 0;
  bool inString = false;
  const size_t n = line.size();
  size_t i = 0;
  auto unmatched = [&] { diag.Report(lineNo, DiagKind::kUncounted, lexmsg::UnmatchedCommentEnd(), line); };

  while (i < n) {
    if (!commentStack.empty()) {  // inside a block comment
      if (At(line, i, '/', '*')) {
        commentStack.push_back(lineNo);
        i += 2;
      } else if (At(line, i, '*', '/')) {
        commentStack.pop_back();
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (mode == Mode::kCode) {
      const char c = line[i];
      if (inString) {
        // A backslash skips the escaped byte as well, so \" does not end the string.
        if (c == '\\' && i + 1 < n) {
          i += 2;
          continue;
        }
        if (c == '"') inString = false;
        ++i;
        continue;
      }
      if (c == '"') {
        inString = true;
        ++i;
        continue;
      }
      if (At(line, i, '/', '/')) {
        codeEnd = i;
        mode = Mode::kAfter;
        break;
      }
      if (At(line, i, '/', '*')) {
        codeEnd = i;
        mode = Mode::kAfter;
        commentStack.push_back(lineNo);
        i += 2;
        continue;
      }
      if (At(line, i, '*', '/')) {  // reported; the statement is compiled on
        unmatched();
        i += 2;
        continue;
      }
      ++i;
      continue;
    }
    // Before the code, or after it on a line whose code ended at "/*".
    if (At(line, i, '/', '/')) break;
    if (At(line, i, '/', '*')) {
      commentStack.push_back(lineNo);
      i += 2;
      continue;
    }
    if (At(line, i, '*', '/')) {
      unmatched();
      if (mode == Mode::kBefore) break;  // the rest of the line is ignored
      i += 2;
      continue;
    }
    if (mode == Mode::kBefore && !IsBlank(line[i])) {
      mode = Mode::kCode;
      codeBegin = i;
      // The index does not advance, so this first code byte is read again in code mode, where a
      // '"' can open a string.
      continue;
    }
    ++i;
  }
  // A line with no non-blank byte outside comments gives no statement.
  if (mode == Mode::kBefore) return std::nullopt;
  // Code that runs to the end of the line ends there; trailing blanks are trimmed in both cases.
  if (mode == Mode::kCode) codeEnd = n;
  while (codeEnd > codeBegin && IsBlank(line[codeEnd - 1])) --codeEnd;
  return line.substr(codeBegin, codeEnd - codeBegin);
}

}  // namespace hv
