/*
 * Recognises statement shapes for the statement compiler (assignments, calls, increments, sum
 * chains and a condition with a statement behind it) by scanning text while stepping over string
 * literals, so quoted characters never count as operators or brackets.
 */
#include "script/compile_text.h"

#include "script/literals.h"

namespace hv::ctext {
namespace {

// Bytes that break a variable name, ';' and the brackets included.
bool IsOperatorChar(char c) {
  switch (c) {
    case '!':
    case '%':
    case '*':
    case '/':
    case '<':
    case '=':
    case '>':
    case '^':
    case '~':
    case '&':
    case '|':
    case '(':
    case ')':
    case '[':
    case ']':
    case '+':
    case '-':
    case ',':
    case ':':
    case '?':
    case ';': return true;
    default: return false;
  }
}

// Index just after the string literal opened at text[i] (text.size() when
// it does not close).
size_t SkipString(std::string_view t, size_t i) {
  const size_t end = StringLiteralEnd(t, i);
  return end == std::string_view::npos ? t.size() : end;
}

}  // namespace

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsVariableName(std::string_view name) {
  if (!IsValidName(name)) return false;
  for (char c : name) {
    if (IsBlank(c) || IsOperatorChar(c)) return false;
  }
  return true;
}

size_t FindAssignment(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '"') {
      i = SkipString(t, i);
      continue;
    }
    // A '(' before any '=' means no assignment, as in F(x=1).
    if (c == '(') return std::string_view::npos;
    if (c == '=') {
      // The first '=' decides: inside ==, !=, <= or >= it gives npos without looking further;
      // "x[1] = 2" gives 5.
      if (i + 1 < t.size() && t[i + 1] == '=') return std::string_view::npos;
      if (i > 0 && (t[i - 1] == '!' || t[i - 1] == '<' || t[i - 1] == '>')) return std::string_view::npos;
      return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

bool IsCallText(std::string_view text) {
  const std::string_view t = Trim(text);
  size_t i = 0;
  while (i < t.size() && t[i] != '(' && !IsBlank(t[i])) ++i;
  if (i == 0 || !IsVariableName(t.substr(0, i))) return false;
  while (i < t.size() && IsBlank(t[i])) ++i;
  if (i >= t.size() || t[i] != '(') return false;
  int depth = 0;
  for (; i < t.size();) {
    const char c = t[i];
    if (c == '"') {
      i = SkipString(t, i);
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) {
      // Only blanks and ';' may follow the ')' closing the first '(': "F(1);" is a call, "F(1) +
      // 2" is not.
      for (size_t k = i + 1; k < t.size(); ++k) {
        if (!IsBlank(t[k]) && t[k] != ';') return false;
      }
      return true;
    }
    ++i;
  }
  return true;  // no closing ')': the call's argument split copes with it
}

bool HasTextAfterClose(std::string_view t) {
  int depth = 0;
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '"') {
      i = SkipString(t, i);
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // "x) y = 1" gives true; "(a) b" gives false, its ')' being matched.
      if (depth == 0) return !Trim(t.substr(i + 1)).empty();
      --depth;
    }
    ++i;
  }
  return false;
}

bool IsSumChain(std::string_view t) {
  int plus = 0;
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '"') {
      i = SkipString(t, i);
      continue;
    }
    if (c == ';') break;
    if (c == '+') {
      ++plus;
    } else if (IsOperatorChar(c) && c != ',' && c != ':' && c != '?') {
      return false;
    }
    ++i;
  }
  return plus >= 3;
}

bool SplitIncrement(std::string_view code, std::string_view& nameOut, char& signOut) {
  std::string_view t = Trim(code);
  while (!t.empty() && t.back() == ';') t = Trim(t.substr(0, t.size() - 1));
  if (t.size() < 2) return false;
  auto isInc = [](std::string_view two) { return two == "++" || two == "--"; };
  // The prefix form is tried first; the name is only trimmed, not checked.
  if (isInc(t.substr(0, 2))) {
    signOut = t[0];
    nameOut = Trim(t.substr(2));
    return true;
  }
  if (isInc(t.substr(t.size() - 2))) {
    signOut = t[t.size() - 1];
    nameOut = Trim(t.substr(0, t.size() - 2));
    return true;
  }
  return false;
}

}  // namespace hv::ctext
