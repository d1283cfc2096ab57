// Small text helpers of the statement compiler.
#pragma once

#include <string_view>

namespace hv::ctext {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s);

// A name that can be assigned and read back: a valid name (script/literals.h)
// that holds no blank and no operator character.
bool IsVariableName(std::string_view name);

// Position of the '=' of an assignment "name = ..." / "name[k] = ...": the
// first '=' outside strings, when it is not part of == != <= >= and the text
// before it holds no '('. npos otherwise.
size_t FindAssignment(std::string_view code);

// The text of a call "Name(...)": a name, optional blanks, '(' and either no
// closing ')' or only blanks and ';' after the matching one.
bool IsCallText(std::string_view text);

// True when a ')' outside strings closes no '(' of the text and more than
// blanks follow it, as in "x) y = 1" (a statement written behind a condition).
bool HasTextAfterClose(std::string_view text);

// A right side made only of '+' operators (outside strings), at least three.
bool IsSumChain(std::string_view text);

// "name++", "++name", "name--", "--name" (a trailing ';' allowed): the name
// and the sign ('+' or '-'); false when the text is no increment.
bool SplitIncrement(std::string_view code, std::string_view& nameOut, char& signOut);

}  // namespace hv::ctext
