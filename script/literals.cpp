/*
 * Scans and classifies single tokens of script text: where a double-quoted literal ends, what its
 * escapes decode to, whether a token is an integer, a float or a malformed number, and whether it
 * is a valid name. Each function works on the view it is given and keeps no state.
 */
#include "script/literals.h"

namespace hv {
namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

size_t StringLiteralEnd(std::string_view text, size_t open) {
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // A backslash as the last byte leaves no closing quote, so the result is npos.
      if (i + 1 >= text.size()) break;
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

size_t DecodeStringLiteral(std::string_view text, std::string& out) {
  out.clear();
  if (text.empty() || text[0] != '"') return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return i + 1;
    // A backslash as the final byte is copied as it stands, and the loop then ends unclosed.
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    switch (text[i + 1]) {
      case '"':
        out.push_back('"');
        ++i;
        break;
      case '\\':
        out.push_back('\\');
        ++i;
        break;
      case 'n':
        out.push_back('\n');
        ++i;
        break;
      case 'r':
        out.push_back('\r');
        ++i;
        break;
      case 't':
        out.push_back('\t');
        ++i;
        break;
      default: out.push_back('\\'); break;  // an ordinary byte; the next one is read as usual
    }
  }
  return 0;
}

NumberKind ClassifyNumber(std::string_view t) {
  if (t.empty()) return NumberKind::kNotNumber;
  // A lone '-' or '-.5' is not a number, because '-' must be followed by a digit; '-5' is one.
  const bool numeric = IsDigit(t[0]) || t[0] == '.' || (t[0] == '-' && t.size() > 1 && IsDigit(t[1]));
  if (!numeric) return NumberKind::kNotNumber;
  bool dot = t[0] == '.';
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i] == '.') {
      dot = true;
    } else if (!IsDigit(t[i])) {
      return NumberKind::kInvalid;
    }
  }
  return dot ? NumberKind::kFloat : NumberKind::kInteger;
}

bool IsValidName(std::string_view name) {
  if (name.empty() || name[0] == '"' || IsDigit(name[0])) return false;
  for (char c : name) {
    switch (c) {
      case '"':
      case '\'':
      case '!':
      case '(':
      case ')':
      case ';':
      case '[':
      case ']':
      case '{':
      case '}': return false;
      default: break;
    }
  }
  return true;
}

}  // namespace hv
