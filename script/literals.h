// Lexical classes of the script language: double-quoted string literals with
// their escapes, number literals, names and keyword words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv {

// Position just after the closing quote of the string literal whose opening
// quote is at text[open], or std::string_view::npos when the text ends first.
// Inside a literal a backslash takes the next byte with it, so \" does not end
// the literal.
size_t StringLiteralEnd(std::string_view text, size_t open);

// Decodes the literal whose opening quote is at text[0]: \" \\ \n \r \t stand
// for ", \, LF, CR, TAB; a backslash before any other byte stays as it is.
// Returns the bytes consumed (both quotes included), or 0 when the literal is
// not closed (out then holds what was decoded so far).
size_t DecodeStringLiteral(std::string_view text, std::string& out);

enum class NumberKind {
  kNotNumber,  // does not begin like a number: a name (or a string literal)
  kInteger,
  kFloat,
  kInvalid,  // begins like a number but holds something other than digits and '.' (1e5, 0x10)
};

// A literal that begins with a digit, '.' or '-' and a digit is a number; it
// is a float when it holds a '.', else an integer.
NumberKind ClassifyNumber(std::string_view token);

// A variable or function name: not empty, does not begin with '"' or a digit,
// holds none of " ' ! ( ) ; [ ] { }. Other bytes, above 127 included, are allowed.
bool IsValidName(std::string_view name);

// Keyword words: begin with '_', '#' or an ASCII letter, go on with '_', ASCII
// letters and digits.
inline bool IsKeywordWordStart(char c) {
  return c == '_' || c == '#' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsKeywordWordChar(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace hv
