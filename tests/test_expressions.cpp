// Expressions: ParseSimple, the operator table of TagCalculate, TagMulPlus,
// and the compile paths (simple, sum chain, complex) run on real variables.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <variant>

#include "compile_test_util.h"
#include "script/complex_expre.h"
#include "script/map.h"
#include "script/parse_simple.h"

namespace hv {
namespace {

using testing::CompileTest;

// ---------------------------------------------------------------- ParseSimple

struct SimpleCase {
  // The input handed to ParseSimple, and the code it must return: 0 on success, or one of the
  // kSimple error codes.
  const char* text;
  int rc;
  // The defaults let a failing case give only its text and code. They also make a one-operand
  // success expect a right operand of kOperandNone with empty text.
  int leftCls = kOperandNone;
  const char* leftText = "";
  // The one-character code ParseSimple reports. Two-character operators fold into letters: "!="
  // and "!" both give '#', ">=" gives 'g', "<=" gives 'l', "||" gives 'o', "&&" gives 'a', ">>"
  // gives 'R' and "<<" gives 'L'. "==" and "=" both give '='.
  char op = 0;
  int rightCls = kOperandNone;
  const char* rightText = "";
};

TEST(ParseSimple, Shapes) {
  // A leading '-' on a name becomes a prefix operator ("-a" gives op '-' with left "a"), but on a
  // number it stays in the literal ("-3" is the int "-3"). A leading '+' always stays in the
  // operand text. "m[k" is a subscript with no closing bracket, and a lone "*" parses as an
  // operator with no operands.
  const SimpleCase cases[] = {
      {"a", 0, kOperandName, "a"},
      {"  a  ;  ", 0, kOperandName, "a"},
      {"12", 0, kOperandInt, "12"},
      {"1.5", 0, kOperandFloat, "1.5"},
      {".5", 0, kOperandFloat, ".5"},
      {"-3", 0, kOperandInt, "-3"},
      {"+a", 0, kOperandName, "+a"},  // a leading '+' belongs to the operand
      {R"("x\n\"y")", 0, kOperandString, "x\n\"y"},
      {"a + b", 0, kOperandName, "a", '+', kOperandName, "b"},
      {"a-1", 0, kOperandName, "a", '-', kOperandInt, "1"},
      {"a==b", 0, kOperandName, "a", '=', kOperandName, "b"},
      {"a = b", 0, kOperandName, "a", '=', kOperandName, "b"},
      {"a != b", 0, kOperandName, "a", '#', kOperandName, "b"},
      {"a ! b", 0, kOperandName, "a", '#', kOperandName, "b"},
      {"a>=b", 0, kOperandName, "a", 'g', kOperandName, "b"},
      {"a<=b", 0, kOperandName, "a", 'l', kOperandName, "b"},
      {"a||b", 0, kOperandName, "a", 'o', kOperandName, "b"},
      {"a&&b", 0, kOperandName, "a", 'a', kOperandName, "b"},
      {"a>>b", 0, kOperandName, "a", 'R', kOperandName, "b"},
      {"a<<b", 0, kOperandName, "a", 'L', kOperandName, "b"},
      {"m[k", 0, kOperandName, "m", '[', kOperandName, "k"},
      {"\"a\" + 2.5", 0, kOperandString, "a", '+', kOperandFloat, "2.5"},
      {"!a", 0, kOperandName, "a", '!'},
      {"~a", 0, kOperandName, "a", '~'},
      {"-a", 0, kOperandName, "a", '-'},
      {"-__m3", 0, kOperandName, "__m3", '-'},
      {"", 0},
      {"*", 0, kOperandNone, "", '*'},
      {"a + b + c", kSimpleManyOperators},
      {"(a)", kSimpleManyOperators},
      {"!!a", kSimpleManyOperators},
      {"\"abc", kSimpleOpenString},
      {"a, b", kSimpleBadOperator},
      {"a'b", kSimpleBadOperator},
      {"a ? b : c", kSimpleBadOperator},
      {"a b", kSimpleNoOperator},
      {"\"a\" \"b\"", kSimpleNoOperator},
      {"a + b c", kSimpleSyntax},
      {"a;b", kSimpleSyntax},
      {"1e5", kSimpleSyntax},
      {"0x10", kSimpleSyntax},
      {"12abc", kSimpleSyntax},
      {"a +", kSimpleSyntax},
      {"*a", kSimpleSyntax},
      {"a(b", kSimpleSyntax},
  };
  for (const SimpleCase& c : cases) {
    SCOPED_TRACE(c.text);
    SimpleOperand l, r;
    char op = 0;
    std::string msg;
    // ParseSimple reports through its reference parameters: both operands, the operator code and,
    // on failure, the message text.
    const int rc = ParseSimple(c.text, l, op, r, msg);
    ASSERT_EQ(rc, c.rc);
    if (rc < 0) {
      // A negative return must carry exactly the text SimpleMessage gives for that code. Callers
      // can then show either one and get the same wording.
      EXPECT_EQ(msg, SimpleMessage(rc));
      continue;
    }
    // A success checks all five outputs, so a stray right operand or operator after a one-operand
    // parse shows up here.
    EXPECT_EQ(l.cls, c.leftCls);
    EXPECT_EQ(l.text, c.leftText);
    EXPECT_EQ(op, c.op);
    EXPECT_EQ(r.cls, c.rightCls);
    EXPECT_EQ(r.text, c.rightText);
  }
}

TEST(ParseSimple, MessagesAreTheSystemTexts) {
  // SimpleMessage returns GBK bytes; Utf8FromGbk converts them so they can be compared with the
  // UTF-8 literals of this source file.
  EXPECT_EQ(Utf8FromGbk(SimpleMessage(kSimpleManyOperators)), "操作符错误: 出现多个操作符");
  EXPECT_EQ(Utf8FromGbk(SimpleMessage(kSimpleOpenString)), "语法错误: 字符串没有结束");
  EXPECT_EQ(Utf8FromGbk(SimpleMessage(kSimpleBadOperator)), "不支持的操作符");
  EXPECT_EQ(Utf8FromGbk(SimpleMessage(kSimpleNoOperator)), "语法错误: 缺少操作符");
  EXPECT_EQ(Utf8FromGbk(SimpleMessage(kSimpleSyntax)), "语法错误");
}

// ---------------------------------------------------------------- the operator table

struct MapOf {
  // Set inserts the pairs in this order.
  std::vector<std::pair<int, int>> entries;  // integer key -> integer value
};
using Value = std::variant<std::monostate, int, double, std::string, MapOf>;

void Set(TagVar& v, const Value& value) {
  // The case numbers follow the order of the alternatives in Value (monostate, int, double,
  // string, MapOf), so reordering that variant silently changes what each case stores.
  switch (value.index()) {
    case 0: v.SetNull(); break;
    case 1: v.SetInt(std::get<int>(value)); break;
    case 2: v.SetFloat(std::get<double>(value)); break;
    case 3: v.SetString(std::get<std::string>(value)); break;
    case 4: {
      // A map value gets a fresh handle from NewMap, and each pair is then written by assigning to
      // Element(key).
      const int32_t h = NewMap();
      v.SetMap(h);
      for (auto [k, val] : std::get<MapOf>(value).entries) {
        TagVar key;
        key.SetInt(k);
        v.Element(key).SetInt(val);
      }
      break;
    }
  }
}

// The value as text with its kind: "i:3", "f:3.5", "s:ab", "n", "m:{1:2,3:4}".
std::string Show(const TagVar& v) {
  switch (v.kind) {
    case kVarNull: return "n";
    case kVarInt: return "i:" + std::to_string(v.ival);
    // Floats go through ToText, which is why the table expects whole floats with a trailing point,
    // such as "f:5." for 2.5 * 2.
    case kVarFloat: return "f:" + v.ToText();
    case kVarString: return "s:" + std::string(v.Bytes());
    case kVarMap: {
      std::string s = "m:{";
      // Entries appear in ListKeys order, and the table's expected maps, such as "m:{1:10}", rely
      // on that order. Keys and values are shown by ToText, without the kind prefix.
      for (const MapKey& k : ListKeys(v.mapHandle)) {
        TagVar key, value;
        k.StoreTo(key);
        // Anything past the three characters of "m:{" means an entry is already written, so commas
        // fall only between entries.
        if (s.size() > 3) s += ",";
        s += key.ToText() + ":" + v.Lookup(key).ToText();
      }
      return s + "}";
    }
    // Any kind not listed shows as "?", which no expected text matches.
    default: return "?";
  }
}

struct CalcCase {
  char op;
  Value a;
  // With no right operand, TagCalculate gets a null right pointer. That selects the prefix form
  // for '-', '!' and '~', and with op 0 it copies a.
  std::optional<Value> b;  // none: prefix operation
  // The target starts as the string "old", so "old" means the operation refused its operands and
  // wrote nothing.
  const char* expected;    // Show() of the target; "old" = left unchanged
};

TEST(Calculate, OperatorTable) {
  const std::string m12 = "m:{1:10,2:20}";
  // Worked rules from the rows: '+' follows the left operand's type, so 1 + "2" is i:3 but "1" + 2
  // is s:12. Integers wrap, so INT_MAX + 1 gives INT_MIN and 65536 * 65536 gives 0. 1 << 33 gives
  // 2, the same as 1 << 1. INT_MIN / -1 gives INT_MIN and INT_MIN % -1 gives 0. Dividing by 0.0005
  // is refused while -0.002 gives -500. Map '-' drops the right map's keys, and map '*' keeps the
  // common keys with the right map's values.
  const CalcCase cases[] = {
      {0, 5, std::nullopt, "i:5"},
      {0, std::string("ab"), std::nullopt, "s:ab"},
      // logic and bits
      {'a', 2, 0, "i:0"},
      {'a', 2, std::string("3"), "i:1"},
      {'o', 0, std::string("3"), "i:1"},
      {'o', 0, 0.4, "i:0"},
      {'&', 6, 3, "i:2"},
      {'^', 6, 3, "i:5"},
      {'|', 6, 3, "i:7"},
      // comparisons
      {'=', 5, std::string("5"), "i:1"},
      {'=', std::string("abc"), 0, "i:1"},
      {'=', std::monostate{}, 0, "i:0"},
      {'=', std::monostate{}, std::monostate{}, "i:1"},
      {'#', 1, 2, "i:1"},
      {'<', std::string("abc"), std::string("abd"), "i:1"},
      {'>', 2.5, 2, "i:1"},
      {'l', 2, 2, "i:1"},
      {'g', 3, 4, "i:0"},
      // shifts
      {'L', 1, 33, "i:2"},
      {'L', 1, 31, "i:-2147483648"},
      {'R', -8, 1, "i:-4"},
      // + (the value type's Plus)
      {'+', 1, std::string("2"), "i:3"},
      {'+', std::string("1"), 2, "s:12"},
      {'+', std::string("a"), 2.5, "s:a2.5"},
      {'+', std::string("a"), 3.0, "s:a3."},
      {'+', std::monostate{}, std::string("a"), "n"},
      {'+', INT_MAX, 1, "i:-2147483648"},
      // -
      {'-', std::string("5"), 2, "i:3"},
      {'-', 5, 0.5, "f:4.5"},
      {'-', INT_MIN, 1, "i:2147483647"},
      {'-', std::string("a"), std::string("b"), "old"},
      {'-', MapOf{{{1, 10}, {2, 20}}}, MapOf{{{2, 0}}}, "m:{1:10}"},
      // *
      {'*', std::string("ab"), 3, "s:ababab"},
      {'*', std::string("ab"), -1, "s:"},
      {'*', 3, std::string("ab"), "i:0"},
      {'*', std::string("a"), std::string("b"), "old"},
      {'*', std::string("ab"), 2.0, "f:0."},
      {'*', 2.5, 2, "f:5."},
      {'*', 65536, 65536, "i:0"},
      {'*', MapOf{{{1, 10}, {2, 20}}}, MapOf{{{2, 7}, {3, 9}}}, "m:{2:7}"},
      // /
      {'/', 7, 2, "i:3"},
      {'/', -7, 2, "i:-3"},
      {'/', 7.0, 2, "f:3.5"},
      {'/', 7, 0, "old"},
      {'/', 1.0, 0.0005, "old"},
      {'/', 1.0, -0.002, "f:-500."},
      {'/', INT_MIN, -1, "i:-2147483648"},
      {'/', std::string("7"), std::string("2"), "old"},
      // %
      {'%', -7, 3, "i:-1"},
      {'%', 7, -3, "i:1"},
      {'%', 5, 0, "old"},
      {'%', INT_MIN, -1, "i:0"},
      {'%', std::string("7"), std::string("2"), "i:1"},
      // prefix operations
      {'-', 5, std::nullopt, "i:-5"},
      {'-', 2.5, std::nullopt, "f:-2.5"},
      {'-', INT_MIN, std::nullopt, "i:-2147483648"},
      {'-', std::string("5"), std::nullopt, "old"},
      {'!', 0, std::nullopt, "i:1"},
      {'!', std::string("a"), std::nullopt, "i:1"},
      {'!', 2.5, std::nullopt, "i:0"},
      {'~', 0, std::nullopt, "i:-1"},
      // subscripts
      {'[', MapOf{{{1, 10}, {2, 20}}}, 2, "i:20"},
      {'[', MapOf{{{1, 10}}}, 5, "n"},
      {'[', std::string("abc"), 0, "n"},
  };
  (void)m12;
  for (const CalcCase& c : cases) {
    // Op 0 is traced as "=", since that row is a plain copy.
    SCOPED_TRACE(std::string("op '") + (c.op ? std::string(1, c.op) : "=") + "' expecting " + c.expected);
    TagVar a, b, target;
    Set(a, c.a);
    if (c.b) Set(b, *c.b);
    target.SetString("old");
    // The arguments are operator, left, right (null for a prefix operation) and target. Run
    // returns 0 even for refused operations, so refusal shows only in the target.
    TagCalculate calc(c.op, &a, c.b ? &b : nullptr, &target);
    EXPECT_EQ(calc.Run(), 0);
    EXPECT_EQ(Show(target), std::string(c.expected) == "old" ? "s:old" : c.expected);
  }
}

// '>>' on a map with a key erases that key from the left map itself. It then points the target at
// that same map handle, so both variables see the shorter map.
TEST(Calculate, ShiftRightOnAMapRemovesTheEntryAndSharesTheMap) {
  TagVar m, key, target;
  Set(m, MapOf{{{1, 10}, {2, 20}}});
  key.SetInt(1);
  TagCalculate calc('R', &m, &key, &target);
  calc.Run();
  EXPECT_EQ(Show(m), "m:{2:20}");
  ASSERT_EQ(target.kind, kVarMap);
  EXPECT_EQ(target.mapHandle, m.mapHandle);
}

// A variable built with TagVar::ReadOnly is never written. It stays null instead of taking
// "ababab".
TEST(Calculate, ReadOnlyTargetAndSubscriptedTarget) {
  TagVar a, b, ro(TagVar::ReadOnly{});
  a.SetString("ab");
  b.SetInt(3);
  TagCalculate toConst('*', &a, &b, &ro);
  toConst.Run();
  EXPECT_EQ(ro.kind, kVarNull);

  TagVar m, k;
  k.SetString("k");
  // The fifth argument is a subscript, so the result goes into m["k"]. m, null until now, becomes
  // a map to hold it.
  TagCalculate toElement('*', &a, &b, &m, &k);
  toElement.Run();
  ASSERT_EQ(m.kind, kVarMap);
  EXPECT_EQ(Show(m.Lookup(k)), "s:ababab");

  // An operation that leaves its target unchanged creates no element.
  TagVar zero, k2;
  zero.SetInt(0);
  k2.SetString("z");
  // 3 / 0 is refused, so m["z"] is never created and m keeps only its "k" element.
  TagCalculate div('/', &b, &zero, &m, &k2);
  div.Run();
  EXPECT_EQ(EntryCount(m.mapHandle), 1);
}

TEST(Calculate, TargetThatIsItsOwnOperand) {
  // x = x[1] where x holds the only reference to its map.
  TagVar x, one;
  Set(x, MapOf{{{1, 7}}});
  one.SetInt(1);
  // x is both the map operand and the target. Getting i:7 means the element is read before x is
  // overwritten, although x holds the map's only reference.
  TagCalculate calc('[', &x, &one, &x);
  calc.Run();
  EXPECT_EQ(Show(x), "i:7");
  // s = s + s
  TagVar s;
  s.SetString("ab");
  // All three pointers are the same variable. "abab" shows both operands are read before the
  // target is written.
  TagCalculate twice('+', &s, &s, &s);
  twice.Run();
  EXPECT_EQ(Show(s), "s:abab");
}

// Repeating 8 bytes INT_MAX times would need 8 * 2147483647 = 17179869176 bytes. The operation is
// refused instead, and t keeps i:1.
TEST(Calculate, HugeRepeatLeavesTheTargetUnchanged) {
  TagVar a, b, t;
  a.SetString("abcdefgh");
  b.SetInt(INT_MAX);
  t.SetInt(1);
  TagCalculate calc('*', &a, &b, &t);
  calc.Run();
  EXPECT_EQ(Show(t), "i:1");
}

// TagMulPlus applies '+' from left to right over its operands: "p" + 1 gives "p1", + 2.5 gives
// "p12.5", + "x" gives "p12.5x".
TEST(MulPlus, ChainsPlusAndNeedsThreeOperands) {
  TagVar a, b, c, d, t;
  a.SetString("p");
  b.SetInt(1);
  c.SetFloat(2.5);
  d.SetString("x");
  TagMulPlus sum;
  sum.operands = {&a, &b, &c, &d};
  sum.target = &t;
  EXPECT_EQ(sum.Run(), 0);
  EXPECT_EQ(Show(t), "s:p12.5x");
  sum.operands = {&a, &b};
  // With only two operands Run returns -1.
  EXPECT_EQ(sum.Run(), -1);
}

// ---------------------------------------------------------------- compile paths

class ExpressionTest : public CompileTest {
 protected:
  // Compiles "prelude" followed by "x = expr;", runs the assignments and
  // returns x.
  std::string Eval(const std::string& prelude, const std::string& statement) {
    // The prelude and the statement go on separate lines. A nonzero initRet means compilation
    // failed, and the collected messages are printed.
    auto s = Compile(prelude + "\n" + statement + "\n");
    EXPECT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
    if (s->initRet != 0) return "compile error";
    // The assignments must run before x holds a value. ResolveName returns null when x was never
    // defined.
    RunAssignments(*s);
    TagVar* x = s->ResolveName("x");
    return x ? Show(*x) : "missing";
  }
};

TEST_F(ExpressionTest, ValuesOfTheThreePaths) {
  const std::string vars =
      "a = 1;\nb = 0;\nc = 1;\nd = 3;\nk = 2;\ns = \"abc\";\ny = 4;\nm = 0;\nm[1] = 5;\nn = 0;\nn[2] = 8;\nm[3] = n;";
  // The rows fix precedence: && and || share one level and group left to right, '&' binds looser
  // than '==', and a second '=' compares. In a + d + y + "z" the integer left side makes '+'
  // numeric, so "z" adds nothing and the result is 8.
  struct {
    const char* statement;
    const char* expected;
  } cases[] = {
      {"x = 1 + 2 * 3;", "i:7"},
      {"x = (1 + 2) * 3;", "i:9"},
      {"x = 7 / 2;", "i:3"},
      {"x = 7.0 / 2;", "f:3.5"},
      {"x = -7 % 3;", "i:-1"},
      {"x = a && b || c;", "i:1"},  // (a && b) || c
      {"x = a || c && b;", "i:0"},  // (a || c) && b
      {"x = a & d == d;", "i:1"},   // a & (d == d)
      {"x = a = c;", "i:1"},        // x = (a == c)
      {"x = y * -3;", "i:-12"},
      {"x = 5 - -3;", "i:8"},
      {"x = s[0];", "n"},
      {"x = m[3][2];", "i:8"},
      {"x = m[k - 1] + 1;", "i:6"},
      {"x = \"ab\" * 3;", "s:ababab"},
      {"x = a + d + y + \"z\";", "i:8"},  // TagMulPlus: ((1 + 3) + 4) + "z" -> 8
      {"x = \"z\" + a + d + y;", "s:z134"},
      {"x = a + d + y;", "i:8"},
      {"x = !a;", "i:0"},
      {"x = ~b;", "i:-1"},
      {"x = -y;", "i:-4"},
      {"x = (y);", "i:4"},
      {"x = a + b);", "i:1"},  // the ')' left over is not used
      {"x = d", "i:3"},        // a simple right side may omit its ';'
      {"x = \"a\" + d", "s:a3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    // Each row is compiled on its own with the full prelude, so no row sees another's x.
    EXPECT_EQ(Eval(vars, c.statement), c.expected);
  }
}

TEST_F(ExpressionTest, ShapesOfTheCompiledOperations) {
  // Operations 0 and 1 are the assignments of a and b. Four '+' operands compile to a TagMulPlus,
  // three to a TagExpre of two steps, and two to a single TagCalculate.
  auto s = Compile("a = 1;\nb = 2;\nx = a + b + a + b;\nx = a + b + a;\nx = a + b;\nx = a * b + 1;\n");
  ASSERT_EQ(s->initRet, 0);
  const auto& ops = s->opers;
  ASSERT_EQ(ops.size(), 6u);
  EXPECT_NE(dynamic_cast<TagMulPlus*>(ops.get(2)), nullptr);
  auto* three = dynamic_cast<TagExpre*>(ops.get(3));
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->calcs.size(), 2u);
  EXPECT_NE(dynamic_cast<TagCalculate*>(ops.get(4)), nullptr);
  auto* mixed = dynamic_cast<TagExpre*>(ops.get(5));
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->Run(), 2);  // the result the interpreter stores in _retVal
}

TEST_F(ExpressionTest, TemporariesAndTheirCounter) {
  auto s = Compile("a = 1;\nb = 2;\nc = 3;\n");
  ASSERT_EQ(s->initRet, 0);
  // The complex path names its temporaries "__m" plus this counter, so presetting 7 makes the name
  // predictable.
  s->tempCounter = 7;
  const size_t varsBefore = s->vars.size();
  std::vector<CalcStep> calcs;
  std::string error, warning;
  TagComplexExpre("a + b * c;", *s, "x", nullptr, calcs, error, warning);
  ASSERT_EQ(error, "");
  ASSERT_EQ(calcs.size(), 2u);
  // The counter advances by two, one per step, yet only __m7 is created: the last step writes
  // straight into x.
  EXPECT_EQ(s->tempCounter, 9);
  EXPECT_EQ(calcs[0].target->name, "__m7");
  EXPECT_EQ(calcs[0].op, '*');
  EXPECT_EQ(calcs[1].target->name, "x");
  EXPECT_EQ(calcs[1].right->name, "__m7");
  EXPECT_EQ(s->FindVar("__m8"), -1);
  // The two new variables are the temporary __m7 and the target x, which the prelude did not
  // define.
  EXPECT_EQ(s->vars.size(), varsBefore + 2);  // __m7 and x
}

TEST_F(ExpressionTest, ReadingAMissingElementCreatesNothing) {
  // The four operations are two assignments to m, a read of m["k"], and m >> 1. Reading the
  // missing element must leave m with its single entry 1. The '>>' then removes that entry,
  // leaving 0.
  auto s = Compile("m = 0;\nm[1] = 2;\nx = m[\"k\"] + 1;\nm = m >> 1;\n");
  ASSERT_EQ(s->initRet, 0);
  auto& ops = s->opers;
  for (size_t i = 0; i < 3; ++i) ops.get(i)->Run();
  TagVar* m = s->ResolveName("m");
  EXPECT_EQ(EntryCount(m->mapHandle), 1);
  ops.get(3)->Run();
  EXPECT_EQ(EntryCount(m->mapHandle), 0);
}

TEST_F(ExpressionTest, ComplexPathMessages) {
  auto s = Compile("a = 1;\nb = 2;\nf = 0;\n");
  ASSERT_EQ(s->initRet, 0);
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"f(a) + 1", "复杂表达式内暂不支持函数调用 "},
      {"\"a\" \"b\"", "语法错误, 缺少操作符:\"a\" \"b\""},
      {"a b", "语法错误, 缺少操作符:a b"},
      {"a\"b\"", "语法错误, 缺少操作符!"},
      {"\"b\"a", "语法错误, 缺少操作符!"},
      {"1e5 + a", "语法错误, 缺少操作符!"},
      {"", "语法错误, 表达式为空！"},
      {" ; a", "语法错误, 表达式为空！"},
      {"(a + b", "(没有匹配的括号 "},
      {"a[b", "[没有匹配的括号 "},
      {")a", ")没有匹配的括号 "},
      {"]a", "]没有匹配的括号 "},
      {"a + zz", "表达式中的变量没有预先赋值:zz"},
      {"+a", "表达式中的变量没有预先赋值:+a"},
      {"!!a", "操作符错误: 出现多个操作符"},
      {"a +", "语法错误"},
      {"*", "没有可操作的变量."},
      {"a + 'x'", "不支持的操作符"},
      {"a + \"abc", "语法错误: 字符串没有结束"},
  };
  // Each text is compiled against a, b and f. The GBK error is converted before comparing, and
  // trailing spaces and quoted offending text must match exactly. "+a" is reported as an
  // unassigned variable because the '+' stays in the name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<CalcStep> calcs;
    std::string error, warning;
    TagComplexExpre(c.text, *s, "x", nullptr, calcs, error, warning);
    EXPECT_EQ(Utf8FromGbk(error), c.error);
  }
  // Bytes above 128 outside strings; inside strings they are fine.
  std::vector<CalcStep> calcs;
  std::string error, warning;
  TagComplexExpre(GbkFromUtf8("a + 中"), *s, "x", nullptr, calcs, error, warning);
  EXPECT_EQ(Utf8FromGbk(error), "非法字符");
  // The error is cleared before each later call, so each check sees only that call's text.
  error.clear();
  TagComplexExpre(GbkFromUtf8("a + \"中\""), *s, "x", nullptr, calcs, error, warning);
  EXPECT_EQ(error, "");
  // A single '=' compares, with a warning.
  error.clear();
  // A single '=' is accepted as a comparison, and the only effect is a warning.
  TagComplexExpre("a = b", *s, "x", nullptr, calcs, error, warning);
  EXPECT_EQ(error, "");
  EXPECT_EQ(Utf8FromGbk(warning), "'='比较将来可能不再支持, 在表达式中最好使用'=='表示等于比较");
}

TEST_F(ExpressionTest, DeepNestingIsRefusedNotOverflowed) {
  auto s = Compile("a = 1;\n");
  // 100000 unclosed brackets must end in the plain syntax error, not the unmatched-bracket
  // message, and must not exhaust the stack.
  std::string text(100000, '(');
  text += "a";
  std::vector<CalcStep> calcs;
  std::string error, warning;
  TagComplexExpre(text, *s, "x", nullptr, calcs, error, warning);
  EXPECT_EQ(Utf8FromGbk(error), "语法错误");
}

TEST_F(ExpressionTest, LiteralsArePooled) {
  auto s = Compile("x = 5;\ny = 5;\nz = \"a\" + 5;\nw = 1;\n");
  ASSERT_EQ(s->initRet, 0);
  auto* x = static_cast<TagCalculate*>(s->opers.get(0));
  auto* y = static_cast<TagCalculate*>(s->opers.get(1));
  // Both uses of the literal 5 share one constant variable, which is unnamed and marked constant.
  EXPECT_EQ(x->left, y->left);
  EXPECT_TRUE(x->left->isConst);
  EXPECT_EQ(x->left->name, "");
  // The literal 1 reuses the read-only system variable true (integer 1).
  auto* w = static_cast<TagCalculate*>(s->opers.get(3));
  // The literal 1 becomes the existing variable named "true", not a new pooled constant.
  EXPECT_EQ(w->left->name, "true");
}

}  // namespace
}  // namespace hv
