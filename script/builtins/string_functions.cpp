/*
 * Implements the text built-ins on script values. Functions that change a value in place first
 * refuse a read-only value with -1, then a wrong kind with -2, and build the new bytes in a local
 * copy before storing them with SetBytes. The copy matters because an output argument may be the
 * same variable as an input. Searches and comparisons with no byte count go through the C string
 * functions, so they see only the bytes up to the first zero byte. Substr and Chr write both out
 * and the value target.
 */
#include "script/builtins/string_functions.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "script/builtins/value_out.h"

namespace hv::builtins {
namespace {

// The text of a value as C string functions see it: a string's bytes up to
// the first zero byte; "" for any other kind.
const char* CText(const TagVar& v) { return v.kind == kVarString ? v.str.c_str() : ""; }

// Only spaces and tabs count as blanks, for Trim and for the " " separator of AnlyStr; newlines
// and other white space are kept.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int Sign(int d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

unsigned char Folded(unsigned char c, bool fold) { return fold ? static_cast<unsigned char>(AsciiLower(char(c))) : c; }

// Compares n bytes (n < 0: up to the first zero byte of either).
int CompareBytes(const char* a, const char* b, long n, bool fold) {
  // With n >= 0 exactly n bytes are read, past any zero byte, so the caller must make sure both
  // strings hold n readable bytes (Strcmp checks this against the size plus the terminating zero).
  for (long i = 0; n < 0 || i < n; ++i) {
    const unsigned char x = Folded(static_cast<unsigned char>(a[i]), fold);
    const unsigned char y = Folded(static_cast<unsigned char>(b[i]), fold);
    // Bytes compare as unsigned values, so a byte such as 0xE0 sorts after 'z'; the difference is
    // reduced to -1, 0 or 1.
    if (x != y) return Sign(int(x) - int(y));
    if (n < 0 && x == 0) return 0;
  }
  return 0;
}

// The entry that Element gives for the integer key k receives the piece; entries with higher keys
// are not removed here.
void StorePiece(TagVar& map, int32_t k, std::string_view piece) {
  TagVar key;
  key.SetInt(k);
  map.Element(key).SetBytes(piece);
}

}  // namespace

int32_t Strlen(const TagVar& value, TagVar& out) {
  const int32_t n = value.Length();
  out.SetInt(n);
  return n;
}

int32_t Substr(const TagVar& text, int32_t start, int32_t count, TagVar& out, TagVar* target) {
  std::string piece;
  int32_t rc = -2;
  if (text.kind == kVarString && start >= 0) {
    const int64_t length = text.Length();
    int64_t n = count;
    // The sum is taken in 64 bits so a large count cannot overflow. Example: length 5, start 2,
    // count 10 gives n = 3 (bytes 2..4); start 7 gives n = -2, so -2 and the empty piece; a
    // negative count also leaves n <= 0.
    if (int64_t{start} + n >= length) n = length - start;
    if (n > 0) {
      piece.assign(text.str, size_t(start), size_t(n));
      rc = 0;
    }
  }
  // The piece is written even on failure, so out becomes the empty string when -2 is returned.
  WriteBytes(out, target, piece);
  return rc;
}

int32_t Trim(TagVar& text) {
  if (text.isConst) return -1;
  if (text.kind != kVarString) return -2;
  const std::string& s = text.str;
  size_t begin = 0;
  while (begin < s.size() && IsBlank(s[begin])) ++begin;
  // The scan stops at the first zero byte, so blanks followed by a zero byte give the empty
  // string, just like blanks alone.
  if (begin == s.size() || s[begin] == '\0') {
    text.SetBytes(std::string_view());
    return 0;
  }
  size_t end = s.size();
  while (end > begin && (IsBlank(s[end - 1]) || s[end - 1] == '\0')) --end;
  const std::string kept = s.substr(begin, end - begin);
  text.SetBytes(kept);
  return 0;
}

namespace {
// Bytes after the first zero byte are copied unchanged.
int32_t ChangeCase(TagVar& text, char (*change)(char)) {
  if (text.isConst) return -1;
  if (text.kind != kVarString) return -2;
  std::string s = text.str;
  for (char& c : s) {
    if (c == '\0') break;  // as the C library does: up to the end of the text
    c = change(c);
  }
  text.SetBytes(s);
  return 0;
}
}  // namespace

int32_t Upper(TagVar& text) { return ChangeCase(text, &AsciiUpper); }
int32_t Lower(TagVar& text) { return ChangeCase(text, &AsciiLower); }

int32_t Asc(const TagVar& text, const TagVar& position, TagVar& out) {
  if (text.kind != kVarString) return -1;
  const int32_t pos = position.ToInt();
  // Valid results are 0..255, so the -1 for a bad kind or position cannot be confused with a byte.
  if (pos < 0 || pos > text.Length()) return -1;
  // Position == length reads the terminating zero byte.
  const int32_t byte = static_cast<unsigned char>(text.str.c_str()[pos]);
  out.SetInt(byte);
  return byte;
}

int32_t Chr(const TagVar& code, TagVar& out, TagVar* target) {
  // Only the low byte counts: 0x141 gives "A", and 256 gives 0, which yields the empty string.
  const char byte = static_cast<char>(code.ToInt() & 0xFF);
  WriteBytes(out, target, byte ? std::string_view(&byte, 1) : std::string_view());
  return 0;
}

int32_t Replstr(TagVar& text, int32_t position, int32_t count, const TagVar& replacement) {
  if (text.isConst) return -1;
  if (text.kind != kVarString || replacement.kind != kVarString) return -2;
  if (count <= 0 || position < 0) return -2;
  // Example: with text "abc" (size 4), position 1, count 3 the copy reaches the terminating zero.
  // Replacement "xy" (size 3) supplies "xy\0", so n drops to 2 and the text becomes "axy".
  // Replacement "xyz" puts 'z' there and gives -2.
  const int64_t textSize = int64_t(text.str.size()) + 1;  // with the terminating zero
  const int64_t replSize = int64_t(replacement.str.size()) + 1;
  if (int64_t{position} + count > textSize || count > replSize) return -2;
  // Both terminating zeros are part of the stored sizes; c_str() makes them readable.
  const char* from = replacement.str.c_str();
  size_t n = size_t(count);
  if (int64_t{position} + count == textSize) {
    // The last byte lands on the terminating zero of text: only a zero may go there.
    if (from[n - 1] != '\0') return -2;
    --n;
  }
  std::string s = text.str;
  std::memcpy(s.data() + position, from, n);
  text.SetBytes(s);
  return 0;
}

int32_t Repeatstr(TagVar& out, const TagVar& piece, int32_t times) {
  if (out.isConst) return -1;
  if (times <= 0) return -2;
  std::string unit;
  if (piece.kind == kVarString) {
    unit = piece.str;
  } else {
    // A non-string piece uses the low byte of ival, even for a float value; a zero byte gives a
    // one-byte string holding zero.
    unit.assign(1, static_cast<char>(piece.ival & 0xFF));
  }
  // Dividing the limit avoids overflowing size * times; an empty unit gives the empty string for
  // any positive times.
  if (!unit.empty() && unit.size() > kMaxRepeatBytes / size_t(times)) return -2;
  std::string s;
  s.reserve(unit.size() * size_t(times));
  for (int32_t i = 0; i < times && !unit.empty(); ++i) s += unit;
  out.SetBytes(s);
  return 0;
}

int32_t Strstr(const TagVar& text, const TagVar& pattern, TagVar& out) {
  const char* t = CText(text);
  const char* hit = std::strstr(t, CText(pattern));
  // A 1-based result leaves 0 for "absent"; an empty pattern matches at the start and gives 1.
  const int32_t pos = hit ? int32_t(hit - t) + 1 : 0;
  out.SetInt(pos);
  return pos;
}

int32_t StrstrEx(const TagVar& text, const TagVar& from, const TagVar& pattern, TagVar& out) {
  if (text.kind != kVarString) return 0;
  const int32_t offset = from.ToInt();
  // On these early returns out is not written.
  if (offset < 0 || offset > text.Length()) return 0;
  const char* t = text.str.c_str();
  const char* hit = std::strstr(t + offset, CText(pattern));
  // The position counts from the start of the text, not from the offset. Example: "abcabc"
  // searched from 1 for "a" hits byte 3 and gives 4.
  const int32_t pos = hit ? int32_t(hit - t) + 1 : 0;
  out.SetInt(pos);
  return pos;
}

int32_t Strcmp(const TagVar& text1, const TagVar& text2, const TagVar& count, const TagVar& ignoreCase) {
  const int32_t n = count.ToInt();
  const bool fold = ignoreCase.ToInt() != 0;
  // Without a count, a value that is not a string compares as the empty text instead of giving -2.
  if (n <= 0) return CompareBytes(CText(text1), CText(text2), -1, fold);
  if (text1.kind != kVarString || text2.kind != kVarString) return -2;
  if (int64_t(text1.str.size()) + 1 < n || int64_t(text2.str.size()) + 1 < n) return -2;
  return CompareBytes(text1.str.c_str(), text2.str.c_str(), n, fold);
}

int32_t AnlyStr(const TagVar& text, const TagVar& separator, TagVar& map) {
  if (text.kind != kVarString || separator.kind != kVarString || map.isConst) return 0;
  // Copies: map may be the same variable as text or separator.
  const std::string s = text.str;
  const std::string sep = separator.str;
  std::vector<std::string_view> pieces;
  const std::string_view all(s);
  if (sep.empty()) {
    pieces.push_back(all);
  } else if (sep == " ") {
    size_t start = 0;
    for (size_t i = 0; i < all.size();) {
      if (!IsBlank(all[i])) {
        ++i;
        continue;
      }
      pieces.push_back(all.substr(start, i - start));
      while (i < all.size() && IsBlank(all[i])) ++i;
      start = i;
    }
    pieces.push_back(all.substr(start));
  } else {
    size_t start = 0;
    // Each occurrence splits, so "a,,b" with "," gives "a", "" and "b". An empty text still gives
    // one empty piece, so the count is at least 1.
    for (size_t hit; (hit = all.find(sep, start)) != std::string_view::npos; start = hit + sep.size()) {
      pieces.push_back(all.substr(start, hit - start));
    }
    pieces.push_back(all.substr(start));
  }
  int32_t k = 0;
  for (std::string_view p : pieces) StorePiece(map, k++, p);
  return k;
}

}  // namespace hv::builtins
