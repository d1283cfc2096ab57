// Kind and number built-ins: Type, Int, Float, Str, Hex, GetMapItem, Rand.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "script/builtins/number_functions.h"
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

// Wraps a TagVar filled from a test Val by Put, so each case table can list its inputs as plain
// values and hand a TagVar to the built-in.
struct V {
  TagVar v;
  explicit V(const Val& x) { Put(v, x); }
};

TEST(Type, KindCodes) {
  TagVar map, key;
  key.SetInt(1);
  map.Element(key).SetInt(1);
  TagVar out;
  // Type both returns the kind code and writes it to out; a map is kind 4, and the table below
  // covers null, string, integer and float as 0 to 3.
  EXPECT_EQ(fn::Type(map, out), 4);
  EXPECT_TRUE(Holds(out, Int(4)));
  const std::pair<Val, int32_t> cases[] = {{Null(), 0}, {Str("1"), 1}, {Int(1), 2}, {Flt(1), 3}};
  for (const auto& [v, kind] : cases) {
    V in(v);
    EXPECT_EQ(fn::Type(in.v, out), kind);
    EXPECT_TRUE(Holds(out, Int(kind)));
  }
}

TEST(Int, HexDecimalAndTruncation) {
  // Decimal text gives its leading integer after any spaces ("12abc" is 12, "abc" is 0); floats
  // are cut toward zero, so -2.9 gives -2.
  const std::pair<Val, int32_t> cases[] = {
      {Str("0x1F"), 31},       {Str("0X1f"), 31},   {Str("0x"), 0},    {Str("0xzz"), 0},
      {Str("0xFFFFFFFF"), -1}, {Str("0x0x10"), 16}, {Str("0x-1"), -1},  // scanned as "%X" reads
      {Str("12abc"), 12},      {Str("  -42"), -42}, {Str("abc"), 0},   {Str("0"), 0},
      {Flt(-2.9), -2},         {Flt(2.9), 2},       {Int(7), 7},       {Null(), 0},
  };
  for (const auto& [v, n] : cases) {
    V in(v);
    TagVar out;
    EXPECT_EQ(fn::Int(in.v, out), n) << test::Show(v);
    EXPECT_TRUE(Holds(out, Int(n)));
  }
}

TEST(Float, CommasRemovedFromTheFirst80Characters) {
  // Exactly 80 characters, 1 followed by 79 zeros, so the appended "5" falls past the first 80 and
  // is ignored: the expected value is 1e79, not a number ten times larger.
  const std::string eighty = "1" + std::string(79, '0');
  const std::pair<Val, double> cases[] = {
      {Str("1,234.5"), 1234.5},  {Str(" 3.5e2"), 350.0}, {Str("abc"), 0.0},   {Str("1,2"), 12.0},
      {Str(eighty + "5"), 1e79}, {Int(3), 3.0},          {Flt(-0.25), -0.25},
  };
  for (const auto& [v, d] : cases) {
    V in(v);
    TagVar out, target;
    // Float returns 0 in every case and writes the same number to out and to the target.
    EXPECT_EQ(fn::Float(in.v, out, &target), 0);
    EXPECT_TRUE(Holds(out, Flt(d))) << test::Show(v);
    EXPECT_TRUE(Holds(target, Flt(d)));
  }
}

TEST(Str, FixedPointWithWidthAndPrecision) {
  struct Case {
    Val v;
    int32_t width, precision;
    std::string text;
  } cases[] = {
      {Flt(3.14159), 0, 2, "3.14"},
      {Int(7), 6, 1, "   7.0"},
      {Int(7), -6, 1, "7.0   "},
      {Flt(2.5), 0, -1, "2.500000"},  // a negative precision is the default one
      {Int(-3), 0, 0, "-3"},
      {Null(), 0, 2, "0.00"},
      {Str("a\0b"s), 5, 5, "a\0b"s},  // strings are copied unchanged
      {Int(7), 79, 0, std::string(78, ' ') + "7"},
      // Texts longer than 79 characters are left empty.
      {Int(7), 80, 0, ""},
      {Int(7), INT32_MIN, 0, ""},
      {Int(7), 0, 100, ""},
      {Int(7), 0, INT32_MAX, ""},
      {Flt(1e100), 0, 2, ""},
  };
  // A width of 79 with "7" gives 78 spaces and the digit; one more column, an extreme width or
  // precision, or 1e100 at two places makes the text too long, so it comes back empty.
  for (const Case& c : cases) {
    V in(c.v);
    TagVar out, target;
    EXPECT_EQ(fn::Str(in.v, c.width, c.precision, out, &target), 0);
    EXPECT_TRUE(Holds(out, Str(c.text))) << test::Show(c.v) << " " << c.width << "." << c.precision;
    EXPECT_TRUE(Holds(target, Str(c.text)));
  }
}

TEST(Str, MapGivesItsText) {
  TagVar map, key;
  key.SetInt(1);
  map.Element(key).SetString("a");
  TagVar out;
  fn::Str(map, 0, 0, out, nullptr);
  // A map converts to its text form: braces on their own lines with CRLF breaks and each entry as
  // key:"value".
  EXPECT_TRUE(Holds(out, Str("{\r\n1:\"a\"\r\n}")));
}

// A positive width zero-fills on the left, a negative one pads with spaces on the right; -1 prints
// as 32 bits, "16" is read as decimal, and 255.9 is cut to 255.
TEST(Hex, LowerCaseAndZeroFilled) {
  struct Case {
    Val v;
    int32_t width;
    std::string text;
  } cases[] = {
      {Int(255), 4, "00ff"},
      {Int(255), 0, "ff"},
      {Int(-1), 0, "ffffffff"},
      {Str("16"), 0, "10"},
      {Flt(255.9), 0, "ff"},
      {Int(255), -4, "ff  "},
      {Int(1), 79, std::string(78, '0') + "1"},
      {Int(1), 80, ""},
      {Int(1), INT32_MAX, ""},
  };
  for (const Case& c : cases) {
    V in(c.v);
    TagVar out;
    EXPECT_EQ(fn::Hex(in.v, c.width, out), 0);
    EXPECT_TRUE(Holds(out, Str(c.text))) << c.width;
  }
}

class GetMapItemTest : public ::testing::Test {
 protected:
  // Keys go in mixed by kind and out of order, so the reading order below cannot come from
  // insertion.
  void SetUp() override {
    auto put = [&](const Val& k, int32_t value) {
      V key(k);
      map.Element(key.v).SetInt(value);
    };
    put(Int(3), 30);
    put(Int(1), 10);
    put(Str("b"), 20);
    put(Str("a"), 40);
    put(Flt(2.5), 50);
  }
  TagVar map;
};

TEST_F(GetMapItemTest, EntryOrderKeysAndValues) {
  // Index i gives the i-th entry in the map's own order: integer keys ascending, then strings
  // ascending, then the float key.
  const std::pair<Val, int32_t> expected[] = {
      {Int(1), 10}, {Int(3), 30}, {Str("a"), 40}, {Str("b"), 20}, {Flt(2.5), 50}};
  for (int i = 0; i < 5; ++i) {
    V index(Int(i));
    TagVar key, value;
    EXPECT_EQ(fn::GetMapItem(map, index.v, key, value), i);
    EXPECT_TRUE(Holds(key, expected[i].first));
    EXPECT_TRUE(Holds(value, Int(expected[i].second)));
  }
}

TEST_F(GetMapItemTest, ErrorsLeaveOutputsAlone) {
  TagVar key, value;
  key.SetInt(-5);
  value.SetInt(-6);
  // 5 is one past the last entry and -1 is below the first; both return -2, and a non-map returns
  // -1, with key and value untouched.
  for (int32_t bad : {5, -1}) {
    V index(Int(bad));
    EXPECT_EQ(fn::GetMapItem(map, index.v, key, value), -2);
  }
  V notMap(Str("x")), zero(Int(0));
  EXPECT_EQ(fn::GetMapItem(notMap.v, zero.v, key, value), -1);
  EXPECT_TRUE(Holds(key, Int(-5)));
  EXPECT_TRUE(Holds(value, Int(-6)));
}

TEST_F(GetMapItemTest, KeyOutMayBeTheMapItself) {
  // The map loses its only holder while its entry is read out.
  V index(Int(4));
  TagVar value;
  // The key output is the map itself; the value must still be read correctly after the map is
  // overwritten, and the map ends up holding the key 2.5.
  EXPECT_EQ(fn::GetMapItem(map, index.v, map, value), 4);
  EXPECT_TRUE(Holds(map, Flt(2.5)));
  EXPECT_TRUE(Holds(value, Int(50)));
}

TEST(Rand, GeneratorOfTheThread) {
  fn::SeedScriptRand(0);                 // state 1 after the draw at seeding
  EXPECT_EQ(fn::NextScriptRand(), 346);  // (22695478 >> 16) & 0x7FFF
  TagVar out;
  std::set<int32_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const int32_t n = fn::Rand(out);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, 32767);
    EXPECT_TRUE(Holds(out, Int(n)));
    seen.insert(n);
  }
  // More than 900 distinct values in 1000 draws shows the numbers spread over 0 to 32767.
  EXPECT_GT(seen.size(), 900u);

  // Equal seeds give equal sequences; another thread's draws do not disturb this one.
  auto draw = [](uint32_t seed, std::vector<int32_t>& into) {
    fn::SeedScriptRand(seed);
    for (int i = 0; i < 50; ++i) into.push_back(fn::NextScriptRand());
  };
  std::vector<int32_t> here, there, other;
  // This thread seeds 1234 before the other thread reseeds its own generator twice; if the state
  // were shared, the draws after the join would follow seed 99.
  fn::SeedScriptRand(1234);
  std::thread t([&] {
    draw(1234, there);
    draw(99, other);
  });
  t.join();
  for (int i = 0; i < 50; ++i) here.push_back(fn::NextScriptRand());
  EXPECT_EQ(here, there);
  // Seed 99 must give a different sequence from seed 1234.
  EXPECT_NE(here, other);
}

}  // namespace
}  // namespace hv
