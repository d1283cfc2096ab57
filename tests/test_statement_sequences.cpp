// Statements in the orders real scripts write them: every kind of block
// directly followed by every kind of statement, in the main flow, in a
// function body and one level down inside a loop (so that blocks close
// several levels at once); a stray else wherever an if chain has finished;
// and a few hundred random programs of nested control statements. Each
// program must compile without an error and print what the model of the
// control flow predicts (tests/program_gen.h).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compile_test_util.h"
#include "host/script_runner.h"
#include "program_gen.h"
#include "script_run_support.h"

namespace hv::testing {
namespace {

// Compiles and runs one program in the working directory; fails the test
// with the program's text when it does not compile or prints something else.
class ProgramRun {
 public:
  void Check(const Program& p, const std::string& what) {
    const std::string text = RenderProgram(p);
    const std::string file = "p" + std::to_string(count_++) + ".hvs";
    WriteFile(file, text);
    std::remove("_stdout0.txt");
    MessageRecorder messages;
    ScriptRunner runner(0);
    if (runner.Compile(file, &messages) != 0 || !messages.Of('E').empty()) {
      ADD_FAILURE() << what << ": does not compile\n"
                    << (messages.Of('E').empty() ? std::string() : messages.Of('E')[0]) << "\n"
                    << text;
      return;
    }
    runner.Run();
    const std::string expected = ExpectedOutput(p);
    const std::string got = ReadFile("_stdout0.txt");
    if (got != expected) {
      ADD_FAILURE() << what << ": printed\n  " << got << "\nexpected\n  " << expected << "\n" << text;
    }
  }

 private:
  int count_ = 0;
};

// ---------------------------------------------------------------- builders

StmtPtr Make(Stmt::Kind k) {
  auto s = std::make_unique<Stmt>();
  s->kind = k;
  return s;
}
StmtPtr PrintOf(const std::string& text) {
  auto s = Make(Stmt::kPrint);
  s->text = text;
  return s;
}
StmtPtr AssignOf(const std::string& var, int k) {
  auto s = Make(Stmt::kAssign);
  s->var = var;
  s->k = k;
  return s;
}
Block One(StmtPtr s) {
  Block b;
  b.push_back(std::move(s));
  return b;
}
// An if chain: conditions on `var` (equal to 0, 1, ...), one body per branch
// printing its name, the last without a condition when `hasElse`.
StmtPtr IfChain(const std::string& var, const std::string& tag, int branches, bool hasElse, bool single) {
  auto s = Make(Stmt::kIf);
  for (int i = 0; i < branches + (hasElse ? 1 : 0); ++i) {
    if (i < branches) s->conds.push_back(Cond{var, "==", i});
    s->bodies.push_back(One(PrintOf(tag + std::to_string(i) + " ")));
    s->single.push_back(single);
  }
  return s;
}
StmtPtr Loop(Stmt::Kind k, const std::string& counter, int n, Block body, bool single) {
  auto s = Make(k);
  s->var = counter;
  s->k = n;
  if (k == Stmt::kForIn) s->text = "ab";
  if (k == Stmt::kWhile) {
    auto inc = Make(Stmt::kIncrement);
    inc->var = counter;
    body.insert(body.begin(), std::move(inc));
  }
  s->bodies.push_back(std::move(body));
  s->single.push_back(single);
  return s;
}
StmtPtr SwitchOn(const std::string& var, const std::string& tag) {
  auto s = Make(Stmt::kSwitch);
  s->var = var;
  s->caseValues = {{0}, {1, 2}};
  s->bodies.push_back(One(PrintOf(tag + "c0 ")));
  s->bodies.push_back(One(PrintOf(tag + "c12 ")));
  s->bodies.push_back(One(PrintOf(tag + "d ")));
  s->single = {false, false, false};
  return s;
}

// A statement of a given shape; `v` is the variable tested, `tag` makes its
// prints distinct, `id` its loop counter.
using Shape = std::function<StmtPtr(const std::string& v, const std::string& tag, const std::string& counter)>;

struct NamedShape {
  const char* name;
  Shape make;
};

const std::vector<NamedShape>& Blocks() {
  static const std::vector<NamedShape> shapes = {
      {"if block", [](auto& v, auto& t, auto&) { return IfChain(v, t, 1, false, false); }},
      {"if single", [](auto& v, auto& t, auto&) { return IfChain(v, t, 1, false, true); }},
      {"if else-if blocks", [](auto& v, auto& t, auto&) { return IfChain(v, t, 2, false, false); }},
      {"if else-if singles", [](auto& v, auto& t, auto&) { return IfChain(v, t, 3, false, true); }},
      {"if else blocks", [](auto& v, auto& t, auto&) { return IfChain(v, t, 1, true, false); }},
      {"if else singles", [](auto& v, auto& t, auto&) { return IfChain(v, t, 1, true, true); }},
      {"if else-if else mixed",
       [](auto& v, auto& t, auto&) {
         StmtPtr s = IfChain(v, t, 2, true, false);
         s->single[1] = true;
         return s;
       }},
      {"if, else ending in an if block",
       [](auto& v, auto& t, auto&) {
         StmtPtr s = IfChain(v, t, 1, true, false);
         s->bodies[1].push_back(IfChain(v, t + "n", 2, false, false));
         return s;
       }},
      {"if, else ending in an if single",
       [](auto& v, auto& t, auto&) {
         StmtPtr s = IfChain(v, t, 1, true, false);
         s->bodies[1].push_back(IfChain(v, t + "n", 1, false, true));
         return s;
       }},
      {"if block ending in an if chain",
       [](auto& v, auto& t, auto&) {
         StmtPtr s = IfChain(v, t, 1, false, false);
         s->bodies[0].push_back(IfChain(v, t + "n", 2, true, false));
         return s;
       }},
      {"while block", [](auto&, auto& t, auto& c) { return Loop(Stmt::kWhile, c, 2, One(PrintOf(t + "w ")), false); }},
      {"while single", [](auto&, auto&, auto& c) { return Loop(Stmt::kWhile, c, 2, {}, true); }},
      {"for block", [](auto&, auto& t, auto& c) { return Loop(Stmt::kFor, c, 2, One(PrintOf(t + "f ")), false); }},
      {"for single", [](auto&, auto& t, auto& c) { return Loop(Stmt::kFor, c, 2, One(PrintOf(t + "f ")), true); }},
      {"for-in block",
       [](auto&, auto& t, auto& c) { return Loop(Stmt::kForIn, "s" + c, 0, One(PrintOf(t + "e ")), false); }},
      {"for-in single",
       [](auto&, auto& t, auto& c) { return Loop(Stmt::kForIn, "s" + c, 0, One(PrintOf(t + "e ")), true); }},
      {"loop ending in an if chain",
       [](auto& v, auto& t, auto& c) {
         return Loop(Stmt::kFor, c, 2, One(IfChain(v, t + "n", 1, true, true)), false);
       }},
      {"switch", [](auto& v, auto& t, auto&) { return SwitchOn(v, t); }},
  };
  return shapes;
}

const std::vector<NamedShape>& Followers() {
  static const std::vector<NamedShape> shapes = [] {
    std::vector<NamedShape> s = Blocks();
    s.push_back({"print", [](auto&, auto& t, auto&) { return PrintOf(t + "p "); }});
    s.push_back({"assignment", [](auto& v, auto&, auto&) { return AssignOf(v, 1); }});
    s.push_back({"call", [](auto& v, auto&, auto&) {
                   auto c = Make(Stmt::kCall);
                   c->text = "F0";
                   c->var = v;
                   c->arg = v;
                   return c;
                 }});
    return s;
  }();
  return shapes;
}

// Where the sequence stands: the main flow, a function body, or a block one
// level down (inside a loop of the main flow).
enum class Place { kMain, kFunction, kNested };

// Each block shape followed directly by every follower in turn, in one body:
// [B, F1, B, F2, ...]; a follower is followed by the next B, so every pair
// of shapes meets in both orders. The body ends with B, closing its blocks
// at the end of the text or together with the enclosing ones.
Program Sequence(const NamedShape& block, Place place, int first) {
  Program p;
  p.vars = {"v0"};
  p.firstValues = {first};
  Function f0;  // called by the "call" follower: adds one to its argument
  f0.name = "F0";
  f0.body.push_back(AssignOf("fl", 1));
  p.functions.push_back(std::move(f0));

  Block body;
  std::vector<std::string> counters;
  int n = 0;
  const std::string v = place == Place::kFunction ? "fl" : "v0";
  auto add = [&](const NamedShape& s) {
    const std::string id = std::to_string(n++);
    counters.push_back("c" + id);
    body.push_back(s.make(v, "b" + id, "c" + id));
  };
  for (const NamedShape& follower : Followers()) {
    add(block);
    if (place == Place::kFunction && std::string(follower.name) == "call") continue;  // F1 may call F0 only
    add(follower);
  }
  add(block);

  switch (place) {
    case Place::kMain:
      p.main = std::move(body);
      p.counters = counters;
      break;
    case Place::kNested:
      counters.push_back("outer");
      p.main.push_back(Loop(Stmt::kFor, "outer", 1, std::move(body), false));
      p.counters = counters;
      break;
    case Place::kFunction: {
      Function f1;
      f1.name = "F1";
      f1.counters = counters;
      f1.body = std::move(body);
      p.functions.push_back(std::move(f1));
      auto call = Make(Stmt::kCall);
      call->text = "F1";
      call->var = "v0";
      call->arg = "v0";
      p.main.push_back(std::move(call));
      break;
    }
  }
  return p;
}

TEST(StatementSequences, EveryBlockFollowedByEveryStatement) {
  WorkDir dir;
  ProgramRun run;
  const char* const places[] = {"main flow", "function body", "inside a loop"};
  for (const NamedShape& block : Blocks()) {
    for (Place place : {Place::kMain, Place::kFunction, Place::kNested}) {
      for (int first = 0; first < 3; ++first) {
        run.Check(Sequence(block, place, first), std::string(block.name) + " then each statement, " +
                                                     places[int(place)] + ", v0 = " + std::to_string(first));
      }
    }
  }
}

TEST(StatementSequences, RandomProgramsPrintWhatTheModelPredicts) {
  WorkDir dir;
  ProgramRun run;
  for (uint32_t seed = 1; seed <= 300; ++seed) run.Check(RandomProgram(seed), "seed " + std::to_string(seed));
}

// ---------------------------------------------------------------- stray else

class StrayElse : public CompileTest {};

TEST_F(StrayElse, AnElseWithoutItsIfIsAnError) {
  const std::string noIf = "找不到匹配的if语句";
  struct Case {
    const char* what;
    std::string body;  // statements; "else" stands where it is wrong, or nowhere
    int errorLine;     // 0: compiles
  };
  const Case cases[] = {
      {"if after if, no else", "if (x == 1)\n{\n}\nif (x == 2)\n{\n}\n", 0},
      {"else after a statement behind the if", "if (x == 1)\n{\n}\ny = 1;\nelse\n{\n}\n", 5},
      {"a second else", "if (x == 1)\n{\n}\nelse\n{\n}\nelse\n{\n}\n", 7},
      {"else after a finished single-statement if", "if (x == 1)\n  y = 1;\ny = 2;\nelse\n  y = 3;\n", 4},
      {"else after a loop", "while (x < 1)\n{\n  x++;\n}\nelse\n{\n}\n", 5},
      {"else after an else ending in an if",
       "if (x > 2)\n{\n}\nelse\n{\n  if (x > 3)\n  {\n  }\n}\ny = 1;\nelse\n{\n}\n", 11},
      {"else one level down from its if", "if (x == 1)\n{\n  y = 1;\n  else\n  {\n  }\n}\n", 4},
      {"else one level up from its if", "while (x < 1)\n{\n  x++;\n  if (x == 1)\n  {\n  }\n}\nelse\n{\n}\n", 8},
  };
  for (const Case& c : cases) {
    for (bool inFunction : {false, true}) {
      // Two lines stand before the body in the main flow, three in a function.
      const std::string text = inFunction
                                   ? "function F(x)\n{\ny = 0;\n" + c.body + "return(x);\n}\nz = F(1);\nreturn(0);\n"
                                   : "x = 0;\ny = 0;\n" + c.body + "return(0);\n";
      auto s = Compile(text);
      const std::vector<std::string> errors = messages.Of('E');
      const std::string where = std::string(c.what) + (inFunction ? " (function body)" : " (main flow)");
      if (c.errorLine == 0) {
        EXPECT_TRUE(errors.empty()) << where << ": " << errors.at(0);
        EXPECT_EQ(s->initRet, 0) << where;
        continue;
      }
      ASSERT_FALSE(errors.empty()) << where;
      const int line = c.errorLine + (inFunction ? 3 : 2);
      EXPECT_EQ(errors[0], "E " + std::to_string(line) + ": " + noIf + ", else") << where;
    }
  }
}

}  // namespace
}  // namespace hv::testing
