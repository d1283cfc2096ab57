// Drives the value built-ins (text, numbers, dates, encodings, regular
// expressions) over arbitrary bytes and checks what must hold for any input.
// Shared by the fuzz target and the randomized unit test; a broken invariant
// aborts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "script/builtins/number_functions.h"
#include "script/builtins/string_functions.h"
#include "script/builtins/text_codec.h"
#include "script/builtins/time_functions.h"
#include "script/builtins/unicode_functions.h"
#include "script/map.h"
#include "script/var.h"
#include "services/regex_functions.h"

namespace hv::fuzz {

// Splits arbitrary input into small numbers and byte fields with a Reader, runs one family of
// value built-ins on them, and checks results that must hold for any input through Check, which
// aborts the process on failure. ExerciseBuiltins is the entry point. Each Exercise function draws
// its arguments from the one Reader in a fixed order, so that order decides which input bytes
// become which argument. WellFormed and CheckCount are the shape checks the families share.
inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Reads an input as a few small numbers and byte strings.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // Once the input is used up this returns 0, so every later read still yields a value and short
  // inputs run the whole family.
  uint8_t Byte() {
    if (data_.empty()) return 0;
    const uint8_t b = static_cast<uint8_t>(data_[0]);
    data_.remove_prefix(1);
    return b;
  }
  // A small signed number: mostly near zero, sometimes extreme.
  int32_t Number() {
    // Byte 0x0A gives case 2, so (10 >> 2) - 16 = -14. The default case covers -16..47. Byte 0x11
    // gives case 1, so INT32_MIN + 2. Case 0 lands within 31 of INT32_MAX.
    const uint8_t b = Byte();
    switch (b % 8) {
      case 0: return INT32_MAX - (b >> 3);
      case 1: return INT32_MIN + (b >> 3);
      default: return int32_t(b >> 2) - 16;
    }
  }
  // Bytes up to the next 0xFF separator (or the end).
  std::string_view Field() {
    // The separator is consumed but not returned: "ab\xFFcd" yields "ab" and leaves "cd". With no
    // separator, the rest of the input is returned and the reader is emptied.
    const size_t cut = data_.find('\xFF');
    const std::string_view f = data_.substr(0, cut);
    data_.remove_prefix(cut == std::string_view::npos ? data_.size() : cut + 1);
    return f;
  }

 private:
  std::string_view data_;
};

// A string must keep ival at its byte count plus one, so "abc" needs ival 4. Values of other kinds
// always pass.
inline bool WellFormed(const TagVar& v) { return v.kind != kVarString || v.ival == int32_t(v.str.size() + 1); }

// Counts of zero or below are not checked. A positive count requires a map with at least that many
// entries.
inline void CheckCount(const TagVar& map, int32_t pieces) {
  if (pieces > 0) Check(map.kind == kVarMap && map.Length() >= pieces);
}

inline void ExerciseText(Reader& in) {
  namespace fn = builtins;
  TagVar text, other, out, n1, n2;
  text.SetBytes(in.Field());
  other.SetBytes(in.Field());
  n1.SetInt(in.Number());
  n2.SetInt(in.Number());
  const int32_t a = in.Number(), b = in.Number();

  TagVar piece;
  const int32_t sub = fn::Substr(text, a, b, piece, &out);
  // By the length-plus-one rule, success must yield a non-empty piece, and -2 must yield an empty
  // one.
  Check((sub == 0 && piece.ival >= 2) || (sub == -2 && piece.ival == 1));
  Check(fn::Asc(text, n1, out) <= 255);
  fn::StrstrEx(text, n1, other, out);
  Check(fn::Strstr(text, other, out) <= int32_t(text.str.size()) + 1);
  const int32_t cmp = fn::Strcmp(text, other, n1, n2);
  Check(cmp >= -2 && cmp <= 1);

  TagVar edited;
  edited.Assign(text);
  const int32_t rep = fn::Replstr(edited, a, b, other);
  // Replstr may never change the length, and a nonzero result must leave the text untouched.
  Check(edited.str.size() == text.str.size() && (rep == 0 || edited.str == text.str));
  fn::Trim(edited);
  fn::Upper(edited);
  fn::Lower(edited);
  Check(WellFormed(edited));
  TagVar repeated;
  // Masking keeps the count in 0..255, so the expected size cannot go negative.
  const int32_t times = a & 0xFF;
  if (fn::Repeatstr(repeated, other, times) == 0) Check(repeated.str.size() == other.str.size() * size_t(times));

  // AnlyStr: the pieces joined by a separator that is not a blank give the text back.
  TagVar map;
  const int32_t pieces = fn::AnlyStr(text, other, map);
  Check(pieces >= 1);
  CheckCount(map, pieces);
  // An empty separator is left out of the rejoin check too.
  if (!other.str.empty() && other.str != " ") {
    std::string joined;
    for (int32_t k = 0; k < pieces; ++k) {
      TagVar key;
      key.SetInt(k);
      if (k) joined += other.str;
      joined += map.Lookup(key).str;
    }
    Check(joined == text.str);
  }
  TagVar key, value;
  fn::GetMapItem(map, n1, key, value);

  TagVar number;
  fn::Int(text, number);
  fn::Float(text, number, nullptr);
  fn::Str(n1, a, b, number, nullptr);
  Check(number.str.size() <= builtins::kMaxNumberText);
  fn::Hex(n1, b, number);
  Check(number.str.size() <= builtins::kMaxNumberText);
}

inline void ExerciseEncodings(Reader& in) {
  namespace fn = builtins;
  TagVar mode, text, out;
  mode.SetInt(in.Byte() % 6);
  text.SetBytes(in.Field());
  const int32_t rc = fn::UnicodeToStr(mode, text, out);
  Check(WellFormed(out));
  if (mode.ival == 4 && text.str.size() % 4 != 0) Check(rc == -1);
  // A non-negative result on a string output must equal the output's byte count.
  if (rc >= 0 && out.kind == kVarString) Check(rc == int32_t(out.str.size()));

  // Percent coding and Base64 give back what they were given.
  TagVar encoded, decoded;
  for (int32_t m : {3, 4}) {
    mode.SetInt(m);
    encoded.SetNull();
    decoded.SetNull();
    // When encoding fails or yields nothing, that mode has nothing to decode.
    if (fn::StrToUnicode(text, mode, encoded) <= 0) continue;
    fn::UnicodeToStr(mode, encoded, decoded);
    // For mode 3 the expected text stops at the first NUL, because c_str() ends there: "a\0b" is
    // expected back as "a".
    const std::string expect = m == 3 ? std::string(text.str.c_str()) : text.str;
    Check(decoded.str == expect);
  }
  for (int32_t m : {0, 1, 2}) {
    mode.SetInt(m);
    fn::StrToUnicode(text, mode, encoded);
    Check(WellFormed(encoded));
  }
  std::u16string u16;
  codec::Utf16FromUtf7(text.str, u16);
  // Converting UTF-16 to UTF-8 and back must keep the number of code units.
  Check(codec::Utf16FromUtf8(codec::Utf8FromUtf16(u16)).size() == u16.size());
}

inline void ExerciseDates(Reader& in) {
  namespace fn = builtins;
  TagVar format, time, utc, out, date;
  format.SetBytes(in.Field());
  time.SetInt(in.Number());
  utc.SetInt(in.Byte() & 1);
  // Any format and time must succeed and stay within the date text limit.
  Check(fn::GetDateStr(format, time, utc, out) == 0 && out.str.size() <= fn::kMaxDateText);
  date.SetInt(in.Number());
  fn::AfterDaysDate(date, in.Number(), out);
  TagVar y, mo, d, h, mi, s;
  y.SetInt(in.Number());
  mo.SetInt(in.Number());
  d.SetInt(in.Number());
  h.SetInt(in.Number());
  mi.SetInt(in.Number());
  s.SetInt(in.Number());
  fn::MakeTime(y, mo, d, h, mi, s);
}

inline void ExerciseRegex(Reader& in) {
  TagVar pattern, text, repl, start, count, groups, parts;
  pattern.SetBytes(in.Field());
  text.SetBytes(in.Field());
  repl.SetBytes(in.Field());
  start.SetInt(in.Number());
  count.SetInt(in.Number() % 4);
  regex::PatternCache cache;

  const int32_t at = regex::Ereg(text, start, pattern, groups, cache);
  // A match position runs from 0 to the text length plus one. A positive one must lie beyond a
  // non-negative start.
  Check(at >= 0 && at <= int32_t(text.str.size()) + 1);
  if (at > 0) Check(start.ival >= 0 && at > start.ival);

  const int32_t k = regex::EregSplit(text, pattern, parts, cache);
  if (k > 0) {
    CheckCount(parts, k);
    size_t total = 0;
    for (int32_t i = 0; i < k; ++i) {
      TagVar key;
      key.SetInt(i);
      total += parts.Lookup(key).str.size();
    }
    // The split parts together can never hold more bytes than the text.
    Check(total <= text.str.size());
  }

  TagVar edited;
  edited.Assign(text);
  TagVar none;
  none.SetInt(0);
  // With a count of 0, a result of 1 must leave the text unchanged. The second call only has to
  // leave a well-formed string.
  if (regex::EregRepl(edited, pattern, repl, none, cache) == 1) Check(edited.str == text.str);
  regex::EregRepl(edited, pattern, repl, count, cache, size_t{1} << 20);
  Check(WellFormed(edited));
}

// One input: its first byte picks the family.
inline void ExerciseBuiltins(std::string_view data) {
  Reader in(data);
  // The first byte modulo 4 picks the family: 0x07 gives 3, the regular expressions.
  switch (in.Byte() % 4) {
    case 0: ExerciseText(in); break;
    case 1: ExerciseEncodings(in); break;
    case 2: ExerciseDates(in); break;
    default: ExerciseRegex(in); break;
  }
}

}  // namespace hv::fuzz
