// Encoding built-ins: StrToUnicode and UnicodeToStr (UTF-16, UTF-8, UTF-7,
// percent coding, Base64), and the codecs below them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/text.h"
#include "script/builtins/text_codec.h"
#include "script/builtins/unicode_functions.h"
#include "tests/var_test_util.h"

namespace hv {
namespace {

using namespace std::string_literals;
using test::Holds;
using test::Int;
using test::Put;
using test::Str;
using test::Val;
namespace fn = builtins;

struct V {
  TagVar v;
  explicit V(const Val& x) { Put(v, x); }
};

// "中文" in GBK, UTF-8 and UTF-16LE.
const std::string kGbk = "\xD6\xD0\xCE\xC4";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kUtf16 = "\x2D\x4E\x87\x65";

TEST(StrToUnicode, EveryMode) {
  struct Case {
    Val text;
    int32_t mode, rc;
    std::string out;
  } cases[] = {
      {Str("a b%"), 3, 8, "a%20b%25"}, {Str("!$&*,~+\x7F\xD6"), 3, 15, "!$&*,~%2B%7F%D6"},
      {Str("abc"), 4, 4, "YWJj"},      {Str("ab"), 4, 4, "YWI="},
      {Str("a"), 4, 4, "YQ=="},        {Str("a\0b"s), 4, 4, "YQBi"},  // Base64 takes every stored byte
      {Str("A"), 0, 2, "A\0"s},        {Str("A"), 7, 2, "A\0"s},      // any other mode is UTF-16
      {Str("A"), -1, 2, "A\0"s},       {Str("A"), 1, 2, "A"},         // UTF-8 counts the terminating zero
      {Str(kGbk), 1, 7, kUtf8},        {Str(kGbk), 0, 4, kUtf16},
      {Str(kGbk), 2, 9, "+Ti1lhw-"},   {Str(kGbk), 3, 12, "%D6%D0%CE%C4"},
      {Str("a\0b"s), 0, 2, "a\0"s},  // the other modes end at the first zero byte
  };
  for (const Case& c : cases) {
    V text(c.text);
    TagVar mode, out;
    mode.SetInt(c.mode);
    EXPECT_EQ(fn::StrToUnicode(text.v, mode, out), c.rc) << c.text.s << " mode " << c.mode;
    EXPECT_TRUE(Holds(out, Str(c.out))) << c.text.s << " mode " << c.mode;
  }
}

TEST(StrToUnicode, EmptyTextAndReadOnlyOut) {
  for (int32_t mode = 0; mode <= 5; ++mode) {
    V m(Int(mode)), empty(Str("")), zeroFirst(Str("\0a"s)), number(Int(5));
    TagVar out;
    out.SetInt(-3);
    EXPECT_EQ(fn::StrToUnicode(empty.v, m.v, out), 0);
    EXPECT_EQ(fn::StrToUnicode(zeroFirst.v, m.v, out), 0);
    EXPECT_EQ(fn::StrToUnicode(number.v, m.v, out), 0);
    EXPECT_TRUE(Holds(out, Int(-3)));
    TagVar ro;
    ro.isConst = 1;
    V text(Str("a"));
    EXPECT_EQ(fn::StrToUnicode(text.v, m.v, ro), -100);
  }
}

TEST(UnicodeToStr, EveryMode) {
  struct Case {
    int32_t mode;
    Val encoded;
    int32_t rc;
    Val out;
  } cases[] = {
      {3, Str("a%20b"), 3, Str("a b")},   {3, Str("a+b%2B"), 4, Str("a+b+")},
      {3, Str("%41%4"), 2, Str("A\x04")},  // one digit before the end: its value
      {3, Str("%4G!"), 2, Str("\x04!")},   // one digit: its value, three characters taken
      {3, Str("%GG"), 3, Str("%GG")},      // no digit: the '%' stays
      {3, Str("100%"), 4, Str("100%")},   {3, Str("%"), 1, Str("%")},
      {3, Str("%00x"), 2, Str("\0x"s)},   {3, Int(42), 2, Str("42")},  // the text form of the value
      {4, Str("QQ=="), 1, Str("A")},      {4, Str("YWJj"), 3, Str("abc")},
      {4, Str("YQBi"), 3, Str("a\0b"s)},  {4, Str("Q!=="), 1, Str("@")},  // outside the alphabet: zero bits
      {4, Str("QQ="), -1, Int(-3)},       {4, Str(""), 0, Int(-3)},
      {4, Str("===="), 0, Int(-3)},       {1, Str(kUtf8), 4, Str(kGbk)},
      {1, Str("A\0B\0"s), 1, Str("A")},  // decoded text ends at its first zero
      {1, Str("\xFF"), 1, Str("?")},     // invalid UTF-8, and no GBK for U+FFFD
      {1, Str(""), 0, Str("")},           {2, Str("+Ti1lhw-"), 4, Str(kGbk)},
      {2, Str("A+-B"), 3, Str("A+B")},    {2, Str("\x41\x00"s), 1, Str("A")},  // decodes to a zero first: raw UTF-16
      {2, Str("\x80\x00"s), 1, Str("?")},                                      // no UTF-7: raw UTF-16 (U+0080)
      {0, Str(kUtf16), 4, Str(kGbk)},     {0, Str("A\0"s), 1, Str("A")},
      {0, Str("A"), 0, Str("")},  // an odd last byte is dropped
      {9, Str("A\0B\0"s), 2, Str("AB")},  {0, Int(7), 0, Str("")},
  };
  for (const Case& c : cases) {
    V mode(Int(c.mode)), encoded(c.encoded);
    TagVar out;
    out.SetInt(-3);
    EXPECT_EQ(fn::UnicodeToStr(mode.v, encoded.v, out), c.rc) << c.mode << " " << test::Show(c.encoded);
    EXPECT_TRUE(Holds(out, c.out)) << c.mode << " " << test::Show(c.encoded);
  }
}

TEST(UnicodeToStr, RoundTripsOfEveryMode) {
  const std::string texts[] = {"hello, world", kGbk + "abc" + kGbk, "a+b=c&d", HV_GBK("电话号码：８８６"), "\x01\x7F~"};
  for (const std::string& t : texts) {
    for (int32_t mode = 0; mode <= 4; ++mode) {
      V text(Str(t)), m(Int(mode));
      TagVar encoded, decoded;
      ASSERT_GT(fn::StrToUnicode(text.v, m.v, encoded), 0) << mode;
      fn::UnicodeToStr(m.v, encoded, decoded);
      EXPECT_TRUE(Holds(decoded, Str(t))) << "mode " << mode;
    }
  }
}

TEST(TextCodec, Utf8AndUtf16Agree) {
  // Every code point of the Basic Plane outside the surrogates, and a few above it.
  std::u16string all;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all += char16_t(c);
  }
  all += u"\U0001F600\U00010000\U0010FFFF";
  EXPECT_EQ(codec::Utf16FromUtf8(codec::Utf8FromUtf16(all)), all);
  // Lone surrogates and truncated or overlong sequences give U+FFFD.
  EXPECT_EQ(codec::Utf8FromUtf16(u"\xD800"
                                 u"a"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(codec::Utf16FromUtf8("\xE4\xB8"), u"\xFFFD\xFFFD");
  EXPECT_EQ(codec::Utf16FromUtf8("\xC0\xAF"), u"\xFFFD\xFFFD");
  EXPECT_EQ(codec::Utf16FromUtf8("\xED\xA0\x80"), u"\xFFFD\xFFFD\xFFFD");
  EXPECT_EQ(codec::Utf16FromUtf8("\xF4\x90\x80\x80"), u"\xFFFD\xFFFD\xFFFD\xFFFD");
}

TEST(TextCodec, RandomBytesNeverBreakTheDecoders) {
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(rng() % 24, '\0');
    for (char& b : bytes) b = char(rng() % 256);
    for (int32_t mode = 0; mode <= 4; ++mode) {
      V m(Int(mode)), encoded(Str(bytes));
      TagVar out;
      const int32_t rc = fn::UnicodeToStr(m.v, encoded.v, out);
      if (out.kind == kVarString) {
        EXPECT_EQ(rc, int32_t(out.str.size()));
      }
    }
    std::u16string u16;
    codec::Utf16FromUtf7(bytes, u16);
    codec::GbkFromUtf16(codec::Utf16FromBytes(bytes));
  }
}

}  // namespace
}  // namespace hv
