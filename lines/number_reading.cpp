/*
 * Turns the text of a value into a list of prompt names, for reading a number, an amount of money,
 * single digits, a date, a clock time or a duration. Chinese readings group digits in fours, add
 * position and group words and insert zero prompts. English readings go through a clamped 32-bit
 * integer, with words up to billion. Dates and times take up to three runs of digits from the text
 * and check their ranges; in English these modes add nothing.
 */
#include "lines/number_reading.h"

#include <charconv>
#include <limits>

namespace hv {
namespace {

// The prompt names for 0..19, indexed by value; DigitPrompt uses the first ten for single digits.
constexpr std::string_view kSmall[20] = {"0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",
                                         "10", "11", "12", "13", "14", "15", "16", "17", "18", "19"};
// Tens 20..90 are indexed by value / 10 - 2: 70 gives index 5.
constexpr std::string_view kTens[8] = {"20", "30", "40", "50", "60", "70", "80", "90"};
// Position words inside a group of four digits, from the plain digit up.
constexpr std::string_view kPositionWords[4] = {"", "shi", "bai", "qian"};
// Group words: units, ten thousands, hundred millions.
constexpr std::string_view kGroupWords[3] = {"", "wan", "yyi"};
constexpr std::string_view kMoneyUnits[3] = {"jiao", "fen", "li"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The run of digits that starts text.
std::string_view DigitRun(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && IsDigit(text[n])) ++n;
  return text.substr(0, n);
}

// The integer part of modes 0 and 1: leading blanks and zeros skipped, then
// the run of digits.
std::string_view IntegerPart(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (IsBlank(text[i]) || text[i] == '0')) ++i;
  return DigitRun(text.substr(i));
}

// What follows the first '.', or nothing when there is none.
std::string_view AfterPoint(std::string_view text, bool& found) {
  const size_t dot = text.find('.');
  found = dot != std::string_view::npos;
  return found ? text.substr(dot + 1) : std::string_view();
}

// Whether the leading decimal digits of text hold a non-zero digit: decided on
// the digits, so that a long decimal part never overflows.
bool HasNonZeroDecimal(std::string_view decimals) {
  // Only the leading run of digits counts: "0012" holds a non-zero digit and "00a5" does not.
  for (char c : DigitRun(decimals)) {
    if (c != '0') return true;
  }
  return false;
}

// The Chinese reading of a small non-negative value.
void ChineseValue(int64_t v, PromptList& out) {
  char buf[24];
  // 24 characters hold any int64, so to_chars cannot run out of room here.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  ChineseReading(std::string_view(buf, size_t(r.ptr - buf)), out);
}

void ReadChineseNumber(std::string_view text, PromptList& out) {
  const size_t start = out.size();
  const std::string_view integer = IntegerPart(text);
  // Over kMaxChineseDigits digits, the whole reading stays empty.
  if (!ChineseReading(integer, out)) return;  // too long: nothing
  if (out.size() == start) out.push_back(kSmall[0]);
  bool hasPoint = false;
  const std::string_view decimals = AfterPoint(text, hasPoint);
  // Decimals are read only when a non-zero digit follows the point: "3.00" reads as 3, and "3.05"
  // reads as 3 dian 0 5.
  if (!hasPoint || !HasNonZeroDecimal(decimals)) return;
  out.push_back("dian");
  // Every decimal digit is read, trailing zeros included; a further '.' says "dian" again, and any
  // other character ends the reading.
  for (char c : decimals) {
    if (IsDigit(c)) {
      out.push_back(DigitPrompt(c));
    } else if (c == '.') {
      out.push_back("dian");
    } else {
      break;
    }
  }
}

void ReadEnglishNumber(std::string_view text, PromptList& out) {
  const size_t start = out.size();
  // The integer is clamped to int32, so a value of zero or below gives no words and is read as
  // "0".
  EnglishReading(LeadingInteger(text), out);
  if (out.size() == start) out.push_back(kSmall[0]);
  bool hasPoint = false;
  const std::string_view decimals = AfterPoint(text, hasPoint);
  if (!hasPoint || !HasNonZeroDecimal(decimals)) return;
  out.push_back("dian");
  EnglishDigits(decimals, out);
}

void ReadChineseMoney(std::string_view text, PromptList& out) {
  const size_t start = out.size();
  if (!ChineseReading(IntegerPart(text), out)) return;  // too long: nothing
  // "yuan" follows only a non-zero integer part, so "0.50" reads as "5 jiao" with no yuan.
  if (out.size() > start) out.push_back("yuan");
  bool hasPoint = false;
  const std::string_view decimals = AfterPoint(text, hasPoint);
  // The first three decimals are jiao, fen and li; a zero digit is skipped without a word, so
  // ".05" gives "5 fen", and a non-digit ends the loop.
  for (size_t k = 0; hasPoint && k < 3 && k < decimals.size() && IsDigit(decimals[k]); ++k) {
    if (decimals[k] == '0') continue;
    out.push_back(DigitPrompt(decimals[k]));
    out.push_back(kMoneyUnits[k]);
  }
  // An amount with nothing read is said as "0 yuan".
  if (out.size() == start) {
    out.push_back(kSmall[0]);
    out.push_back("yuan");
  }
}

void ReadEnglishMoney(std::string_view text, PromptList& out) {
  const size_t start = out.size();
  EnglishReading(LeadingInteger(text), out);
  if (out.size() == start) out.push_back(kSmall[0]);
  bool hasPoint = false;
  const std::string_view decimals = AfterPoint(text, hasPoint);
  if (hasPoint) {
    const size_t point = out.size();
    out.push_back("dian");
    EnglishDigits(decimals, out);
    // Unlike English numbers, zero decimals are read here: "3.00" gives 3 dian 0 0 yuan.
    if (out.size() == point + 1) out.pop_back();  // no digit: no point either
  }
  out.push_back("yuan");
}

// Characters other than digits and '.' are skipped.
void ReadDigits(std::string_view text, PromptList& out) {
  for (char c : text) {
    if (IsDigit(c)) {
      out.push_back(DigitPrompt(c));
    } else if (c == '.') {
      out.push_back("dian");
    }
  }
}

// The numbers of a date or time: the text's runs of digits, the first three
// of them read. -1 when a run is longer than kMaxDateDigits or a number read
// has more than kMaxChineseDigits significant digits; else their count.
struct TimeNumbers {
  int count = 0;
  int64_t value[3] = {};
  size_t length[3] = {};  // digits in the run, leading zeros included
};

int ReadTimeNumbers(std::string_view text, TimeNumbers& n) {
  size_t i = 0;
  while (i < text.size()) {
    if (!IsDigit(text[i])) {
      ++i;
      continue;
    }
    const std::string_view run = DigitRun(text.substr(i));
    i += run.size();
    // A run longer than kMaxDateDigits fails the whole text, even one that comes after three
    // numbers; shorter runs after the third are ignored.
    if (run.size() > kMaxDateDigits) return -1;
    if (n.count == 3) continue;
    size_t z = 0;
    while (z < run.size() && run[z] == '0') ++z;
    // Leading zeros do not count toward kMaxChineseDigits.
    if (run.size() - z > kMaxChineseDigits) return -1;
    int64_t v = 0;
    for (char c : run.substr(z)) v = v * 10 + (c - '0');
    n.value[n.count] = v;
    // The length keeps leading zeros, so "012" has length 3 for ReadDate's check.
    n.length[n.count] = run.size();
    ++n.count;
  }
  return n.count;
}

int ReadDate(std::string_view text, PromptList& out) {
  TimeNumbers n;
  int64_t year = 0, month = 0, day = 0;
  switch (ReadTimeNumbers(text, n)) {
    case 1:
      // A single run is split from the right as year, month and day: 51231 gives year 5, month 12,
      // day 31; a run of two digits or fewer is refused.
      if (n.length[0] <= 2) return -1;  // a day alone is no date
      year = n.value[0] / 10000;
      month = n.value[0] / 100 % 100;
      day = n.value[0] % 100;
      break;
    case 2:
      month = n.value[0];
      day = n.value[1];
      break;
    case 3:
      year = n.value[0];
      month = n.value[1];
      day = n.value[2];
      break;
    default: return -1;
  }
  // The day is checked only against 1..31, not against the month.
  if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
  if (year > 0) {
    // The year is read digit by digit, and a year below 10 gets a leading "0": year 5 reads 0 5
    // nian.
    if (year < 10) out.push_back(kSmall[0]);
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, year);
    for (const char* p = buf; p < r.ptr; ++p) out.push_back(DigitPrompt(*p));
    out.push_back("nian");
  }
  ChineseValue(month, out);
  out.push_back("yue");
  ChineseValue(day, out);
  out.push_back("ri");
  return 0;
}

int ReadTime(std::string_view text, bool duration, PromptList& out) {
  TimeNumbers n;
  int64_t h = -1, m = -1, s = -1;
  switch (ReadTimeNumbers(text, n)) {
    case 1:
      // A single run is split from the right into hour, minute and second: 93015 gives 9, 30, 15,
      // and 930 gives 0, 9, 30.
      h = n.value[0] / 10000;
      m = n.value[0] / 100 % 100;
      s = n.value[0] % 100;
      break;
    case 2:
      // Two numbers are hours and minutes for a clock time, or minutes and seconds for a duration.
      h = duration ? 0 : n.value[0];
      m = duration ? n.value[0] : n.value[1];
      s = duration ? n.value[1] : 0;
      break;
    case 3:
      h = n.value[0];
      m = n.value[1];
      s = n.value[2];
      break;
    default: return -1;
  }
  // Hour 24 is accepted; any larger hour, or a minute or second over 59, fails.
  if (h < 0 || h > 24 || m < 0 || m > 59 || s < 0 || s > 59) return -1;
  if (!duration) {
    // ChineseReading of "0" adds nothing, so this "0" alone says an hour of 0; the minute works
    // the same way.
    if (h == 0) out.push_back(kSmall[0]);
    ChineseValue(h, out);
    out.push_back("dian");
    if (m == 0) out.push_back(kSmall[0]);
    ChineseValue(m, out);
    out.push_back("fen");
    // Seconds of a clock time are said only when they are non-zero.
    if (s >= 1) {
      ChineseValue(s, out);
      out.push_back("miao");
    }
    return 0;
  }
  if (h > 0) {
    ChineseValue(h, out);
    out.push_back("xiaoshi");
  }
  if (m > 0) {
    ChineseValue(m, out);
    out.push_back("fen");
  }
  // A duration always ends in miao: 1 hour and 0 seconds reads 1 xiaoshi 0 miao.
  if (s >= 1) {
    ChineseValue(s, out);
  } else {
    out.push_back(kSmall[0]);
  }
  out.push_back("miao");
  return 0;
}

}  // namespace

// Only 0..19 and whole tens from 20 to 90 have names; any other value gives an empty view.
std::string_view TagEnNumber::Name(int value) {
  if (value >= 0 && value < 20) return kSmall[value];
  if (value >= 20 && value <= 90 && value % 10 == 0) return kTens[value / 10 - 2];
  return {};
}

std::string_view DigitPrompt(char c) { return IsDigit(c) ? kSmall[c - '0'] : std::string_view(); }

bool ChineseReading(std::string_view digits, PromptList& out) {
  const size_t n = digits.size();
  // Input that is too long or holds a non-digit adds nothing and returns false.
  if (n > kMaxChineseDigits) return false;
  for (char c : digits) {
    if (!IsDigit(c)) return false;
  }
  const size_t start = out.size();
  bool pendingZero = false;
  bool groupHasDigit = false;
  for (size_t i = 0; i < n; ++i) {
    const size_t pos = n - 1 - i;  // from the right, 0 = units
    if (digits[i] != '0') {
      if (pendingZero) out.push_back(kSmall[0]);
      pendingZero = false;
      out.push_back(DigitPrompt(digits[i]));
      // Each non-zero digit is followed by its position word within its group of four: "2305"
      // gives 2 qian 3 bai 0 5.
      if (pos % 4 != 0) out.push_back(kPositionWords[pos % 4]);
      groupHasDigit = true;
    } else if (out.size() > start) {
      // Zeros before the first spoken digit say nothing; a run of zeros says one "0" only when a
      // non-zero digit follows, so trailing zeros are silent.
      pendingZero = true;  // read once, before the next non-zero digit
    }
    if (pos % 4 == 0) {
      // A group word closes only a group that had a digit: "30005" gives 3 wan 0 5.
      if (pos > 0 && groupHasDigit) out.push_back(kGroupWords[pos / 4]);
      groupHasDigit = false;
    }
  }
  // "1 shi" says "shi" alone at the start of the reading and after a "0",
  // unless the "shi" ends the reading.
  for (size_t k = start; k + 2 < out.size(); ++k) {
    // A "1" before "shi" is dropped at the start or after "0" when more follows: "12" gives shi 2,
    // and "1012" gives 1 qian 0 shi 2; "10" stays 1 shi.
    if (out[k] == kSmall[1] && out[k + 1] == kPositionWords[1] && (k == start || out[k - 1] == kSmall[0])) {
      out.erase(out.begin() + std::ptrdiff_t(k));
    }
  }
  return true;
}

void EnglishReading(int32_t v, PromptList& out) {
  if (v <= 0) return;
  // The billions, millions and thousands are each read as a number below 1000 by recursion:
  // 1002003 gives 1 million 2 thousand 3.
  if (v / 1000000000 > 0) {
    EnglishReading(v / 1000000000, out);
    out.push_back("billion");
  }
  if (v % 1000000000 / 1000000 > 0) {
    EnglishReading(v % 1000000000 / 1000000, out);
    out.push_back("million");
  }
  if (v % 1000000 / 1000 > 0) {
    EnglishReading(v % 1000000 / 1000, out);
    out.push_back("thousand");
  }
  const int r = v % 1000;
  if (r / 100 > 0) {
    out.push_back(TagEnNumber::Name(r / 100));
    out.push_back("hundred");
    // "and" follows "hundred" only when tens or units come after it: 305 gives 3 hundred and 5.
    if (r % 100 > 0) out.push_back("and");
  }
  const int t = r % 100;
  // Exactly 20 falls to the else branch, where Name(20) gives "20"; 21..99 read the tens and then
  // any non-zero unit.
  if (t > 20) {
    out.push_back(TagEnNumber::Name(t / 10 * 10));
    if (t % 10 != 0) out.push_back(TagEnNumber::Name(t % 10));
  } else if (t >= 1) {
    out.push_back(TagEnNumber::Name(t));
  }
}

void EnglishDigits(std::string_view text, PromptList& out) {
  for (char c : text) {
    if (IsDigit(c)) out.push_back(DigitPrompt(c));
  }
}

int32_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    v = v * 10 + (text[i] - '0');
    // Digits stop once the value passes INT32_MAX + 1, so a long run cannot overflow; the result
    // is then clamped: "99999999999" gives INT32_MAX, and "-2147483648" is kept exactly.
    if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1) break;  // held below
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

int NumberPrompts(std::string_view text, int mode, bool english, PromptList& out) {
  // Unknown modes, and the date and time modes in English, return 0 and add nothing.
  switch (mode) {
    case kReadNumber: english ? ReadEnglishNumber(text, out) : ReadChineseNumber(text, out); return 0;
    case kReadMoney: english ? ReadEnglishMoney(text, out) : ReadChineseMoney(text, out); return 0;
    case kReadDigits: ReadDigits(text, out); return 0;
    case kReadDate: return english ? 0 : ReadDate(text, out);
    case kReadClock:
    case kReadDuration: return english ? 0 : ReadTime(text, mode == kReadDuration, out);
    default: return 0;
  }
}

}  // namespace hv
