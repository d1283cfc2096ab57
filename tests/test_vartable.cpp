// Variable tables: system variables, name lookup, literal pooling, pvector.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "script/pvector.h"
#include "script/vartable.h"
#include "tests/var_test_util.h"

namespace hv {
namespace {

using test::Flt;
using test::Holds;
using test::Int;
using test::Null;
using test::Put;
using test::Str;
using test::Val;

// Checks how script variable tables are seeded, searched and shared. Instance and function system
// variables sit at fixed leading indexes, and name lookup is an exact, case-sensitive scan that
// returns the first match. Literals are pooled by reusing any read-only entry of the same kind and
// value. A name resolves through a function's own table, then its parameters, then the main
// script's table. The last test covers pvector, whose writes past the end grow it with null slots
// while existing entries keep their addresses.
TEST(VarTable, InstanceSystemVariables) {
  VarTable t;
  AddInstanceSystemVars(t, 7, 3, 24, "/opt/ivr/scripts/main.hvs");
  struct Row {
    const char* name;
    Val value;
    bool readOnly;
  } rows[] = {
      {"_tempVal", Int(0), false},
      {"_retVal", Int(-1), false},
      {"_lineNo", Int(7), true},
      {"_lineType", Int(3), true},
      {"_linesCount", Int(24), true},
      {"_hvsFile", Str("main.hvs"), true},
      {"_hvsDir", Str("/opt/ivr/scripts/"), true},
      {"true", Int(1), true},
      {"false", Int(0), true},
      {"NULL", Null(), true},
  };
  // Both the listed rows and kInstanceSystemVarCount must agree with the table size, so adding a
  // system variable means changing both.
  ASSERT_EQ(t.size(), std::size(rows));
  ASSERT_EQ(t.size(), static_cast<size_t>(kInstanceSystemVarCount));
  // Row i must sit at index i, because constants such as kHvsFileIndex and kNullIndex name
  // positions in this order.
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TagVar& v = *t.get(i);
    EXPECT_EQ(v.name, rows[i].name) << i;
    EXPECT_TRUE(Holds(v, rows[i].value)) << rows[i].name;
    // isConst is an int flag, 1 for read-only. Only _tempVal and _retVal stay writable.
    EXPECT_EQ(v.isConst, rows[i].readOnly ? 1 : 0) << rows[i].name;
  }
  EXPECT_EQ(t.get(kHvsFileIndex)->name, "_hvsFile");
  EXPECT_EQ(t.get(kNullIndex)->name, "NULL");
}

TEST(VarTable, ScriptPathSplitsAtTheLastSeparator) {
  struct Case {
    const char* path;
    const char* file;
    const char* dir;
  } cases[] = {
      {"C:\\ivr\\main.hvs", "main.hvs", "C:\\ivr\\"},
      {"scripts/a\\b.hvs", "b.hvs", "scripts/a\\"},
      {"a\\b/c.hvs", "c.hvs", "a\\b/"},
      {"plain.hvs", "plain.hvs", ""},
      {"dir/", "", "dir/"},
      {"", "", ""},
  };
  // Each case uses a fresh table because the system variables are appended. For example, in
  // "a\\b/c.hvs" the last separator is the '/', so the file is "c.hvs" and the dir "a\\b/" keeps
  // the separator. With no separator the whole path is the file; with a trailing one the file is
  // empty.
  for (const auto& c : cases) {
    VarTable t;
    AddInstanceSystemVars(t, 0, 0, 0, c.path);
    EXPECT_TRUE(Holds(*t.get(kHvsFileIndex), Str(c.file))) << c.path;
    EXPECT_TRUE(Holds(*t.get(kHvsDirIndex), Str(c.dir))) << c.path;
  }
}

TEST(VarTable, FunctionSystemVariables) {
  VarTable t;
  AddFunctionSystemVars(t);
  // A function table holds only the two leading writable variables, at the same indexes as in an
  // instance table, so user variables begin at index 2.
  ASSERT_EQ(t.size(), static_cast<size_t>(kFunctionSystemVarCount));
  EXPECT_EQ(t.get(kTempValIndex)->name, "_tempVal");
  EXPECT_TRUE(Holds(*t.get(kTempValIndex), Int(0)));
  EXPECT_EQ(t.get(kRetValIndex)->name, "_retVal");
  EXPECT_TRUE(Holds(*t.get(kRetValIndex), Int(-1)));
  EXPECT_EQ(t.get(kRetValIndex)->isConst, 0);
}

TEST(VarTable, FindVarIsExactCaseSensitiveFirstMatch) {
  VarTable t;
  AddFunctionSystemVars(t);
  // AddVar appends even when the name already exists, and a new entry starts as a writable Int 0.
  TagVar& first = AddVar(t, "count");
  AddVar(t, "count").SetInt(2);
  AddVar(t, "Count");
  EXPECT_TRUE(Holds(first, Int(0)));
  EXPECT_EQ(first.isConst, 0);
  // The system variables take indexes 0 and 1, so the first "count" is at 2, its duplicate at 3,
  // and "Count" at 4.
  EXPECT_EQ(FindVar(t, "count"), 2);
  EXPECT_EQ(FindVarPtr(t, "count"), &first);
  EXPECT_EQ(FindVar(t, "Count"), 4);
  EXPECT_EQ(FindVar(t, "COUNT"), -1);
  EXPECT_EQ(FindVar(t, "coun"), -1);
  EXPECT_EQ(FindVarPtr(t, "missing"), nullptr);
  // t[9] grows the table to 10, leaving slots 5 to 9 null, and the scan must step over them.
  t[9];  // a hole does not disturb lookups
  EXPECT_EQ(FindVar(t, "missing"), -1);
}

// PoolLiteral returns an existing entry only if it is read-only with an equal kind and value;
// otherwise it appends a nameless read-only copy.
TEST(VarTable, LiteralsArePooledAmongReadOnlyEntries) {
  VarTable t;
  AddInstanceSystemVars(t, 0, 0, 0, "x.hvs");
  AddVar(t, "writable").SetInt(42);  // same value, but writable: never reused
  auto literal = [&](const Val& v) -> TagVar& {
    TagVar value;
    Put(value, v);
    return PoolLiteral(t, value);
  };
  // Recording the size shows that a new literal costs exactly one appended entry.
  size_t before = t.size();
  TagVar& forty2 = literal(Int(42));
  EXPECT_EQ(t.size(), before + 1);
  EXPECT_EQ(forty2.isConst, 1);
  EXPECT_EQ(forty2.name, "");
  EXPECT_EQ(&literal(Int(42)), &forty2);
  EXPECT_EQ(&literal(Int(1)), t.get(kTrueIndex));  // any read-only entry of equal value
  TagVar& f = literal(Flt(42.0));
  EXPECT_NE(&f, &forty2);  // kinds must match
  EXPECT_EQ(&literal(Flt(42.0)), &f);
  // _hvsFile holds "x.hvs", which was split from the path above, so this literal reuses that
  // system entry.
  TagVar& s = literal(Str("x.hvs"));
  EXPECT_EQ(&s, t.get(kHvsFileIndex));
  TagVar& ab = literal(Str("ab"));
  EXPECT_EQ(&literal(Str(std::string_view("ab\0c", 4))), &ab);  // strings compare as C text
  EXPECT_NE(&literal(Str("abc")), &ab);
  TagVar probe;
  probe.SetInt(99);
  // FindLiteral only searches: a miss returns nullptr and appends nothing.
  EXPECT_EQ(FindLiteral(t, probe), nullptr);
}

TEST(VarTable, ResolutionOrderOwnThenParametersThenOwner) {
  VarTable owner, own;
  AddInstanceSystemVars(owner, 0, 0, 0, "m.hvs");
  AddVar(owner, "g").SetInt(1);
  AddVar(owner, "p").SetInt(2);
  AddFunctionSystemVars(own);
  AddVar(own, "local").SetInt(3);
  std::array<std::string, 2> paramNames = {"p", "q"};
  // Parameters are matched to names by position, so "p" maps to params[0] and "q" to params[1].
  // The array is longer than the name list.
  std::array<TagVar, 40> params;
  params[0].SetInt(10);
  params[1].SetInt(11);
  auto resolve = [&](const char* n) { return ResolveVarName(n, own, paramNames, params, &owner); };
  EXPECT_EQ(resolve("local"), own.get(2));
  EXPECT_EQ(resolve("p"), &params[0]);  // a parameter shadows the main script's p
  EXPECT_EQ(resolve("q"), &params[1]);
  EXPECT_EQ(resolve("g"), owner.get(static_cast<size_t>(FindVar(owner, "g"))));
  EXPECT_EQ(resolve("_retVal"), own.get(kRetValIndex));  // the function's own
  // A name that none of the three layers holds resolves to nullptr.
  EXPECT_EQ(resolve("nope"), nullptr);
  // The main script sees none of a function's names.
  EXPECT_EQ(ResolveVarName("local", owner, {}, {}, nullptr), nullptr);
}

TEST(PVector, WritingPastTheEndGrowsWithEmptySlots) {
  pvector<int> v;
  // An out-of-range get returns nullptr instead of failing.
  EXPECT_EQ(v.get(3), nullptr);
  EXPECT_EQ(v.size(), 0u);  // reading never grows
  // operator[] past the end resizes to index + 1 and fills the new slots with null.
  v[3] = std::make_unique<int>(7);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v.get(0), nullptr);
  EXPECT_EQ(*v.get(3), 7);
  // Each element lives in its own unique_ptr, so growing the vector moves only the pointers, never
  // the ints.
  int* kept = v.get(3);
  v.emplace_back(8);
  // v[10] raises the size to 11 but leaves slot 10 null, which is why back() is null.
  v[10];
  EXPECT_EQ(v.size(), 11u);
  EXPECT_EQ(v.get(3), kept);  // entries never move
  EXPECT_EQ(v.back(), nullptr);
  v.pop_back();
  EXPECT_EQ(v.size(), 10u);
  // take_back removes the last slot and returns its pointer, which is null here.
  EXPECT_EQ(v.take_back(), nullptr);
  EXPECT_EQ(v.size(), 9u);
  // emplace_back ran when the size was 4, so the 8 went to index 4.
  EXPECT_EQ(*v.get(4), 8);
}

}  // namespace
}  // namespace hv
