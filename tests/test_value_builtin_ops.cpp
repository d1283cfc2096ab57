// The string, number, time, encoding and regular-expression built-ins as the
// compiler creates them: through the built-in registry, with the argument
// count of the keyword table, the arguments in script order and the value
// target of value built-ins. Each case pins which argument is read how
// (integer arguments straight from ival, others through ToInt).
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "host/register_builtins.h"
#include "script/builtin_registry.h"
#include "script/keywords.h"
#include "script/map.h"
#include "script/script_line.h"
#include "script/telbasic.h"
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

// A float whose stale ival differs from its value: an argument read from
// ival directly sees `ival`, one read through ToInt sees the float.
struct Stale {
  double d;
  int32_t ival;
};

struct Arg {
  Val v;
  bool stale = false;
  Stale s{};
  Arg(Val x) : v(std::move(x)) {}  // NOLINT: tables of values read best without wrappers
  Arg(Stale x) : stale(true), s(x) {}
};

class BuiltinOps : public ::testing::Test {
 protected:
  BuiltinOps() : line_(0, -1), body_("ops.hvs", 0, &line_) {}  // a line that failed: nothing is compiled

  // The operation of a built-in for these argument values (kept in vars_).
  std::unique_ptr<TagOper> Make(std::string_view name, const std::vector<Arg>& args, TagVar* target = nullptr) {
    RegisterAllBuiltins();
    const KeywordEntry* kw = TheKeywords().Find(name);
    EXPECT_NE(kw, nullptr) << name;
    if (!kw) return nullptr;
    EXPECT_EQ(size_t(kw->argCount), args.size()) << name;
    vars_.clear();
    std::vector<TagVar*> ptrs;
    for (const Arg& a : args) {
      auto v = std::make_unique<TagVar>();
      if (a.stale) {
        v->SetInt(a.s.ival);
        v->SetFloat(a.s.d);
      } else {
        Put(*v, a.v);
      }
      ptrs.push_back(v.get());
      vars_.push_back(std::move(v));
    }
    std::unique_ptr<TagOper> op = TheBuiltins().Find(kw->index)(BuiltinCall{ptrs, body_, *kw, 1});
    op->kind = kw->kindChar;
    // The body of a failed line has no _retVal; a call without an assigned
    // variable writes its value to this stand-in instead.
    op->resultTarget = target ? target : &retVal_;
    return op;
  }
  TagVar& Var(size_t i) { return *vars_[i]; }

  FixedScriptLine line_;
  TagTelBasic body_;
  std::vector<std::unique_ptr<TagVar>> vars_;
  TagVar retVal_;
};

TEST_F(BuiltinOps, EveryFamilyIsRegistered) {
  RegisterAllBuiltins();
  const std::string_view names[] = {
      "Type(",         "Int(",          "Float(",         "Str(",       "Strlen(",     "Len(",  "Substr(",
      "Datetime(",     "GetTick(",      "AfterDaysDate(", "Trim(",      "Asc(",        "Chr(",  "Replstr(",
      "Repeatstr(",    "Strstr(",       "StrstrEx(",      "Strcmp(",    "GetMapItem(", "Rand(", "AnlyStr(",
      "StrToUnicode(", "UnicodeToStr(", "Hex(",           "Upper(",     "Lower(",      "Time(", "GetDateStr(",
      "MakeTime(",     "Ereg(",         "EregRepl(",      "EregSplit(",
  };
  for (std::string_view n : names) {
    const KeywordEntry* kw = TheKeywords().Find(n);
    ASSERT_NE(kw, nullptr) << n;
    EXPECT_NE(TheBuiltins().Find(kw->index), nullptr) << n;
  }
  EXPECT_TRUE(TheBuiltins().Missing().empty());
}

struct OpCase {
  std::string_view name;
  std::vector<Arg> args;
  int32_t rc;
  size_t outIndex;  // the argument that receives the output
  Val out;
};

TEST_F(BuiltinOps, ArgumentsReachTheirFunctions) {
  ManualClock clock(0);
  ScopedClock use(clock);
  const Stale two{2.0, 4};  // ival 4, value 2
  const OpCase cases[] = {
      {"Type(", {Flt(1), Null()}, 3, 1, Int(3)},
      {"Int(", {Str("0x10"), Null()}, 16, 1, Int(16)},
      {"Strlen(", {Str("abc"), Null()}, 3, 1, Int(3)},
      {"Len(", {Str("abcd"), Null()}, 4, 1, Int(4)},
      {"Substr(", {Str("abcdef"), two, Int(1), Null()}, 0, 3, Str("e")},     // start from ival
      {"Substr(", {Str("abcdef"), Int(1), two, Null()}, 0, 3, Str("bcde")},  // count from ival
      {"Trim(", {Str(" a ")}, 0, 0, Str("a")},
      {"Upper(", {Str("ab")}, 0, 0, Str("AB")},
      {"Lower(", {Str("AB")}, 0, 0, Str("ab")},
      {"Asc(", {Str("abcde"), two, Null()}, 'c', 2, Int('c')},  // position through ToInt
      {"Replstr(", {Str("abcdef"), two, Int(1), Str("X")}, 0, 0, Str("abcdXf")},
      {"Replstr(", {Str("abcdef"), Int(0), two, Str("WXYZ")}, 0, 0, Str("WXYZef")},
      {"Repeatstr(", {Null(), Str("ab"), two}, 0, 0, Str("abababab")},
      {"Strstr(", {Str("hello"), Str("l"), Null()}, 3, 2, Int(3)},
      {"StrstrEx(", {Str("hello"), two, Str("l"), Null()}, 3, 3, Int(3)},  // from through ToInt
      {"Strcmp(", {Str("abX"), Str("abY"), two, Int(0)}, 0, 0, Str("abX")},
      {"AnlyStr(", {Str("a,b"), Str(","), Null()}, 2, 0, Str("a,b")},
      {"StrToUnicode(", {Str("abc"), Int(4), Null()}, 4, 2, Str("YWJj")},
      {"UnicodeToStr(", {Int(4), Str("YWJj"), Null()}, 3, 2, Str("abc")},
      {"Hex(", {Int(255), two, Null()}, 0, 2, Str("00ff")},  // width from ival
      {"Rand(", {Null()}, -1, 0, Null()},
      {"GetTick(", {Null()}, 0, 0, Int(0)},
      {"Time(", {}, 0, 0, Null()},
      {"AfterDaysDate(", {Int(20130228), Int(1), Null()}, 20130301, 2, Str("20130301")},
      {"AfterDaysDate(", {Str("20130228"), two, Null()}, 20130304, 2, Str("20130304")},  // days from ival
      {"GetDateStr(", {Str("%Y"), Int(0), Int(1), Null()}, 0, 3, Str("1970")},
      {"MakeTime(", {Int(1970), Int(1), Int(2), Int(0), Int(0), Int(0)}, -2, 0, Int(1970)},
      {"Ereg(", {Str("abc123"), Int(4), Str("[0-9]+"), Null()}, 5, 0, Str("abc123")},
      {"EregRepl(", {Str("a1b2"), Str("[0-9]"), Str("<$&>"), Int(-1)}, 1, 0, Str("a<1>b<2>")},
      {"EregSplit(", {Str("a,b,,c"), Str(","), Null()}, 4, 0, Str("a,b,,c")},
  };
  for (const OpCase& c : cases) {
    auto op = Make(c.name, c.args);
    ASSERT_TRUE(op);
    const int rc = op->Run();
    if (c.name == "Rand(") {
      EXPECT_GE(rc, 0);
      EXPECT_TRUE(Holds(Var(0), Int(rc)));
      continue;
    }
    if (c.name == "MakeTime(") {
      std::tm tm{};
      tm.tm_year = 70;
      tm.tm_mday = 2;
      tm.tm_isdst = -1;
      EXPECT_EQ(rc, std::mktime(&tm)) << "local 1970-01-02";
      continue;
    }
    EXPECT_EQ(rc, c.rc) << c.name;
    if (c.out.kind != kVarNull) {
      EXPECT_TRUE(Holds(Var(c.outIndex), c.out)) << c.name;
    }
  }
}

TEST_F(BuiltinOps, ValueBuiltinsWriteOutAndTarget) {
  struct Case {
    std::string_view name;
    std::vector<Arg> args;
    size_t outIndex;
    Val value;
  } cases[] = {
      {"Str(", {Flt(3.14159), Int(0), Int(2), Null()}, 3, Str("3.14")},
      {"Str(", {Int(7), Stale{6.0, 6}, Stale{1.0, 1}, Null()}, 3, Str("   7.0")},
      {"Substr(", {Str("abcdef"), Int(2), Int(100), Null()}, 3, Str("cdef")},
      {"Chr(", {Int(321), Null()}, 1, Str("A")},
      {"Float(", {Str("1,234.5"), Null()}, 1, Flt(1234.5)},
  };
  for (const Case& c : cases) {
    TagVar target;
    auto op = Make(c.name, c.args, &target);
    ASSERT_TRUE(op);
    EXPECT_EQ(op->kind, 'v');
    EXPECT_EQ(op->Run(), 0);
    EXPECT_TRUE(Holds(Var(c.outIndex), c.value)) << c.name;
    EXPECT_TRUE(Holds(target, c.value)) << c.name;
  }
  // m[k] = Substr(...): the value goes to the element.
  TagVar map, key;
  key.SetString("k");
  auto op = Make("Substr(", {Str("xyz"), Int(1), Int(1), Null()}, &map);
  op->resultTargetKey = &key;
  EXPECT_EQ(op->Run(), 0);
  EXPECT_TRUE(Holds(map.Lookup(key), Str("y")));
  // A refused call still writes the empty string to out and target.
  TagVar retVal;
  retVal.SetInt(-1);
  auto refused = Make("Substr(", {Str("abc"), Int(3), Int(1), Int(5)}, &retVal);
  EXPECT_EQ(refused->Run(), -2);
  EXPECT_TRUE(Holds(Var(3), Str("")));
  EXPECT_TRUE(Holds(retVal, Str("")));
}

TEST_F(BuiltinOps, MapOutputs) {
  auto split = Make("AnlyStr(", {Str("1,2,,3"), Str(","), Null()});
  EXPECT_EQ(split->Run(), 4);
  EXPECT_EQ(Var(2).kind, kVarMap);
  EXPECT_EQ(Var(2).Length(), 4);
  TagVar parts;
  parts.Assign(Var(2));
  auto item = Make("GetMapItem(", {Null(), Int(2), Null(), Null()});
  Var(0).Assign(parts);
  EXPECT_EQ(item->Run(), 2);
  EXPECT_TRUE(Holds(Var(2), Int(2)));
  EXPECT_TRUE(Holds(Var(3), Str("")));

  auto ereg = Make("Ereg(", {Str("abc123"), Int(0), Str("([a-z]+)([0-9]+)"), Null()});
  EXPECT_EQ(ereg->Run(), 1);
  EXPECT_EQ(Var(3).Length(), 3);
  auto eregSplit = Make("EregSplit(", {Str("a1b22c"), Str("[0-9]+"), Null()});
  EXPECT_EQ(eregSplit->Run(), 3);
  EXPECT_EQ(Var(2).Length(), 3);
}

}  // namespace
}  // namespace hv
