// Regular-expression built-ins: Ereg, EregRepl, EregSplit and the
// replacement references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/regex_functions.h"
#include "tests/var_test_util.h"

namespace hv {
namespace {

using namespace std::string_literals;
using test::Holds;
using test::Int;
using test::Null;
using test::Put;
using test::Str;
using test::Val;

// Holds a TagVar filled from a test value; readOnly sets isConst, which the refusal tests use to
// check that a read-only output argument is given no change.
struct V {
  TagVar v;
  explicit V(const Val& x, bool readOnly = false) {
    Put(v, x);
    v.isConst = readOnly ? 1 : 0;
  }
};

// Builds an integer key and returns the entry that map.Lookup gives for it; the reference points
// into map, so it is used only while map stays unchanged.
const TagVar& At(const TagVar& map, int32_t k) {
  TagVar key;
  key.SetInt(k);
  return map.Lookup(key);
}

// Reads entries 0 to Length()-1 in key order; an entry that is no string shows as "<kind N>", so a
// wrong kind makes the vector comparison fail with a readable value.
std::vector<std::string> Pieces(const TagVar& map) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < map.Length(); ++i) {
    const TagVar& e = At(map, i);
    out.push_back(e.kind == kVarString ? e.str : "<kind " + std::to_string(e.kind) + ">");
  }
  return out;
}

// rc is the expected return: 0 for no match, else the one-based offset of the match counted from
// the start of the text, not from start, so "abc123" searched from 4 matches "23" at offset 4 and
// gives 5. groups pairs a group number with the text its entry must hold.
struct EregCase {
  std::string text;
  int32_t start;
  std::string pattern;
  int32_t rc;
  std::vector<std::pair<int32_t, std::string>> groups;
};

TEST(Ereg, PositionAndGroups) {
  const EregCase cases[] = {
      {"abc123", 0, "([0-9]+)", 4, {{0, "123"}, {1, "123"}}},
      {"abc123", 4, "([0-9]+)", 5, {{0, "23"}, {1, "23"}}},
      {"abc123", 6, "$", 7, {{0, ""}}},  // the end of the text is a place to match
      {"abc123", 0, "x", 0, {}},
      {"2014-03-01", 0, "(?<y>\\d{4})-(\\d\\d)", 1, {{0, "2014-03"}, {1, "2014"}, {2, "03"}}},
      {"b", 0, "(a)|(b)", 1, {{0, "b"}, {2, "b"}}},  // group 1 took no part
      {"x9y", 0, "[[:digit:]]", 2, {{0, "9"}}},
      {"a\0b"s, 0, "b", 3, {{0, "b"}}},
      {"a\0b"s, 0, "a\\x00b", 1, {{0, "a\0b"s}}},
      // No UTF: a GBK character is two bytes.
      {"\xD6\xD0", 0, "^.$", 0, {}},
      {"\xD6\xD0", 0, "^..$", 1, {{0, "\xD6\xD0"}}},
      {"aaa", 0, "(a)\\1", 1, {{0, "aa"}, {1, "a"}}},
      {"foobar", 0, "foo(?=bar)", 1, {{0, "foo"}}},
      {"ABC", 0, "b", 0, {}},  // case-sensitive
  };
  for (const EregCase& c : cases) {
    V text(Str(c.text)), start(Int(c.start)), pattern(Str(c.pattern));
    TagVar groups;
    TagVar old;
    old.SetString("old");
    TagVar one;
    one.SetInt(1);
    // Entry 1 holds "old" before the call, so the checks below can tell an entry the match wrote
    // from one it left alone.
    groups.Element(one).Assign(old);  // an earlier entry that a group may keep
    regex::PatternCache cache;
    EXPECT_EQ(regex::Ereg(text.v, start.v, pattern.v, groups, cache), c.rc) << c.pattern;
    for (const auto& [n, t] : c.groups) EXPECT_TRUE(Holds(At(groups, n), Str(t))) << c.pattern << " group " << n;
    // When nothing matched, or group 1 is not among the expected entries (no group 1 at all, or
    // "(a)|(b)" matching "b" where group 1 took no part), entry 1 must still hold "old": only
    // groups that matched are written.
    if (c.rc == 0 || c.groups.size() < 2 || c.groups[1].first != 1) {
      EXPECT_TRUE(Holds(At(groups, 1), Str("old"))) << c.pattern;
    }
  }
}

// Each refused call returns 0 and leaves groups holding the integer 3: a start past the end (4 on
// a 3-byte text, while 6 on "abc123" above is allowed), a negative start, a text or pattern that
// is no string, and a pattern that does not compile.
TEST(Ereg, RefusalsLeaveGroupsAlone) {
  struct Case {
    Val text, start, pattern;
  } cases[] = {
      {Str("abc"), Int(4), Str("")},  // start past the end
      {Str("abc"), Int(-1), Str("a")}, {Int(5), Int(0), Str("5")},
      {Str("5"), Int(0), Int(5)},      {Str("abc"), Int(0), Str("(")},  // does not compile
  };
  for (const Case& c : cases) {
    V text(c.text), start(c.start), pattern(c.pattern);
    TagVar groups;
    groups.SetInt(3);
    regex::PatternCache cache;
    EXPECT_EQ(regex::Ereg(text.v, start.v, pattern.v, groups, cache), 0);
    EXPECT_TRUE(Holds(groups, Int(3)));
  }
  // A read-only groups argument still gives the position.
  V text(Str("abc")), start(Int(0)), pattern(Str("c")), ro(Null(), true);
  regex::PatternCache cache;
  // A read-only groups argument still gets the position: "c" at offset 2 gives 3, while groups
  // stays null.
  EXPECT_EQ(regex::Ereg(text.v, start.v, pattern.v, ro.v, cache), 3);
  EXPECT_EQ(ro.v.kind, kVarNull);
  // The groups may be the text variable itself.
  TagVar s;
  s.SetString("k=v");
  V pat(Str("(\\w)=(\\w)"));
  // With s as both text and groups, the result is still the match in "k=v", and s then becomes the
  // map of the whole match and both groups.
  EXPECT_EQ(regex::Ereg(s, start.v, pat.v, s, cache), 1);
  EXPECT_EQ(Pieces(s), (std::vector<std::string>{"k=v", "k", "v"}));
}

TEST(EregRepl, ReplacementsAndReferences) {
  struct Case {
    std::string text, pattern;
    Val repl;
    int32_t count;
    std::string after;
  } cases[] = {
      {"a1b2", "[0-9]", Str("<$&>"), -1, "a<1>b<2>"},
      {"a1b2", "[0-9]", Str("<$&>"), 1, "a<1>b2"},
      {"a1b2", "[0-9]", Str("<$&>"), 0, "a1b2"},
      {"a1b2", "z", Str("-"), -1, "a1b2"},
      {"abc", "x*", Str("-"), -1, "-a-b-c-"},  // empty matches end
      {"aaa", "a*", Str("-"), -1, "--"},
      {"abc", "", Str("."), 2, ".a.bc"},
      {"k=v", "(\\w)=(\\w)", Str("$2=$1"), -1, "v=k"},
      {"ab", "b", Str("[$`|$'|$_]"), -1, "a[a||ab]"},
      {"ab", "(a)|(b)", Str("$+"), -1, "ab"},
      {"ab", "b", Str("$$1 $"), -1, "a$1 $"},
      {"ab", "(b)", Str("$12|$9|$0|$01"), -1, "ab2|$9|b|b"},  // longest prefix naming a group
      {"ab", "(?<x>b)", Str("${x}${1}${y}${}${x"), -1, "abb${y}${}${x"},
      {"ab", "b", Str("$%"), -1, "a$%"},
      {"ab", "b", Int(5), -1, "a5"},  // a replacement that is no string: its text
      {"a\0b"s, "\\x00", Str("-"), -1, "a-b"},
  };
  // count -1 replaces every match, 1 only the first and 0 none; the call returns 1 even when
  // nothing was replaced. "x*" on "abc" matches empty at all four offsets, giving "-a-b-c-", while
  // "a*" on "aaa" matches "aaa" and then the empty end, giving "--". "$$" gives "$", a lone "$" or
  // "$%" stays as written, and a brace naming no group stays literal.
  for (const Case& c : cases) {
    TagVar text;
    // SetBytes keeps the NUL inside "a\0b", which the last case replaces.
    text.SetBytes(c.text);
    V pattern(Str(c.pattern)), repl(c.repl), count(Int(c.count));
    regex::PatternCache cache;
    EXPECT_EQ(regex::EregRepl(text, pattern.v, repl.v, count.v, cache), 1) << c.pattern;
    EXPECT_TRUE(Holds(text, Str(c.after))) << c.pattern << " / " << c.repl.s;
  }
}

TEST(EregRepl, Refusals) {
  V repl(Str("-")), all(Int(-1));
  regex::PatternCache cache;
  TagVar text;
  text.SetString("abc");
  V bad(Str("(")), notText(Int(1));
  // A pattern that does not compile or is no string returns 0, and the text keeps its value.
  EXPECT_EQ(regex::EregRepl(text, bad.v, repl.v, all.v, cache), 0);
  EXPECT_EQ(regex::EregRepl(text, notText.v, repl.v, all.v, cache), 0);
  EXPECT_TRUE(Holds(text, Str("abc")));
  V number(Int(5)), five(Str("5"));
  // A text that is no string also returns 0 and stays the integer 5.
  EXPECT_EQ(regex::EregRepl(number.v, five.v, repl.v, all.v, cache), 0);
  EXPECT_TRUE(Holds(number.v, Int(5)));
  V ro(Str("abc"), true), b(Str("b"));
  // A read-only text returns 1 as if replaced, yet keeps its value.
  EXPECT_EQ(regex::EregRepl(ro.v, b.v, repl.v, all.v, cache), 1);
  EXPECT_TRUE(Holds(ro.v, Str("abc")));
  // "$_" for every empty match multiplies the text: past the limit the text stays.
  TagVar big;
  big.SetString(std::string(2000, 'a'));
  V empty(Str("")), whole(Str("$_"));
  // The sixth argument bounds the size of the result. The empty pattern matches at all 2001
  // offsets of the 2000 bytes, and each match becomes the 2000-byte text, so the result needs 2000
  // + 2001 * 2000 = 4,004,000 bytes. That is more than 1 << 20 (1,048,576), giving 0 and no
  // change, but within 5 << 20 (5,242,880), giving 1.
  EXPECT_EQ(regex::EregRepl(big, empty.v, whole.v, all.v, cache, 1 << 20), 0);
  EXPECT_EQ(big.str.size(), 2000u);
  EXPECT_EQ(regex::EregRepl(big, empty.v, whole.v, all.v, cache, 5 << 20), 1);
  EXPECT_EQ(big.str.size(), 2000u + 2001u * 2000u);
}

// EregSplit returns the number of pieces. An empty text gives one empty piece, and a separator at
// either end gives an empty piece there. Zero-width matches split between characters but add no
// empty piece at the ends, so "^" and "\\b" in "abc" split nothing, while "\\b" in "ab cd" splits
// at offsets 2 and 3.
TEST(EregSplit, PiecesBetweenMatches) {
  struct Case {
    std::string text, pattern;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"abc", ",", {"abc"}},
      {"", ",", {""}},
      {",a", ",", {"", "a"}},
      {"a,", ",", {"a", ""}},
      {"a1b22c", "[0-9]+", {"a", "b", "c"}},
      // Zero-width matches split between characters and always end.
      {"abc", "x*", {"a", "b", "c"}},
      {"abc", "", {"a", "b", "c"}},
      {"a,,b", ",*", {"a", "b"}},
      {"abc", "^", {"abc"}},
      {"abc", "\\b", {"abc"}},
      {"ab cd", "\\b", {"ab", " ", "cd"}},
  };
  for (const Case& c : cases) {
    V text(Str(c.text)), pattern(Str(c.pattern));
    TagVar parts;
    regex::PatternCache cache;
    EXPECT_EQ(regex::EregSplit(text.v, pattern.v, parts, cache), int32_t(c.pieces.size()))
        << c.text << " / " << c.pattern;
    EXPECT_EQ(Pieces(parts), c.pieces) << c.text << " / " << c.pattern;
  }
}

// Refused calls (a pattern that does not compile, or a text or pattern that is no string) return 0
// and leave parts holding 4. A read-only parts argument also returns 0, unlike a read-only groups
// argument to Ereg.
TEST(EregSplit, Refusals) {
  regex::PatternCache cache;
  V text(Str("a,b")), comma(Str(",")), bad(Str("[")), number(Int(1)), ro(Null(), true);
  TagVar parts;
  parts.SetInt(4);
  EXPECT_EQ(regex::EregSplit(text.v, bad.v, parts, cache), 0);
  EXPECT_EQ(regex::EregSplit(number.v, comma.v, parts, cache), 0);
  EXPECT_EQ(regex::EregSplit(text.v, number.v, parts, cache), 0);
  EXPECT_TRUE(Holds(parts, Int(4)));
  EXPECT_EQ(regex::EregSplit(text.v, comma.v, ro.v, cache), 0);
  TagVar s;
  s.SetString("x y");
  V blank(Str(" "));
  EXPECT_EQ(regex::EregSplit(s, blank.v, s, cache), 2);  // parts may be the text itself
  EXPECT_EQ(Pieces(s), (std::vector<std::string>{"x", "y"}));
}

// One cache serves every call, and each result follows the pattern given at that call: "\\d" twice
// gives 3, "b" then gives 2, "(" fails both times, and "a" afterwards still gives 1.
TEST(PatternCache, FollowsThePatternText) {
  regex::PatternCache cache;
  V text(Str("ab12")), zero(Int(0));
  TagVar groups;
  const std::pair<std::string, int32_t> runs[] = {{"\\d", 3}, {"\\d", 3}, {"b", 2}, {"(", 0}, {"(", 0}, {"a", 1}};
  for (const auto& [p, rc] : runs) {
    V pattern(Str(p));
    EXPECT_EQ(regex::Ereg(text.v, zero.v, pattern.v, groups, cache), rc) << p;
  }
}

}  // namespace
}  // namespace hv
