// Number reading: a number, an amount of money, a date or a time turned into
// the list of short prompts ("3", "shi", "yuan", "hundred" ...) that speak it,
// in Chinese or English. Prompt names are static texts, so building a list
// allocates nothing but the list itself.
//
// Text that is not a plain number is read as far as it is one: in modes 0 and
// 1 the integer part is the run of digits after leading blanks (and zeros),
// any other character ends it; a date or time is made of the text's runs of
// digits (see NumberPrompts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hv {

enum NumberMode : int {
  kReadNumber = 0,    // integer part and decimals
  kReadMoney = 1,     // yuan, jiao, fen, li
  kReadDigits = 2,    // digit by digit
  kReadDate = 3,      // Chinese only
  kReadClock = 4,     // Chinese only
  kReadDuration = 5,  // Chinese only
};

// The most digits the Chinese reading of an integer takes (999 999 999 999).
inline constexpr size_t kMaxChineseDigits = 12;
// The longest run of digits a date or time number may be.
inline constexpr size_t kMaxDateDigits = 40;

using PromptList = std::vector<std::string_view>;

// The English prompt names of 0-19 and of the tens 20-90; empty for any
// other value.
class TagEnNumber {
 public:
  static std::string_view Name(int value);
};

// The prompt of a decimal digit character ('0'..'9'); empty for any other.
std::string_view DigitPrompt(char c);

// Appends the Chinese reading of `digits` (decimal digits only, no leading
// zero) to out. False, with nothing appended, when there are more than
// kMaxChineseDigits or a character is not a digit. An empty text reads nothing.
bool ChineseReading(std::string_view digits, PromptList& out);

// Appends the English reading of v; zero and negative values read nothing.
void EnglishReading(int32_t v, PromptList& out);

// Appends the prompt of every decimal digit of text; other characters give nothing.
void EnglishDigits(std::string_view text, PromptList& out);

// The leading integer of a text as C's atol reads it on a 32-bit long:
// leading white space, an optional sign, digits; held to the 32-bit range.
int32_t LeadingInteger(std::string_view text);

// Builds the prompt list of text in a mode, Chinese or English (appended to
// out). Returns 0 (the list may be empty: unsupported mode, English date or
// time, an integer part longer than kMaxChineseDigits), or -1 when a date or
// time is out of range: a month outside 1-12, a day outside 1-31, hours
// outside 0-24, minutes outside 0-59, seconds above 59, no number at all, one
// date number of one or two digits, a run of more than kMaxDateDigits digits
// or a number of more than kMaxChineseDigits significant digits. Only the
// first three numbers of a date or time are read.
int NumberPrompts(std::string_view text, int mode, bool english, PromptList& out);

}  // namespace hv
