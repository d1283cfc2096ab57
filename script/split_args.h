// Splitting the argument text of a statement or call into its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv {

inline constexpr int kMaxArgs = 40;

// Failure codes of SplitArgs.
enum SplitCode : int {
  kSplitEmptyArg = -1,      // a blank argument ended at a separator
  kSplitNoTerminator = -2,  // terminator ';' required but not found outside strings
  kSplitOpenString = -3,    // a string literal not closed
  kSplitTooMany = -4,       // more than kMaxArgs arguments
  kSplitBrace = -5,         // '{' or '}' outside strings
};

// Splits text at sep outside double-quoted strings; returns the number of
// arguments or a SplitCode. The arguments are views into text.
//   sep:  ',' (calls), ';' (control statements, right sides), '+' (sum chains),
//         ' ' (blanks and tabs, runs counting once).
//   term: ')' (calls) or '\0' (none): the whole text is split and the last
//         argument is cut before a closing ')' (optionally followed by ';');
//         ';': the text must hold a ';' outside strings; with sep '+' the first
//         one ends the last argument, with sep ';' every one ends an argument
//         and the text behind the last is not looked at.
// An argument ended by a separator loses its leading blanks, tabs and '=' and
// must not be blank; a blank last argument is not counted (so "f()" has none).
int SplitArgs(std::string_view text, char sep, char term, std::vector<std::string_view>& args);

// The compile message of a SplitCode (GBK).
const std::string& SplitErrorText(int code);

// "操作参数太多" / "操作参数不够" when count differs from the keyword's
// argument count, null when it matches.
const std::string* ArgCountError(int count, int argCount);

}  // namespace hv
