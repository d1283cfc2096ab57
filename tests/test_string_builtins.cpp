// Text built-ins: Strlen, Substr, Trim, Upper, Lower, Asc, Chr, Replstr,
// Repeatstr, Strstr, StrstrEx, Strcmp and AnlyStr.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "script/builtins/string_functions.h"
#include "script/map.h"
#include "tests/var_test_util.h"

namespace hv {
namespace {

using namespace std::string_literals;
using test::Flt;
using test::Holds;
using test::Int;
using test::Null;
using test::Put;
using test::Str;
using test::Val;
namespace fn = builtins;

// A value made from a plain record.
struct V {
  // The value under test; tests pass it by reference to the built-ins, so what a built-in writes
  // back can be checked on it.
  TagVar v;
  // Put fills the value from the plain record, and isConst then marks it read-only; the refusal
  // cases build one with readOnly set to check that a built-in gives -1 and leaves it as it was.
  explicit V(const Val& x, bool readOnly = false) {
    Put(v, x);
    v.isConst = readOnly ? 1 : 0;
  }
};

// The pieces a map holds under the integer keys 0..n-1, and its entry count.
std::vector<std::string> Pieces(const TagVar& map, int n) {
  // Looks up each integer key 0..n-1 in turn, so a missing or out-of-order piece shows up as a
  // difference in the vector comparison.
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    TagVar key;
    key.SetInt(i);
    const TagVar& e = map.Lookup(key);
    // A non-string entry becomes a "<kind N>" marker, so it can never compare equal to an expected
    // piece and the failure message names its kind.
    out.push_back(e.kind == kVarString ? e.str : "<kind " + std::to_string(e.kind) + ">");
  }
  return out;
}

// Strlen counts the bytes of a string, embedded zeros included ("a\0b" gives 3), and the entries
// of a map; every other kind gives 4. The count is both returned and written into out.
TEST(Strlen, CountsBytesEntriesOrFour) {
  TagVar map;
  // A map with three integer keys, for the entry-count case below.
  for (int i = 0; i < 3; ++i) {
    TagVar k;
    k.SetInt(i);
    map.Element(k).SetInt(i);
  }
  struct Case {
    Val v;
    int32_t n;
  } cases[] = {{Str("abc"), 3}, {Str(""), 0}, {Str("a\0b"s), 3}, {Int(12345), 4}, {Flt(2.5), 4}, {Null(), 4}};
  for (const Case& c : cases) {
    V in(c.v);
    TagVar out;
    EXPECT_EQ(fn::Strlen(in.v, out), c.n) << test::Show(c.v);
    EXPECT_TRUE(Holds(out, Int(c.n)));
  }
  TagVar out;
  EXPECT_EQ(fn::Strlen(map, out), 3);
}

TEST(Substr, PiecesAndRefusals) {
  struct Case {
    Val text;
    int32_t start, count, rc;
    std::string piece;
  } cases[] = {
      {Str("abcdef"), 2, 100, 0, "cdef"}, {Str("abcdef"), 1, 2, 0, "bc"}, {Str("abc"), 0, 3, 0, "abc"},
      {Str("abc"), 1, INT_MAX, 0, "bc"},  // start + count beyond 32 bits
      {Str("a\0bc"s), 0, 3, 0, "a\0b"s},  // zero bytes are ordinary bytes
      {Str("abc"), 3, 1, -2, ""},         // start at the end: nothing left
      {Str("abc"), 5, 1, -2, ""},         {Str("abc"), -1, 2, -2, ""},    {Str("abc"), 0, 0, -2, ""},
      {Str("abc"), 1, -1, -2, ""},        {Int(123), 0, 1, -2, ""},
  };
  // Start is zero-based and count is clipped to the text's end, so "abcdef" from 2 for 100 gives
  // "cdef". A start at or past the end, a negative start, a count of zero or less, or a non-string
  // text gives -2.
  for (const Case& c : cases) {
    V text(c.text);
    TagVar out, target;
    // Preset to an integer so that the refusal cases show that out is still overwritten with the
    // empty text.
    out.SetInt(9);
    // The optional target receives the same piece as out, on success and on refusal alike.
    EXPECT_EQ(fn::Substr(text.v, c.start, c.count, out, &target), c.rc) << c.start << "," << c.count;
    EXPECT_TRUE(Holds(out, Str(c.piece)));
    EXPECT_TRUE(Holds(target, Str(c.piece)));
  }
}

// Out and text are the same value: from start 1 for 3 bytes, "abcdef" becomes "bcd" in place.
TEST(Substr, OutMayBeTheText) {
  TagVar s;
  s.SetString("abcdef");
  EXPECT_EQ(fn::Substr(s, 1, 3, s, nullptr), 0);
  EXPECT_TRUE(Holds(s, Str("bcd")));
}

TEST(Trim, BlanksOffBothEndsZerosOffTheEnd) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  ab \t", "ab"}, {"a b", "a b"},     {"\t \t", ""},
      {"", ""},          {"ab\0\0 "s, "ab"}, {"\0ab"s, ""},  // a text whose first byte is zero is empty
      {"  \0ab"s, ""},   {"a\0b"s, "a\0b"s},
  };
  // Blanks and tabs come off the front; blanks and zero bytes come off the end. A zero byte inside
  // the text stays ("a\0b"), but a zero right after the leading blanks leaves nothing.
  for (const Case& c : cases) {
    TagVar s;
    // The cases are built with SetBytes so that their zero bytes are part of the value being
    // trimmed.
    s.SetBytes(c.in);
    EXPECT_EQ(fn::Trim(s), 0);
    EXPECT_TRUE(Holds(s, Str(c.out))) << c.in;
  }
  // A read-only value gives -1 and keeps its blanks; a non-string gives -2.
  V ro(Str(" a "), true);
  EXPECT_EQ(fn::Trim(ro.v), -1);
  EXPECT_TRUE(Holds(ro.v, Str(" a ")));
  V n(Int(5));
  EXPECT_EQ(fn::Trim(n.v), -2);
}

TEST(UpperLower, AsciiLettersByteByByte) {
  struct Case {
    std::string in, upper, lower;
  } cases[] = {
      {"abcXYZ19_", "ABCXYZ19_", "abcxyz19_"},
      // The second byte of a double-byte character is changed too.
      {"\x81\x61\xB0\xA1", "\x81\x41\xB0\xA1", "\x81\x61\xB0\xA1"},
      {"\x81\x41", "\x81\x41", "\x81\x61"},
      // The text ends at its first zero byte.
      {"a\0b"s, "A\0b"s, "a\0b"s},
  };
  // Upper and Lower change a value in place, so each gets its own copy of the case text.
  for (const Case& c : cases) {
    TagVar u, l;
    u.SetBytes(c.in);
    l.SetBytes(c.in);
    EXPECT_EQ(fn::Upper(u), 0);
    EXPECT_EQ(fn::Lower(l), 0);
    EXPECT_TRUE(Holds(u, Str(c.upper)));
    EXPECT_TRUE(Holds(l, Str(c.lower)));
  }
  // Both refuse a read-only value with -1 and a non-string with -2.
  V ro(Str("a"), true);
  EXPECT_EQ(fn::Upper(ro.v), -1);
  EXPECT_EQ(fn::Lower(ro.v), -1);
  V n(Flt(1.5));
  EXPECT_EQ(fn::Upper(n.v), -2);
  EXPECT_EQ(fn::Lower(n.v), -2);
}

TEST(Asc, ByteAtPosition) {
  struct Case {
    Val text, pos;
    int32_t rc;
  } cases[] = {
      {Str("AB"), Int(1), 66},   {Str("AB"), Int(0), 65},         {Str("AB"), Int(2), 0},  // the end of the text
      {Str("AB"), Str("1"), 66}, {Str("\xB0\xA1"), Int(0), 0xB0},                          // unsigned
      {Str("AB"), Int(3), -1},   {Str("AB"), Int(-1), -1},        {Int(65), Int(0), -1},
  };
  // The position may be a numeric string ("1" reads as 1). Position equal to the length gives the
  // terminating zero, 0. Past that, a negative position or a non-string text gives -1. Bytes are
  // read unsigned, so 0xB0 gives 176 and not a negative number.
  for (const Case& c : cases) {
    V text(c.text), pos(c.pos);
    TagVar out;
    // Preset to -7 so that a refused call can be seen to leave out untouched.
    out.SetInt(-7);
    EXPECT_EQ(fn::Asc(text.v, pos.v, out), c.rc);
    EXPECT_TRUE(Holds(out, Int(c.rc < 0 ? -7 : c.rc)));
  }
}

TEST(Chr, LowByteOfTheCode) {
  struct Case {
    Val code;
    std::string out;
  } cases[] = {{Int(65), "A"}, {Int(321), "A"},  {Int(-191), "A"}, {Int(0), ""},
               {Int(256), ""}, {Str("66"), "B"}, {Flt(66.9), "B"}, {Int(0xB0), "\xB0"}};
  // Only the low byte of the code is used: 321 = 256 + 65 and -191 = -256 + 65 both give "A".
  // Codes 0 and 256 have a zero low byte and give the empty text. "66" and 66.9 both become 66, so
  // "B".
  for (const Case& c : cases) {
    V code(c.code);
    TagVar out, target;
    EXPECT_EQ(fn::Chr(code.v, out, &target), 0);
    EXPECT_TRUE(Holds(out, Str(c.out)));
    EXPECT_TRUE(Holds(target, Str(c.out)));
  }
}

TEST(Replstr, OverwritesInPlace) {
  struct Case {
    std::string text;
    int32_t pos, count;
    Val repl;
    int32_t rc;
    std::string after;
  } cases[] = {
      {"abc", 1, 3, Str("xy"), 0, "axy"},  // the zero byte of "xy" lands on the end
      {"abc", 0, 2, Str("xyz"), 0, "xyc"},
      {"abcdef", 0, 3, Str("xy"), 0, "xy\0def"s},  // length stays 6
      {"abc", 1, 3, Str("xyz"), -2, "abc"},        // 'z' would replace the terminating zero
      {"abc", 2, 3, Str("xyz"), -2, "abc"},        // past the stored size
      {"abc", 0, 3, Str("x"), -2, "abc"},          // more than the replacement holds
      {"abc", -1, 1, Str("x"), -2, "abc"},
      {"abc", 0, 0, Str("x"), -2, "abc"},
      {"abc", INT_MAX, INT_MAX, Str("x"), -2, "abc"},  // no overflow in the range check
      {"abc", 0, 1, Int(5), -2, "abc"},
  };
  // Count bytes of the replacement, its terminating zero included, overwrite the text from pos.
  // The write may reach the text's own terminating zero only with a zero byte. A count longer than
  // the replacement plus its zero gives -2, as does a non-string replacement. In every refused
  // case the text stays as it was.
  for (const Case& c : cases) {
    TagVar text;
    // SetBytes keeps any zero bytes of the expected texts comparable; the "xy\0def" case shows
    // that the stored length is not shortened by an inner zero.
    text.SetBytes(c.text);
    V repl(c.repl);
    EXPECT_EQ(fn::Replstr(text, c.pos, c.count, repl.v), c.rc) << c.text << " " << c.pos << "," << c.count;
    EXPECT_TRUE(Holds(text, Str(c.after)));
  }
  // A read-only text gives -1; a non-string text gives -2.
  V ro(Str("abc"), true), repl(Str("x"));
  EXPECT_EQ(fn::Replstr(ro.v, 0, 1, repl.v), -1);
  V n(Int(1));
  EXPECT_EQ(fn::Replstr(n.v, 0, 1, repl.v), -2);
}

TEST(Repeatstr, PiecesOrBytes) {
  struct Case {
    Val piece;
    int32_t times, rc;
    Val after;
  } cases[] = {
      {Str("ab"), 3, 0, Str("ababab")}, {Int(45), 5, 0, Str("-----")},    {Int(32 + 256), 2, 0, Str("  ")},
      {Str(""), 4, 0, Str("")},         {Int(0), 2, 0, Str("\0\0"s)},     {Str("ab"), 0, -2, Int(7)},
      {Str("ab"), -3, -2, Int(7)},      {Str("ab"), INT_MAX, -2, Int(7)},  // refused before allocating
  };
  // The piece is a string, or an integer whose low byte is repeated: 45 gives "-", 32 + 256 gives
  // a blank, and 0 gives zero bytes. A count of zero or less, or one too large, gives -2 and
  // leaves out at 7.
  for (const Case& c : cases) {
    V piece(c.piece);
    TagVar out;
    // Preset to 7 so that the refused cases can be seen to leave out untouched.
    out.SetInt(7);
    EXPECT_EQ(fn::Repeatstr(out, piece.v, c.times), c.rc) << c.times;
    EXPECT_TRUE(Holds(out, c.after));
  }
  TagVar s;
  s.SetString("xy");
  EXPECT_EQ(fn::Repeatstr(s, s, 2), 0);  // out may be the piece
  EXPECT_TRUE(Holds(s, Str("xyxy")));
  // A read-only out gives -1.
  V ro(Str("q"), true), piece(Str("a"));
  EXPECT_EQ(fn::Repeatstr(ro.v, piece.v, 2), -1);
}

TEST(Strstr, FirstOccurrence) {
  struct Case {
    Val text, pattern;
    int32_t pos;
  } cases[] = {
      {Str("hello"), Str("l"), 3}, {Str("hello"), Str("lo"), 4},   {Str("hello"), Str("z"), 0},
      {Str("hello"), Str(""), 1},  {Str("ab\0cd"s), Str("cd"), 0},  // the text ends at its zero byte
      {Int(5), Str("5"), 0},       {Str("x5"), Int(5), 1},          // a non-string is the empty text
  };
  // The result is the 1-based position of the first match, or 0. The empty pattern matches at 1. A
  // non-string text or pattern counts as empty, so "x5" searched for Int(5) gives 1.
  for (const Case& c : cases) {
    V text(c.text), pattern(c.pattern);
    TagVar out;
    EXPECT_EQ(fn::Strstr(text.v, pattern.v, out), c.pos);
    EXPECT_TRUE(Holds(out, Int(c.pos)));
  }
}

TEST(StrstrEx, SearchFromOffset) {
  struct Case {
    Val text, from, pattern;
    int32_t pos;
    bool written;
  } cases[] = {
      {Str("hello"), Int(0), Str("l"), 3, true},   {Str("hello"), Int(3), Str("l"), 4, true},
      {Str("hello"), Int(4), Str("l"), 0, true},   {Str("hello"), Int(5), Str(""), 6, true},
      {Str("hello"), Str("3"), Str("l"), 4, true}, {Str("hello"), Int(6), Str("l"), 0, false},
      {Str("hello"), Int(-1), Str("l"), 0, false}, {Int(1), Int(0), Str("1"), 0, false},
  };
  // From is a zero-based offset, but the result is a 1-based position in the whole text. From 3,
  // the 'l' at index 3 of "hello" gives 4. From 5, which equals the length, the empty pattern
  // gives 6. A start past the end, a negative start or a non-string text gives 0 and writes
  // nothing.
  for (const Case& c : cases) {
    V text(c.text), from(c.from), pattern(c.pattern);
    TagVar out;
    // Preset to -9 to tell "0 written" from "not written".
    out.SetInt(-9);
    EXPECT_EQ(fn::StrstrEx(text.v, from.v, pattern.v, out), c.pos);
    EXPECT_TRUE(Holds(out, Int(c.written ? c.pos : -9)));
  }
}

TEST(Strcmp, WholeTextsOrCountedBytes) {
  struct Case {
    Val a, b;
    int32_t count, fold, rc;
  } cases[] = {
      {Str("abc"), Str("abd"), 0, 0, -1},    {Str("abd"), Str("abc"), 0, 0, 1},
      {Str("abc"), Str("abc"), 0, 0, 0},     {Str("ABC"), Str("abc"), 0, 1, 0},
      {Str("ABC"), Str("abc"), 0, 0, -1},    {Str("\xB0"), Str("a"), 0, 0, 1},  // unsigned bytes
      {Str("ab"), Str("abc"), -5, 0, -1},    {Int(5), Str(""), 0, 0, 0},        // a non-string is empty
      {Str("abx"), Str("aby"), 2, 0, 0},     {Str("abx"), Str("aby"), 3, 0, -1},
      {Str("abc"), Str("abc"), 4, 0, 0},  // the terminating zero takes part
      {Str("abc"), Str("abd"), 5, 0, -2},    {Str("a\0x"s), Str("a\0y"s), 3, 0, -1},
      {Str("a\0x"s), Str("a\0y"s), 0, 0, 0}, {Str("aBc"), Str("AbC"), 3, 1, 0},
      {Int(5), Str("5"), 1, 0, -2},
  };
  // The result is -1, 0 or 1, and bytes compare unsigned. A count of zero or less compares up to
  // each text's first zero. A positive count compares exactly that many bytes, inner zeros and the
  // terminating zero included. A count beyond that, such as 5 for "abc", gives -2, as does any
  // positive count with a non-string. A nonzero fold ignores letter case.
  for (const Case& c : cases) {
    // Count and fold are passed as script values, not as plain integers.
    V a(c.a), b(c.b), count(Int(c.count)), fold(Int(c.fold));
    EXPECT_EQ(fn::Strcmp(a.v, b.v, count.v, fold.v), c.rc) << test::Show(c.a) << " " << test::Show(c.b);
  }
}

TEST(AnlyStr, FourSeparatorModes) {
  struct Case {
    std::string text, sep;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a--b--", "--", {"a", "b", ""}},    {"a,,b", ",", {"a", "", "b"}}, {"1,2,,3", ",", {"1", "2", "", "3"}},
      {"  a b ", " ", {"", "a", "b", ""}}, {"a  b", " ", {"a", "b"}},     {" a", " ", {"", "a"}},
      {"a\t \tb c", " ", {"a", "b", "c"}}, {"abc", "", {"abc"}},          {"", ",", {""}},
      {"a\0b,c"s, ",", {"a\0b"s, "c"}},
  };
  // With a separator of several bytes or of one non-blank byte, every occurrence splits, so
  // adjacent separators give an empty piece. With " ", runs of blanks and tabs split once; a
  // leading run gives one empty first piece and a trailing run one empty last piece. An empty
  // separator gives the whole text. Pieces land under keys 0..n-1, and their number is returned.
  for (const Case& c : cases) {
    V text(Str(c.text)), sep(Str(c.sep));
    TagVar map;
    // ASSERT stops the test on a wrong count, so that Pieces is not asked for keys that are not
    // there.
    ASSERT_EQ(fn::AnlyStr(text.v, sep.v, map), int32_t(c.pieces.size())) << c.text;
    EXPECT_EQ(map.Length(), int32_t(c.pieces.size()));
    EXPECT_EQ(Pieces(map, int(c.pieces.size())), c.pieces);
  }
}

TEST(AnlyStr, KeepsHigherKeysAndRefusesBadArguments) {
  // Keys beyond the pieces survive: "a,b" fills 0 and 1, the old key 5 stays, and the map holds 3
  // entries.
  TagVar map, five;
  five.SetInt(5);
  map.Element(five).SetString("old");
  V text(Str("a,b")), sep(Str(","));
  EXPECT_EQ(fn::AnlyStr(text.v, sep.v, map), 2);
  EXPECT_EQ(map.Length(), 3);
  EXPECT_TRUE(Holds(map.Lookup(five), Str("old")));

  // The text is read in full before the same value becomes the map.
  TagVar s;
  s.SetString("x;y");  // the map may be the text itself
  V semi(Str(";"));
  EXPECT_EQ(fn::AnlyStr(s, semi.v, s), 2);
  EXPECT_EQ(Pieces(s, 2), (std::vector<std::string>{"x", "y"}));

  // A non-string text or separator gives 0 and leaves the target as it was; a read-only target
  // also gives 0.
  V num(Int(5)), ro(Null(), true);
  TagVar untouched;
  untouched.SetInt(1);
  EXPECT_EQ(fn::AnlyStr(num.v, sep.v, untouched), 0);
  EXPECT_EQ(fn::AnlyStr(text.v, num.v, untouched), 0);
  EXPECT_TRUE(Holds(untouched, Int(1)));
  EXPECT_EQ(fn::AnlyStr(text.v, sep.v, ro.v), 0);
}

}  // namespace
}  // namespace hv
