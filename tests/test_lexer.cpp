// Source reader: statement lines, comments, literals, names, argument
// splitting, brace and include checks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "script/lexer.h"
#include "tests/fuzz/lexer_exercise.h"

namespace hv {
namespace {

// One diagnostic as reported, with its line, kind, message and the detail text.
struct Msg {
  int line;
  DiagKind kind;
  std::string text;
  std::string detail;
};

// Keeps every report in the order it arrived, so tests can check both count and content.
class CollectingDiag : public DiagSink {
 public:
  void Report(int line, DiagKind kind, std::string_view text, std::string_view detail) override {
    messages.push_back({line, kind, std::string(text), std::string(detail)});
  }
  std::vector<Msg> messages;
};

// Reads the whole text through LineReader and pairs each line's number with its text.
std::vector<std::pair<int, std::string>> ReadAll(std::string_view text) {
  std::vector<std::pair<int, std::string>> out;
  LineReader r(text);
  SourceLine l;
  while (r.Next(l)) out.emplace_back(l.lineNo, std::string(l.text));
  return out;
}

using Lines = std::vector<std::pair<int, std::string>>;

// ---- statement lines ----

TEST(LineReader, LineEndsAndNumbers) {
  // CR, LF and CR LF each end one line, while LF followed by CR is two; a final line end adds no
  // empty line, and an embedded NUL byte stays in the text.
  struct Case {
    std::string text;
    Lines expected;
  } cases[] = {
      {"", {}},
      {"a", {{1, "a"}}},
      {"a\n", {{1, "a"}}},
      {"a\nb", {{1, "a"}, {2, "b"}}},
      {"a\r\nb\rc\nd", {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}},
      {"\n\r\n\r", {{1, ""}, {2, ""}, {3, ""}}},
      {"a\n\nb", {{1, "a"}, {2, ""}, {3, "b"}}},
      {"a\n\rb", {{1, "a"}, {2, ""}, {3, "b"}}},  // LF CR is two line ends
      {std::string("a\0b\nc", 5), {{1, std::string("a\0b", 3)}, {2, "c"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.text), c.expected) << c.text;
}

// Lines are cut at 1024 bytes: a 1500-byte line becomes lines of 1024 and 476 bytes, and 3072
// bytes without line ends become three lines, each cut numbered as a line of its own.
TEST(LineReader, LongLinesAreCutAt1024) {
  const std::string a(1024, 'a'), b(476, 'b');
  EXPECT_EQ(ReadAll(a + b + "\nx"), (Lines{{1, a}, {2, b}, {3, "x"}}));
  // A line of exactly 1024 bytes keeps its line end.
  EXPECT_EQ(ReadAll(a + "\r\nx"), (Lines{{1, a}, {2, "x"}}));
  EXPECT_EQ(ReadAll(a + a + a), (Lines{{1, a}, {2, a}, {3, a}}));
}

// A backslash at the end, even followed by blanks, joins the next physical line; the backslash and
// line end are dropped and the next line's leading blanks stay.
TEST(LineReader, Continuation) {
  struct Case {
    std::string text;
    Lines expected;
  } cases[] = {
      // Numbered by the last physical line.
      {"x = a + \\\n  b + \\ \t\n  c;\ny", {{3, "x = a +   b +   c;"}, {4, "y"}}},
      {"a\\\r\nb", {{2, "ab"}}},
      // A one-byte line is no continuation.
      {"\\\nb", {{1, "\\"}, {2, "b"}}},
      // The text ends after the '\'.
      {"a\\", {{1, "a"}}},
      {"a\\\n", {{1, "a"}}},
      // The joined text continues again when it ends with '\'.
      {"a\\\n\\\\\nb", {{3, "a\\b"}}},
      {"ab\\\n\nc", {{2, "ab"}, {3, "c"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.text), c.expected) << c.text;
}

TEST(LineReader, ContinuationStaysWithin1024Bytes) {
  const std::string head(1000, 'h');
  const std::string next(100, 'n');
  // 24 bytes of the next line fit; its remaining 76 are a line of their own.
  EXPECT_EQ(ReadAll(head + "\\\n" + next + "\nz"),
            (Lines{{2, head + std::string(24, 'n')}, {3, std::string(76, 'n')}, {4, "z"}}));
  // A full buffer ending in '\' takes one byte of the next line.
  const std::string full(1023, 'f');
  // 1023 bytes plus one taken byte fill the 1024 limit, so "y" is a line of its own.
  EXPECT_EQ(ReadAll(full + "\\\nxy"), (Lines{{2, full + "x"}, {3, "y"}}));
}

// Text made only of backslashes and line ends must still end reading: every line fits kMaxLineLen
// and the line count stays under 10000, with the assertion stopping an endless read.
TEST(LineReader, OnlyBackslashesTerminate) {
  std::string text;
  // Builds 300 lines of 0 to 6 backslashes alternating LF and CR LF endings, then a run of 5000
  // backslashes.
  for (int i = 0; i < 300; ++i) text += std::string(size_t(i % 7), '\\') + (i % 2 ? "\n" : "\r\n");
  text += std::string(5000, '\\');
  LineReader r(text);
  SourceLine l;
  int n = 0;
  while (r.Next(l)) {
    EXPECT_LE(l.text.size(), kMaxLineLen);
    ASSERT_LT(++n, 10000);
  }
}

// ---- comments ----

struct CommentCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<const char*> code;  // per line; nullptr: no statement
  int unmatched;                  // "*/" reports
  std::vector<int> openAtEnd;     // comment stack after the last line
};

TEST(Comments, Cases) {
  const CommentCase cases[] = {
      {"line comment", {"x = 1; // c"}, {"x = 1;"}, 0, {}},
      {"only comment", {"  // c /* d"}, {nullptr}, 0, {}},
      {"blank", {"", " \t "}, {nullptr, nullptr}, 0, {}},
      {"closed block before code", {"/* a */ /* b */ x = 1;  "}, {"x = 1;"}, 0, {}},
      {"markers in strings", {"x = \"//a/*b*/\"; // c"}, {"x = \"//a/*b*/\";"}, 0, {}},
      {"escaped quote in string", {"x = \"a\\\"//b\"; //c"}, {"x = \"a\\\"//b\";"}, 0, {}},
      {"block opened after code", {"x = 1; /* open", "y = 2;", "*/ z = 3;"}, {"x = 1;", nullptr, "z = 3;"}, 0, {}},
      {"nested", {"/* a", "/* b", "*/ still", "*/ y = 2; // c"}, {nullptr, nullptr, nullptr, "y = 2;"}, 0, {}},
      {"nested on one line", {"/* a /* b */ c */ x"}, {"x"}, 0, {}},
      {"unmatched before code", {"*/ x = 1;"}, {nullptr}, 1, {}},
      {"unmatched in code", {"x = 1; */"}, {"x = 1; */"}, 1, {}},
      {"text after closed comment is ignored", {"x = 1; /* a */ y = 2;"}, {"x = 1;"}, 0, {}},
      {"reopened after code", {"x = 1; /* a */ /* b", "c */"}, {"x = 1;", nullptr}, 0, {}},
      {"unclosed", {"a", "/* b", "/* c", "d"}, {"a", nullptr, nullptr, nullptr}, 0, {2, 3}},
      {"open string ends code at line end", {"x = \"abc // d"}, {"x = \"abc // d"}, 0, {}},
  };
  for (const auto& c : cases) {
    CollectingDiag diag;
    std::vector<int> stack;
    ASSERT_EQ(c.lines.size(), c.code.size()) << c.name;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // The stack is carried from line to line, as the compiler does for a whole file; a line with
      // no statement gives no value.
      const auto got = StripComments(c.lines[i], int(i) + 1, stack, diag);
      if (c.code[i] == nullptr) {
        EXPECT_FALSE(got.has_value()) << c.name << " line " << i + 1 << ": " << *got;
      } else {
        ASSERT_TRUE(got.has_value()) << c.name << " line " << i + 1;
        EXPECT_EQ(*got, c.code[i]) << c.name;
      }
    }
    EXPECT_EQ(int(diag.messages.size()), c.unmatched) << c.name;
    for (const auto& m : diag.messages) {
      EXPECT_EQ(m.kind, DiagKind::kUncounted);
      EXPECT_EQ(m.text, lexmsg::UnmatchedCommentEnd());
    }
    EXPECT_EQ(stack, c.openAtEnd) << c.name;
  }
}

TEST(Comments, UnmatchedEndReportsLineAndStatement) {
  CollectingDiag diag;
  std::vector<int> stack;
  // The report carries the given line number and the whole line as detail, leading blanks
  // included.
  StripComments("  */ x", 7, stack, diag);
  ASSERT_EQ(diag.messages.size(), 1u);
  EXPECT_EQ(diag.messages[0].line, 7);
  EXPECT_EQ(diag.messages[0].detail, "  */ x");
  EXPECT_EQ(diag.messages[0].text, GbkFromUtf8("找不到匹配的起始注释/*"));
}

// ---- literals and names ----

TEST(Literals, StringDecoding) {
  // consumed counts both quotes, for example "\"abc\" + x" gives 5. \", \\, \n, \r and \t are
  // decoded, any other backslash is kept as it is; an unclosed literal gives 0.
  struct Case {
    std::string text;
    size_t consumed;
    std::string value;
  } cases[] = {
      {"\"abc\" + x", 5, "abc"},
      {"\"\"", 2, ""},
      {R"("a\"b")", 6, "a\"b"},
      {R"("a\\")", 5, "a\\"},
      {R"("\n\r\t")", 8, "\n\r\t"},
      {R"("C:\dir\x")", 10, "C:\\dir\\x"},
      {R"("abc)", 0, ""},
      {R"("abc\")", 0, ""},
      {"\"a\\", 0, ""},
      {"x", 0, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(DecodeStringLiteral(c.text, out), c.consumed) << c.text;
    if (c.consumed) {
      EXPECT_EQ(out, c.value) << c.text;
    }
    // StringLiteralEnd from position 0 gives the same end as the decoder, or npos for an unclosed
    // literal.
    EXPECT_EQ(StringLiteralEnd(c.text, 0), c.consumed ? c.consumed : std::string_view::npos) << c.text;
  }
}

TEST(Literals, NumberClassification) {
  // An optional leading '-' then digits; any dot makes a float, even "1.2.3", yet "-.5" is no
  // number while ".5" is. Exponents, hex and trailing letters are invalid, while text whose first
  // byte is no digit, dot or '-' is not a number at all.
  struct Case {
    const char* text;
    NumberKind kind;
  } cases[] = {
      {"0", NumberKind::kInteger},    {"123", NumberKind::kInteger},   {"-5", NumberKind::kInteger},
      {"1.5", NumberKind::kFloat},    {".5", NumberKind::kFloat},      {"-0.25", NumberKind::kFloat},
      {"1.2.3", NumberKind::kFloat},  {"1e5", NumberKind::kInvalid},   {"0x10", NumberKind::kInvalid},
      {"12a", NumberKind::kInvalid},  {"-1-2", NumberKind::kInvalid},  {"-", NumberKind::kNotNumber},
      {"-x", NumberKind::kNotNumber}, {"-.5", NumberKind::kNotNumber}, {"abc", NumberKind::kNotNumber},
      {"", NumberKind::kNotNumber},   {"_1", NumberKind::kNotNumber},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyNumber(c.text), c.kind) << c.text;
}

TEST(Literals, Names) {
  // Letters, digits, '_', '.' and high bytes are allowed; a leading digit, quotes, punctuation,
  // brackets and braces are not.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"x", true},     {"_lineNo", true}, {"a1", true},    {"\xC3\xFB\xD7\xD6", true},
      {"a.b", true},   {"", false},       {"1a", false},   {"\"a", false},
      {"a\"b", false}, {"a'b", false},    {"a!", false},   {"f(", false},
      {"a)", false},   {"a;", false},     {"m[1]", false}, {"{", false},
      {"}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidName(c.text), c.valid) << c.text;
}

// ---- argument splitting ----

struct SplitCase {
  std::string text;
  char sep;
  char term;
  int result;
  std::vector<std::string> args;
};

// Joins n copies of item with commas and no blanks, for example Join(3, "a") gives "a,a,a".
std::string Join(int n, const char* item) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + item;
  return s;
}

// SplitArgs returns the argument count or a negative kSplit code. Leading '=' and blanks before
// the first argument are skipped, later arguments keep their blanks, and a trailing empty argument
// before the terminator is dropped. Nested parentheses are kept together at the end, yet commas
// inside them still split. At most 40 arguments are allowed.
TEST(SplitArgs, Cases) {
  const std::vector<std::string> forty(40, "a");
  const SplitCase cases[] = {
      // Calls.
      {"\"a.wav\");", ',', ')', 1, {"\"a.wav\""}},
      {"\"a.wav\"", ',', ')', 1, {"\"a.wav\""}},  // missing ')' is no error
      {")", ',', ')', 0, {}},
      {"", ',', ')', 0, {}},
      {"  )", ',', ')', 0, {}},
      {"a, )", ',', ')', 1, {"a"}},
      {"a,,b)", ',', ')', kSplitEmptyArg, {}},
      {" ,b)", ',', ')', kSplitEmptyArg, {}},
      {"=,b)", ',', ')', kSplitEmptyArg, {}},
      {"\"a,b\")", ',', ')', 1, {"\"a,b\""}},
      {"\"a\\\",b\", c)", ',', ')', 2, {"\"a\\\",b\"", " c"}},
      {"\"a\\\\\", c)", ',', ')', 2, {"\"a\\\\\"", " c"}},
      {"x + (y));", ',', ')', 1, {"x + (y)"}},
      {"a, (b, c))", ',', ')', 3, {"a", "(b", " c)"}},
      {" a ,  b ) ", ',', ')', 2, {"a ", "  b "}},
      {"a ) ; ", ',', ')', 1, {"a "}},
      {"a;", ',', ')', 1, {"a;"}},  // no ')': left as it is
      {"a ;)x", ',', ')', 1, {"a ;)x"}},
      {"= =a,\t==b)", ',', ')', 2, {"a", "\t==b"}},
      {"\"abc)", ',', ')', kSplitOpenString, {}},
      {"\"abc\\\")", ',', ')', kSplitOpenString, {}},
      {"a, {b)", ',', ')', kSplitBrace, {}},
      {"a, \"{\")", ',', ')', 2, {"a", " \"{\""}},
      {Join(40, "a") + ")", ',', ')', 40, forty},
      {Join(40, "a") + ", )", ',', ')', 40, forty},
      {Join(41, "a") + ")", ',', ')', kSplitTooMany, {}},
      {Join(41, "a") + ",", ',', ')', kSplitTooMany, {}},
      // Control statements: separator ';', no terminator.
      {"x > 1)", ';', '\0', 1, {"x > 1"}},
      {"i=0; i<3; i++)", ';', '\0', 3, {"i=0", "i<3", " i++"}},
      {"a; ; b)", ';', '\0', kSplitEmptyArg, {}},
      {"\"abc", ';', '\0', kSplitOpenString, {}},
      // for-in: blanks.
      {"x in m", ' ', '\0', 3, {"x", "in", "m"}},
      {" x \t in   m ", ' ', '\0', 3, {"x", "in", "m"}},
      // Right sides: terminator ';'.
      {"a + b * c;", ';', ';', 1, {"a + b * c"}},
      {"a + b * c; junk", ';', ';', 1, {"a + b * c"}},
      {"a; b;", ';', ';', 2, {"a", "b"}},
      {"a; }", ';', ';', 1, {"a"}},  // behind the last ';' is not looked at
      {"; a;", ';', ';', kSplitEmptyArg, {}},
      {"a + b", ';', ';', kSplitNoTerminator, {}},
      {"\"x;y\" + z;", ';', ';', 1, {"\"x;y\" + z"}},
      {"\"abc;", ';', ';', kSplitNoTerminator, {}},  // wins over the open string
      {"{a;", ';', ';', kSplitBrace, {}},
      // Sum chains: separator '+', terminator ';'.
      {"\"a\" + b +  c; d + {", '+', ';', 3, {"\"a\" ", "b ", "  c"}},
      {"\"a+b\" + c;", '+', ';', 2, {"\"a+b\" ", " c"}},
      {"a + ;", '+', ';', 1, {"a "}},
      {"a ++ b;", '+', ';', kSplitEmptyArg, {}},
      {"a + b", '+', ';', kSplitNoTerminator, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> args;
    const int r = SplitArgs(c.text, c.sep, c.term, args);
    EXPECT_EQ(r, c.result) << "'" << c.text << "' sep '" << c.sep << "'";
    // Arguments are compared only for a successful split.
    if (r >= 0) {
      EXPECT_EQ(std::vector<std::string>(args.begin(), args.end()), c.args) << "'" << c.text << "'";
    }
  }
}

TEST(SplitArgs, MessagesAndCountCheck) {
  // Each split error code has its own message text.
  EXPECT_EQ(SplitErrorText(kSplitEmptyArg), GbkFromUtf8("参数不可以为空"));
  EXPECT_EQ(SplitErrorText(kSplitNoTerminator), GbkFromUtf8("缺少结束的分号"));
  EXPECT_EQ(SplitErrorText(kSplitOpenString), GbkFromUtf8("语法错误: 字符串没有结束"));
  EXPECT_EQ(SplitErrorText(kSplitTooMany), GbkFromUtf8("语法错误: 太多的参数"));
  EXPECT_EQ(SplitErrorText(kSplitBrace), GbkFromUtf8("语法错误: '{'或'}'必需单独一行"));
  // ArgCountError gives no message when both counts are equal, one message when the first is
  // larger and another when it is smaller.
  EXPECT_EQ(ArgCountError(2, 2), nullptr);
  ASSERT_NE(ArgCountError(3, 2), nullptr);
  EXPECT_EQ(*ArgCountError(3, 2), GbkFromUtf8("操作参数太多"));
  ASSERT_NE(ArgCountError(0, 1), nullptr);
  EXPECT_EQ(*ArgCountError(0, 1), GbkFromUtf8("操作参数不够"));
}

// ---- braces and includes ----

TEST(StatementChecks, BraceAlone) {
  // A brace followed only by blanks, and "else {", count as alone; any other code after the brace
  // gives false and one uncounted report at the given line.
  struct Case {
    const char* code;
    bool alone;
    const std::string* message;
  } cases[] = {
      {"{", true, nullptr},
      {"} \t", true, nullptr},
      {"else {", true, nullptr},
      {"{ x = 1;", false, &lexmsg::OpenBraceNotAlone()},
      {"} else {", false, &lexmsg::CloseBraceNotAlone()},
  };
  for (const auto& c : cases) {
    CollectingDiag diag;
    const KeywordMatch m = TheKeywords().FindStatementKeyword(c.code);
    ASSERT_TRUE(m) << c.code;
    // Takes the code, the length the keyword consumed, the line number and the raw line for the
    // report.
    EXPECT_EQ(CheckBraceAlone(c.code, m.consumed, 5, c.code, diag), c.alone) << c.code;
    if (c.message) {
      ASSERT_EQ(diag.messages.size(), 1u) << c.code;
      EXPECT_EQ(diag.messages[0].text, *c.message);
      EXPECT_EQ(diag.messages[0].kind, DiagKind::kUncounted);
      EXPECT_EQ(diag.messages[0].line, 5);
    } else {
      EXPECT_TRUE(diag.messages.empty()) << c.code;
    }
  }
  EXPECT_EQ(lexmsg::OpenBraceNotAlone(), GbkFromUtf8("语法错误: '{'必需单独一行"));
}

TEST(StatementChecks, IncludeFileName) {
  // The name may open with '"' or '<' and close with either '"' or '>', mixed or not; text after
  // the close is ignored and an empty name is accepted. No opening mark or no closing mark gives
  // no name.
  struct Case {
    const char* rest;
    const char* name;  // nullptr: no valid name
  } cases[] = {
      {" \"a.txt\"", "a.txt"}, {"\t<dir\\a.txt>", "dir\\a.txt"},
      {" \"a.txt>", "a.txt"},  {" <a.txt\" x", "a.txt"},
      {" \"\"", ""},           {" a.txt", nullptr},
      {" \"a.txt", nullptr},   {"", nullptr},
      {"   ", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = ParseIncludeName(c.rest);
    if (c.name == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.rest;
    } else {
      ASSERT_TRUE(got.has_value()) << c.rest;
      EXPECT_EQ(*got, c.name);
    }
  }
  EXPECT_EQ(lexmsg::IncludeNoFileName(), GbkFromUtf8("语法错：得不到有效的文件名"));
}

// ---- the pieces together, as the compiler drives them ----

TEST(SourceReader, ScriptToStatementKeywords) {
  // Walks a script line by line as the compiler does: the opening block comment yields nothing,
  // the continued Play call is numbered by its second line with its blanks kept, and "} else {"
  // draws the one report.
  const std::string script =
      "/* header\r\n"
      "   comment */\r\n"
      "#include \"lib.txt\"\r\n"
      "if (x > 1)  // test\r\n"
      "{\r\n"
      "  Play(\"a.wav\", \\\r\n"
      "       1);\r\n"
      "} else {\r\n"
      "  y = 2;\r\n"
      "}\r\n";
  struct Seen {
    int line;
    int keyword;
    std::string code;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  CollectingDiag diag;
  std::vector<int> stack;
  LineReader reader(script);
  SourceLine l;
  while (reader.Next(l)) {
    const auto code = StripComments(l.text, l.lineNo, stack, diag);
    if (!code) continue;
    const KeywordMatch m = TheKeywords().FindStatementKeyword(*code);
    // Only the two brace keywords are checked for standing alone.
    if (m && (m.entry->index == kw::BraceOpen || m.entry->index == kw::BraceClose)) {
      CheckBraceAlone(*code, m.consumed, l.lineNo, l.text, diag);
    }
    // Statements without a keyword are recorded with -1.
    seen.push_back({l.lineNo, m ? m.entry->index : -1, std::string(*code)});
  }
  const std::vector<Seen> expected = {
      {3, kw::Include, "#include \"lib.txt\""},
      {4, kw::If, "if (x > 1)"},
      {5, kw::BraceOpen, "{"},
      {7, kw::Play, "Play(\"a.wav\",        1);"},
      {8, kw::BraceClose, "} else {"},
      {9, -1, "y = 2;"},
      {10, kw::BraceClose, "}"},
  };
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(diag.messages.size(), 1u);
  EXPECT_EQ(diag.messages[0].line, 8);
  EXPECT_EQ(diag.messages[0].text, lexmsg::CloseBraceNotAlone());
  EXPECT_TRUE(stack.empty());
}

// Random texts built from the bytes that matter to the reader; every piece is
// driven as the compiler drives it and checked for what must hold on any input
// (the fuzz target does the same without a fixed seed).
TEST(SourceReader, SurvivesRandomInput) {
  static const std::string_view pieces[] = {
      "\\",   "\"",       "\r",    "\n",       "\r\n",  "\\\n", "/*", "*/", "//", "(",  ")",
      ";",    ",",        "{",     "}",        "<",     ">",    "=",  "+",  " ",  "\t", "if",
      "else", "#include", "const", "function", "Play(", "for(", "x",  "1",  ".",  "-",  std::string_view("\0", 1),
      "\xB0", "\x01",
  };
  // A fixed seed makes any failing round reproducible.
  std::mt19937 rng(20240601);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = int(rng() % 200);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    // Every 50th round adds 1000 to 2099 bytes of backslashes or 'a's, so the 1024-byte cut and
    // long continuations are exercised.
    if (round % 50 == 0) text += std::string(1000 + rng() % 1100, char(rng() % 2 ? '\\' : 'a'));
    fuzz::ExerciseLexer(text);
  }
}

}  // namespace
}  // namespace hv
