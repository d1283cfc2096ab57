// Script values: conversions, comparisons, arithmetic, assignment, text forms.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "base/text.h"
#include "script/map.h"
#include "script/var.h"
#include "tests/var_test_util.h"

namespace hv {
namespace {

using test::Flt;
using test::Holds;
using test::Int;
using test::Null;
using test::Put;
using test::Show;
using test::Str;
using test::Val;

// Quiet NaN and infinity drive the rows below where a float has no integer value and where no
// comparison may report true.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each row pins all three readings of one value: ToInt wraps whole floats to 32 bits (4294967301
// reads as 5, 2147483648 as INT32_MIN), strings read a leading integer and clamp to the int32
// range, and a string stops at its first zero byte, so "12\0 34" reads as 12.
TEST(VarConvert, ToIntToFloatAndText) {
  struct Case {
    Val v;
    int32_t toInt;
    double toFloat;
    // A null text skips the text check, as the 1e300 row does.
    const char* text;
  } cases[] = {
      {Int(-5), -5, -5.0, "-5"},
      {Flt(4294967296.0 + 5), 5, 4294967301.0, "4294967301."},
      {Flt(-2.7), -2, -2.7, "-2.7"},
      {Flt(2.5), 2, 2.5, "2.5"},
      {Flt(3.0), 3, 3.0, "3."},
      {Flt(100.0), 100, 100.0, "100."},
      {Flt(0.1), 0, 0.1, "0.1"},
      {Flt(1e-7), 0, 1e-7, "0."},
      {Flt(-2147483648.0), INT32_MIN, -2147483648.0, "-2147483648."},
      {Flt(2147483648.0), INT32_MIN, 2147483648.0, "2147483648."},
      {Flt(1e300), 0, 1e300, nullptr},
      {Flt(kInf), 0, kInf, "inf"},
      {Str("12abc"), 12, 12.0, "12abc"},
      {Str("abc"), 0, 0.0, "abc"},
      {Str("0x10"), 0, 16.0, "0x10"},  // strtod reads hexadecimal, atol does not
      {Str(" \t\n-42z"), -42, -42.0, " \t\n-42z"},
      {Str("+7"), 7, 7.0, "+7"},
      {Str("99999999999"), INT32_MAX, 99999999999.0, "99999999999"},
      {Str("-99999999999"), INT32_MIN, -99999999999.0, "-99999999999"},
      {Str("3.5e1x"), 3, 35.0, "3.5e1x"},
      {Str(std::string_view("12\0"
                            "34",
                            5)),
       12, 12.0, "12"},
      {Str(""), 0, 0.0, ""},
      {Null(), 0, 0.0, "NULL"},
  };
  for (const auto& c : cases) {
    TagVar v;
    Put(v, c.v);
    EXPECT_EQ(v.ToInt(), c.toInt) << Show(c.v);
    EXPECT_EQ(v.ToFloat(), c.toFloat) << Show(c.v);
    // Only rows with a text are checked; ToInt and ToFloat are checked for every row.
    if (c.text) {
      EXPECT_EQ(v.ToText(), c.text) << Show(c.v);
    }
  }
}

// NaN, infinities and magnitudes at or beyond about 9.3e18 read as 0; 9.3e18 is just past the
// int64 range while 9.2e18 is inside it.
TEST(VarConvert, NanAndHugeFloatsReadAsZeroWithoutOverflow) {
  for (double d : {kNaN, -kNaN, kInf, -kInf, 1e19, -1e19, 9.3e18}) {
    EXPECT_EQ(FloatToInt(d), 0) << d;
  }
  // 9.2e18 fits in int64, so its integer part is kept and only its low 32 bits remain, read as a
  // signed value.
  EXPECT_EQ(FloatToInt(9.2e18), static_cast<int32_t>(static_cast<uint32_t>(int64_t{9200000000000000000})));
  // -4294967297 is -(2^32 + 1); its low 32 bits are all ones, which reads as -1.
  EXPECT_EQ(FloatToInt(-4294967297.0), -1);
}

// Whole values keep a bare trailing point, and only trailing zeros after the point are stripped;
// 1e-6 prints as "0.000001", while 1e-7 in the table above prints as "0.".
TEST(VarConvert, FloatTextKeepsThePointAndOnlyStripsZeros) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {{2.5, "2.5"}, {3.0, "3."},      {100.0, "100."},    {-0.5, "-0.5"},
               {0.0, "0."},  {10.25, "10.25"}, {1e-6, "0.000001"}, {1.125, "1.125"}};
  for (const auto& c : cases) EXPECT_EQ(FloatText(c.d), c.text) << c.d;
  // The largest double prints in full (309 digits and the point).
  std::string big = FloatText(std::numeric_limits<double>::max());
  // DBL_MAX is about 1.8e308, which has 309 integer digits, and the kept point makes 310
  // characters.
  EXPECT_EQ(big.size(), 310u);
  EXPECT_EQ(big.back(), '.');
}

TEST(VarConvert, IntegerText) {
  // INT32_MIN is included because negating it overflows; the text must still match std::to_string.
  for (int32_t v : {0, 7, -7, 10, 2147483647, -2147483647 - 1, 1000000000, -999}) {
    TagVar t;
    t.SetInt(v);
    EXPECT_EQ(t.ToText(), std::to_string(v));
  }
}

// ToText(true) puts quotes around strings only; NULL prints the same either way, and a function
// value with a null body prints "function " with its trailing space.
TEST(VarConvert, TextOfStringsQuotedAndFunctions) {
  TagVar s;
  s.SetString("ab");
  EXPECT_EQ(s.ToText(true), "\"ab\"");
  TagVar n;
  EXPECT_EQ(n.ToText(true), "NULL");
  TagVar f;
  f.SetFunc(nullptr);
  EXPECT_EQ(f.kind, kVarFunc);
  EXPECT_EQ(f.ToText(), "function ");
}

// Length reports 4 for NULL, integers and floats, the stored byte count for bytes, the text length
// for strings, and the entry count for maps.
TEST(VarConvert, LengthByKind) {
  TagVar v;
  EXPECT_EQ(v.Length(), 4);  // NULL
  v.SetInt(123456);
  EXPECT_EQ(v.Length(), 4);
  v.SetFloat(1.5);
  EXPECT_EQ(v.Length(), 4);
  v.SetBytes(std::string_view("a\0b\0", 4));
  EXPECT_EQ(v.Length(), 4);
  v.SetString("");
  EXPECT_EQ(v.Length(), 0);
  v.SetString("hello");
  EXPECT_EQ(v.Length(), 5);
  TagVar key;
  key.SetInt(1);
  // An integer key 1 and a string key "1" make two separate entries, which is why the length is 2.
  v.Element(key).SetInt(1);
  key.SetString("1");
  v.Element(key).SetInt(2);
  EXPECT_EQ(v.Length(), 2);
}

// Kind names are compared as GBK bytes, so the literals go through GbkFromUtf8; both 6 and -1 fall
// back to the unknown-kind name.
TEST(VarConvert, KindNamesAreGbk) {
  EXPECT_EQ(KindName(kVarNull), GbkFromUtf8("空"));
  EXPECT_EQ(KindName(kVarString), GbkFromUtf8("字符串"));
  EXPECT_EQ(KindName(kVarInt), GbkFromUtf8("整型"));
  EXPECT_EQ(KindName(kVarFloat), GbkFromUtf8("浮点型"));
  EXPECT_EQ(KindName(kVarMap), GbkFromUtf8("字典(数组)型"));
  EXPECT_EQ(KindName(kVarFunc), GbkFromUtf8("函数型"));
  EXPECT_EQ(KindName(6), GbkFromUtf8("未知类型"));
  EXPECT_EQ(KindName(-1), GbkFromUtf8("未知类型"));
}

// ---------------------------------------------------------------- comparison

TEST(VarCompare, EqualGreaterLess) {
  // NULL equals only NULL, so NULL against 0 or "" is neither equal, greater nor less. Two strings
  // compare unsigned byte by byte up to their first zero byte, so "ab\0x" equals "ab\0y". NaN is
  // never equal, greater or less.
  struct Case {
    Val a, b;
    bool eq, gt, lt;
  } cases[] = {
      {Null(), Null(), true, false, false},
      {Str("abc"), Int(0), true, false, false},  // abc reads as 0
      {Str("abc"), Str("abd"), false, false, true},
      {Null(), Int(0), false, false, false},
      {Null(), Str(""), false, false, false},
      {Int(5), Str("5"), true, false, false},
      {Str("5"), Int(5), true, false, false},
      {Flt(2.5), Str("2.5"), true, false, false},
      {Int(2), Flt(2.0), true, false, false},
      {Int(2), Flt(2.5), false, false, true},
      {Str("10"), Str("9"), false, false, true},        // strings compare as text
      {Str("10"), Int(9), false, true, false},          // a number on either side compares numbers
      {Str("\xB0\xA1"), Str("a"), false, true, false},  // bytes compare unsigned
      {Str("a"), Str("ab"), false, false, true},
      {Str(std::string_view("ab\0x", 4)), Str(std::string_view("ab\0y", 4)), true, false, false},
      {Flt(kNaN), Flt(kNaN), false, false, false},
      {Int(INT32_MIN), Int(INT32_MAX), false, false, true},
  };
  for (const auto& c : cases) {
    TagVar a, b;
    Put(a, c.a);
    Put(b, c.b);
    EXPECT_EQ(IsEqual(a, b), c.eq) << Show(c.a) << " == " << Show(c.b);
    EXPECT_EQ(IsGreater(a, b), c.gt) << Show(c.a) << " > " << Show(c.b);
    EXPECT_EQ(IsLess(a, b), c.lt) << Show(c.a) << " < " << Show(c.b);
  }
}

// The two ints serve only as two distinct addresses; function values compare by the body pointer
// they hold.
TEST(VarCompare, FunctionsAndMaps) {
  int x = 0, y = 0;
  auto* f1 = reinterpret_cast<TagTelBasic*>(&x);
  auto* f2 = reinterpret_cast<TagTelBasic*>(&y);
  TagVar a, b, i;
  a.SetFunc(f1);
  b.SetFunc(f1);
  i.SetInt(0);
  EXPECT_TRUE(IsEqual(a, b));
  b.SetFunc(f2);
  EXPECT_FALSE(IsEqual(a, b));
  EXPECT_FALSE(IsEqual(a, i));  // kinds differ and one is a function

  TagVar m1, m2, k;
  k.SetInt(1);
  m1.Element(k).SetInt(1);
  m2.Element(k).SetInt(1);
  EXPECT_FALSE(IsEqual(m1, m2));  // maps are equal only when they are the same map
  TagVar m3;
  // Assign makes m3 share m1's map, so the two are the same map and compare equal.
  m3.Assign(m1);
  EXPECT_TRUE(IsEqual(m1, m3));
  k.SetInt(2);
  m2.Element(k).SetInt(2);
  EXPECT_TRUE(IsGreater(m2, m1));  // maps order by entry count
  EXPECT_TRUE(IsLess(m1, m2));
  TagVar s;
  s.SetString("x");
  // A map beside a string is neither equal, greater nor less.
  EXPECT_FALSE(IsEqual(m1, s));
  EXPECT_FALSE(IsGreater(m1, s));
  EXPECT_FALSE(IsLess(m1, s));
}

// ---------------------------------------------------------------- arithmetic

struct ArithCase {
  // One row: the two operands and the value the operation must give.
  Val a, b, result;
};

// Runs op on every row three ways: into a separate result, into a (x = x op y)
// and into b (x = y op x); all three must give the same value.
template <class Op>
void CheckArith(const char* name, const std::vector<ArithCase>& rows, Op op) {
  // Each row is run three times on fresh values, because an operation whose output is one of its
  // inputs may overwrite that input before it has read it.
  for (const auto& r : rows) {
    std::string what = Show(r.a) + " " + name + " " + Show(r.b);
    {
      TagVar a, b, out;
      Put(a, r.a);
      Put(b, r.b);
      op(a, b, out);
      EXPECT_TRUE(Holds(out, r.result)) << what;
      EXPECT_TRUE(Holds(a, r.a)) << what << " changed its left operand";
      EXPECT_TRUE(Holds(b, r.b)) << what << " changed its right operand";
    }
    {
      // Output aliased to the left operand, as in x = x op y.
      TagVar a, b;
      Put(a, r.a);
      Put(b, r.b);
      op(a, b, a);
      EXPECT_TRUE(Holds(a, r.result)) << what << " into its left operand";
    }
    {
      // Output aliased to the right operand, as in x = y op x.
      TagVar a, b;
      Put(a, r.a);
      Put(b, r.b);
      op(a, b, b);
      EXPECT_TRUE(Holds(b, r.result)) << what << " into its right operand";
    }
  }
}

// The left operand decides the rule: an integer plus "2" adds to give 3, a string plus 2 appends
// to give "12", and NULL plus a string gives NULL while NULL plus a number gives the number.
// Integer sums wrap, so INT32_MAX + 1 gives INT32_MIN.
TEST(VarArith, PlusRows) {
  std::vector<ArithCase> rows = {
      {Int(1), Str("2"), Int(3)},
      {Str("1"), Int(2), Str("12")},
      {Str("a"), Flt(2.5), Str("a2.5")},
      {Str("a"), Flt(3.0), Str("a3.")},
      {Str("a"), Int(-7), Str("a-7")},
      {Null(), Str("a"), Null()},
      {Str("a"), Null(), Str("a")},
      {Str("ab"), Str("cd"), Str("abcd")},
      {Str(""), Str("cd"), Str("cd")},
      {Str("ab"), Str(""), Str("ab")},
      {Str("a long text beyond any small buffer "), Str("and another long piece"),
       Str("a long text beyond any small buffer and another long piece")},
      {Int(INT32_MAX), Int(1), Int(INT32_MIN)},
      {Int(-1), Int(INT32_MIN), Int(INT32_MAX)},
      {Int(1), Flt(0.5), Flt(1.5)},
      {Flt(0.5), Str("2"), Flt(2.5)},
      {Null(), Int(3), Int(3)},
      {Null(), Flt(1.5), Flt(1.5)},
      {Null(), Null(), Null()},
      {Int(2), Null(), Int(2)},
  };
  CheckArith("+", rows, [](const TagVar& a, const TagVar& b, TagVar& r) { Plus(a, b, r); });
}

// A string on the left comes back unchanged. Integer differences wrap: INT32_MIN - 1 gives
// INT32_MAX, and 0 - INT32_MIN gives INT32_MIN.
TEST(VarArith, MinusRows) {
  std::vector<ArithCase> rows = {
      {Str("5"), Int(2), Str("5")},
      {Int(5), Flt(0.5), Flt(4.5)},
      {Flt(5), Int(2), Flt(3)},
      {Int(7), Int(10), Int(-3)},
      {Int(INT32_MIN), Int(1), Int(INT32_MAX)},
      {Int(0), Int(INT32_MIN), Int(INT32_MIN)},
      {Null(), Int(1), Null()},
      {Int(1), Str("1"), Int(1)},
  };
  CheckArith("-", rows, [](const TagVar& a, const TagVar& b, TagVar& r) { Minus(a, b, r); });
}

// Both operands and the output are one variable; the embedded zero byte must survive, and the
// 100-byte text checks a longer string as well.
TEST(VarArith, StringPlusItselfIntoItself) {
  TagVar s;
  s.SetBytes(std::string_view("a\0b", 3));
  Plus(s, s, s);
  EXPECT_TRUE(Holds(s, Str(std::string_view("a\0ba\0b", 6))));
  std::string long_text(100, 'x');
  s.SetString(long_text);
  Plus(s, s, s);
  EXPECT_TRUE(Holds(s, Str(long_text + long_text)));
}

// The union is a new map; on the shared key 2 the left map's "a2" wins over "b2". The difference
// keeps only the left entries whose keys are absent from the right.
TEST(VarArith, PlusOfMapsIsTheirUnionAndMinusTheirDifference) {
  TagVar a, b, k, sum, diff;
  k.SetInt(1);
  a.Element(k).SetString("a1");
  k.SetInt(2);
  a.Element(k).SetString("a2");
  b.Element(k).SetString("b2");
  k.SetInt(3);
  b.Element(k).SetString("b3");
  Plus(a, b, sum);
  ASSERT_EQ(sum.kind, kVarMap);
  EXPECT_NE(sum.mapHandle, a.mapHandle);
  EXPECT_EQ(MapText(sum.mapHandle), "{\r\n1:\"a1\",\r\n2:\"a2\",\r\n3:\"b3\"\r\n}");
  Minus(a, b, diff);
  ASSERT_EQ(diff.kind, kVarMap);
  EXPECT_EQ(MapText(diff.mapHandle), "{\r\n1:\"a1\"\r\n}");
  // A map beside something that is not a map: the numeric rows or NULL.
  TagVar s, out;
  s.SetString("x");
  // A map on the left with a string on the right gives NULL.
  Plus(a, s, out);
  EXPECT_EQ(out.kind, kVarNull);
  Plus(s, a, out);  // left to us: the string unchanged
  EXPECT_TRUE(Holds(out, Str("x")));
  // Adding into the map operand itself replaces it with the union.
  int32_t old = a.mapHandle;
  TagVar keep;
  keep.Assign(a);
  Plus(a, b, a);
  EXPECT_NE(a.mapHandle, old);
  EXPECT_EQ(EntryCount(a.mapHandle), 3);
  EXPECT_EQ(EntryCount(old), 2);
}

// ---------------------------------------------------------------- assignment

TEST(VarAssign, EmbeddedZeroBytesSurviveAssignAndPlus) {
  const std::string_view raw("RIFF\0\0\x01\x02", 8);
  TagVar file, copy, joined, tail;
  file.SetBytes(raw);
  // SetBytes leaves ival at 9 for these 8 bytes, while Length reports the 8 stored bytes.
  EXPECT_EQ(file.ival, 9);
  EXPECT_EQ(file.Length(), 8);
  copy.Assign(file);
  EXPECT_TRUE(Holds(copy, Str(raw)));
  tail.SetBytes("\0z", 2);
  Plus(copy, tail, joined);
  EXPECT_TRUE(Holds(joined, Str(std::string(raw) + std::string("\0z", 2))));
  EXPECT_EQ(joined.ToText(), "RIFF");  // text stops at the first zero byte
  // SetString stops at the first zero byte; SetBytes does not.
  TagVar s;
  s.SetString(raw);
  EXPECT_TRUE(Holds(s, Str("RIFF")));
}

// Setters change the kind and their own field only; str, ival and dval keep whatever was written
// before, and turning a string into a map keeps its text in str.
TEST(VarAssign, StaleFieldsStayBehind) {
  TagVar v;
  EXPECT_EQ(v.str, "");  // never held a string
  v.SetString("abc");
  v.SetInt(5);
  EXPECT_EQ(v.ToText(), "5");
  EXPECT_EQ(v.ToInt(), 5);
  EXPECT_STREQ(v.str.c_str(), "abc");
  v.SetFloat(2.5);
  EXPECT_EQ(v.ival, 5);  // setting a float leaves ival alone
  v.SetInt(7);
  EXPECT_EQ(v.dval, 2.5);
  TagVar src;
  src.SetInt(9);
  v.Assign(src);
  EXPECT_STREQ(v.str.c_str(), "abc");  // assigning a number leaves str alone
  TagVar m, k;
  m.SetString("old");
  k.SetInt(1);
  m.Element(k).SetInt(1);
  EXPECT_EQ(m.kind, kVarMap);
  EXPECT_STREQ(m.str.c_str(), "old");
}

TEST(VarAssign, AssignCopiesKindAndValueButNotIdentity) {
  // Assign copies the kind and the value, but the target keeps its own name and its isConst flag.
  TagVar src("src"), dst("dst");
  src.SetFloat(1.25);
  dst.Assign(src);
  EXPECT_TRUE(Holds(dst, Flt(1.25)));
  EXPECT_EQ(dst.name, "dst");
  EXPECT_EQ(dst.isConst, 0);
  src.SetNull();
  dst.Assign(src);
  EXPECT_EQ(dst.kind, kVarNull);
  dst.Assign(dst);  // self-assignment changes nothing
  EXPECT_EQ(dst.kind, kVarNull);
}

// A string Assign reuses the target's buffer when the text fits: 100 bytes fit the 200-byte
// buffer, and after SetInt the buffer is still there for 200 bytes again.
TEST(VarAssign, StringAssignReusesTheBuffer) {
  TagVar big, small, target;
  big.SetString(std::string(200, 'b'));
  small.SetString(std::string(100, 's'));
  target.Assign(big);
  const char* buffer = target.str.data();
  target.Assign(small);
  EXPECT_EQ(target.str.data(), buffer);
  EXPECT_TRUE(Holds(target, Str(std::string(100, 's'))));
  target.SetInt(1);
  target.Assign(big);
  EXPECT_EQ(target.str.data(), buffer);
}

TEST(VarAssign, ReadOnlyValuesNeverChange) {
  TagVar c("c");
  c.SetString("const");
  c.isConst = 1;
  // EmptyVar is the shared value that Element and Lookup return when they cannot give an entry, so
  // it must refuse writes just like a constant.
  TagVar* targets[] = {&c, &EmptyVar};
  for (TagVar* t : targets) {
    std::string before = Show(*t);
    TagVar src, key;
    src.SetInt(42);
    key.SetInt(1);
    t->SetInt(1);
    t->SetFloat(1.5);
    t->SetString("x");
    t->SetBytes("y", 1);
    t->SetNull();
    t->SetFunc(nullptr);
    int32_t h = NewMap();
    // SetMap on a read-only value reports false and does not take the map.
    EXPECT_FALSE(t->SetMap(h));
    AddRef(h);  // drop the map nobody took
    Release(h);
    t->Assign(src);
    // Element on a read-only value creates nothing and returns EmptyVar, so the write on the next
    // line goes nowhere.
    EXPECT_EQ(&t->Element(key), &EmptyVar);
    t->Element(key).SetInt(3);
    Plus(src, src, *t);
    Minus(src, src, *t);
    EXPECT_EQ(Show(*t), before);
    EXPECT_EQ(t->isConst, 1);
  }
  EXPECT_EQ(EmptyVar.kind, kVarNull);
}

// ---------------------------------------------------------------- elements

TEST(VarElement, ElementTurnsANonMapIntoAMap) {
  // Element turns an integer into a map; a map reads as its handle through both ToInt and ToFloat.
  TagVar v, key;
  v.SetInt(5);
  key.SetInt(1);
  TagVar& e = v.Element(key);
  EXPECT_EQ(v.kind, kVarMap);
  EXPECT_EQ(e.kind, kVarNull);  // created NULL
  e.SetString("one");
  EXPECT_EQ(v.Length(), 1);
  EXPECT_EQ(&v.Element(key), &e);  // the same entry again
  EXPECT_EQ(v.ToInt(), v.mapHandle);
  EXPECT_EQ(v.ToFloat(), v.mapHandle);
}

TEST(VarElement, ElementKeyedByTheVariableItself) {
  TagVar v;
  v.SetInt(7);
  v.Element(v).SetString("seven");  // the key is the value before v became a map
  TagVar key;
  key.SetInt(7);
  EXPECT_TRUE(Holds(v.Lookup(key), Str("seven")));
}

// Lookup returns EmptyVar for a non-map, for a missing key and for a string, and it never adds an
// entry or changes the kind.
TEST(VarElement, LookupNeverCreates) {
  TagVar m, key, other;
  key.SetString("k");
  EXPECT_EQ(&m.Lookup(key), &EmptyVar);  // not a map
  EXPECT_EQ(m.kind, kVarNull);
  m.Element(key).SetInt(1);
  other.SetString("missing");
  EXPECT_EQ(&m.Lookup(other), &EmptyVar);
  EXPECT_EQ(m.Length(), 1);
  EXPECT_TRUE(Holds(m.Lookup(key), Int(1)));
  TagVar s;
  s.SetString("text");
  TagVar zero;
  zero.SetInt(0);
  EXPECT_EQ(&s.Lookup(zero), &EmptyVar);  // strings cannot be indexed
}

// Assign shares the map handle rather than copying entries, so an entry added through b is seen
// through a.
TEST(VarElement, AssignedMapsAreShared) {
  TagVar a, b, key;
  key.SetInt(1);
  a.Element(key).SetInt(1);
  b.Assign(a);
  key.SetString("new");
  b.Element(key).SetString("seen");
  EXPECT_TRUE(Holds(a.Lookup(key), Str("seen")));
  EXPECT_EQ(a.Length(), 2);
}

}  // namespace
}  // namespace hv
