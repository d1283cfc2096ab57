// The compiler: script instances, the operations and links it builds, script
// functions, constants, built-in calls and the registry, the compile log's
// side effects. The messages of malformed scripts are covered by the script
// files of tests/scripts/compile (test_compile_scripts.cpp).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "compile_test_util.h"
#include "host/register_builtins.h"
#include "script/builtin_registry.h"
#include "script/compile_options.h"
#include "script/control_opers.h"
#include "script/keywords.h"
#include "script/protect.h"

namespace hv {
namespace {

using testing::CompileTest;

// Fetches operation i of s as a T. A wrong kind records a non-fatal failure that names the index
// and still returns null, so the calling test goes on with a null pointer.
template <class T>
T* Op(TagTelBasic& s, int i) {
  auto* p = dynamic_cast<T*>(s.opers.get(size_t(i)));
  EXPECT_NE(p, nullptr) << "operation " << i;
  return p;
}

TagTelBasic* Fn(TagTelBasic& s, const std::string& name) { return s.FindFunction(name); }

// Everything used below comes from CompileTest: Compile, WriteScript, Log, the recorded messages,
// the captured ui_ and the shared line_.
class CompilerTest : public CompileTest {};

// ---------------------------------------------------------------- instances

TEST_F(CompilerTest, SystemVariablesOfAnInstance) {
  // The compile options are shared by every instance, so linesCount is 12 only while the first
  // instance is built. It goes back to 0 straight away, before any assertion can leave the test
  // early.
  TheCompileOptions().linesCount = 12;
  // Line type 1, which _lineType reads back below.
  FixedScriptLine trunk(1);
  WriteScript("main.hvs", "x = _lineNo;\n");
  TagTelBasic s("./dir\\main.hvs", 5, &trunk);
  TheCompileOptions().linesCount = 0;
  EXPECT_EQ(s.initRet, -2);  // "./dir\main.hvs" does not exist here
  // With a real dir/ in place the forward-slash path opens, and 5 becomes the instance's _lineNo.
  std::filesystem::create_directory("dir");
  WriteScript("dir/main.hvs", "x = _lineNo;\n");
  TagTelBasic ok("dir/main.hvs", 5, &trunk);
  ASSERT_EQ(ok.initRet, 0);
  // The first ten variables of every instance are these names in this order, so the loop checks
  // them index by index.
  const char* names[] = {"_tempVal", "_retVal", "_lineNo", "_lineType", "_linesCount",
                         "_hvsFile", "_hvsDir", "true",    "false",     "NULL"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ok.vars.get(size_t(i))->name, names[i]);
  EXPECT_EQ(ok.ResolveName("_lineNo")->ival, 5);
  EXPECT_EQ(ok.ResolveName("_lineType")->ival, 1);
  // "dir/main.hvs" splits into the file part "main.hvs" and the directory "dir/", which keeps its
  // trailing slash.
  EXPECT_EQ(std::string(ok.ResolveName("_hvsFile")->Bytes()), "main.hvs");
  EXPECT_EQ(std::string(ok.ResolveName("_hvsDir")->Bytes()), "dir/");
  // "_main_" is also the key a function uses to count calls from the main flow (see callers
  // below).
  EXPECT_EQ(ok.name, "_main_");
  EXPECT_EQ(ok.fileName, "dir/main.hvs");
  // A script with no #include still has exactly one entry in includes.
  ASSERT_EQ(ok.includes.size(), 1u);
}

TEST_F(CompilerTest, ALineThatDidNotOpenIsRefused) {
  WriteScript("errmsg3.txt", "old log");
  WriteScript("t.hvs", "x = 1;\n");
  // A line built with -1 as its second argument is refused before anything is compiled.
  FixedScriptLine broken(0, -1);
  TagTelBasic s("t.hvs", 3, &broken);
  EXPECT_EQ(s.initRet, -2);
  EXPECT_TRUE(s.opers.empty());
  EXPECT_FALSE(std::filesystem::exists("errmsg3.txt"));  // the old log is gone anyway
  // A null line is refused in the same way.
  TagTelBasic none("t.hvs", 3, nullptr);
  EXPECT_EQ(none.initRet, -2);
}

TEST_F(CompilerTest, FailedCompileShowsABoxAndOpensTheLog) {
  // The second argument is the line number, so the log goes to errmsg4.txt and the box names that
  // file.
  auto s = Compile("x = y;\n", 4);
  EXPECT_EQ(s->initRet, -2);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  // The box text is the title and the message joined by '|', with '\r' breaking the message. The
  // compile time reads 0.000 here.
  EXPECT_EQ(ui_.boxes[0], "出错了|总错误数: 1; 总警告数: 0; 编译时间: 0.000秒,\r编译结束, 请参看错误日志errmsg4.txt");
  ASSERT_EQ(ui_.opened.size(), 1u);
  EXPECT_EQ(ui_.opened[0], "errmsg4.txt");
  // Each error gives one "[Error]file(line): message, source" line, then comes a blank line and
  // the summary with the counts.
  EXPECT_EQ(Log(4),
            "[Error]t.hvs(1): 表达式中的变量没有预先赋值, x = y;\n"
            "\nt.hvs: 总错误数: 1; 总警告数: 0; 编译时间: 0.000秒, 编译结束\n");

  // A child script shows no box.
  ui_.boxes.clear();
  ui_.opened.clear();
  // A child compiled from the same failing file fails the same way, but it neither shows a box nor
  // opens the log.
  TagTelBasic::InstanceOptions child;
  child.isChild = true;
  child.parentScript = s.get();
  TagTelBasic c("t.hvs", 4, &line_, child);
  EXPECT_EQ(c.initRet, -2);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_TRUE(ui_.opened.empty());
}

TEST_F(CompilerTest, MissingFileShowsItsOwnBox) {
  // A file that cannot be opened gives two boxes. The first names the file after the line number,
  // which is padded to four characters ("   0").
  TagTelBasic s("nothing.hvs", 0, &line_);
  EXPECT_EQ(s.initRet, -2);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0], "出错了|   0: nothing.hvs,\r打不开文件错误");
  EXPECT_EQ(Log(0),
            "[Error]nothing.hvs(0): 打不开文件错误, nothing.hvs\n"
            "\nnothing.hvs: 总错误数: 1; 总警告数: 0; 编译时间: 0.000秒, 编译结束\n");
}

TEST_F(CompilerTest, ChildSharesTheParentsEnvironment) {
  auto parent = Compile("a = 5;\nm = 0;\nm[1] = 2;\n_retVal = 0;\n");
  ASSERT_EQ(parent->initRet, 0);
  // The assignments must run first, so a holds 5 and m holds a map before the child resolves them.
  RunAssignments(*parent);
  // The flag is read when the child is constructed, so setting it after the parent compiled is
  // enough.
  parent->shareEnvironment = 1;
  WriteScript("child.hvs", "b = a + 1;\n");
  TagTelBasic::InstanceOptions o;
  o.isChild = true;
  o.parentScript = parent.get();
  TagTelBasic child("child.hvs", 0, &line_, o);
  ASSERT_EQ(child.initRet, 0);
  EXPECT_EQ(child.ResolveName("a")->ival, 5);
  TagVar* m = child.ResolveName("m");
  ASSERT_EQ(m->kind, kVarMap);
  // The child sees the parent's map handle itself, not a separate map.
  EXPECT_EQ(m->mapHandle, parent->ResolveName("m")->mapHandle);
  EXPECT_EQ(child.ResolveName("_hvsFile")->str, "child.hvs");  // read-only: keeps its own value
  // Without sharing the child sees nothing of the parent.
  parent->shareEnvironment = 0;
  // Without sharing, a is unassigned inside child.hvs, so "b = a + 1" is a compile error.
  TagTelBasic alone("child.hvs", 0, &line_, o);
  EXPECT_EQ(alone.initRet, -2);
}

TEST_F(CompilerTest, DisplayTextFollowsTheSetting) {
  // displaySentence is 0 only for this one compile. With 0, ordinary operations keep an empty
  // text.
  TheCompileOptions().displaySentence = 0;
  auto s = Compile("x = 1;  // one\nif (x)\n{\n}\n");
  TheCompileOptions().displaySentence = 1;
  ASSERT_EQ(s->initRet, 0);
  EXPECT_EQ(s->opers.get(0)->text.view(), "");
  EXPECT_EQ(s->opers.get(1)->text.view(), "if (x)");  // control statements keep it for the end checks
  // With the setting on, the whole source line is kept, comment included, and lines count from 1.
  auto t = Compile("x = 1;  // one\n");
  EXPECT_EQ(t->opers.get(0)->text.view(), "x = 1;  // one");
  EXPECT_EQ(t->opers.get(0)->line, 1);
}

TEST_F(CompilerTest, ProtectedScriptsMarkTheInstance) {
  {
    // The scope closes the stream, so p.hvs is complete on disk before the compiler reads it.
    std::ofstream out("p.hvs", std::ios::binary);
    out << ProtectScript("x = 1;\ny = x + 1;\n", 0x12345678);
  }
  TagTelBasic s("p.hvs", 0, &line_);
  ASSERT_EQ(s.initRet, 0);
  EXPECT_EQ(s.isProtected, 1);
  // Both protected statements compile, one operation each.
  EXPECT_EQ(s.opers.size(), 2u);
  WriteScript("plain.hvs", "#include \"p.hvs\"\nz = y;\n");
  // Including a protected file marks the including instance as protected as well.
  TagTelBasic includer("plain.hvs", 0, &line_);
  ASSERT_EQ(includer.initRet, 0);
  EXPECT_EQ(includer.isProtected, 1);  // protected text anywhere keeps the debugger out
}

// Lines compile on their own threads at the same time.
TEST_F(CompilerTest, LinesCompileConcurrently) {
  WriteScript("c.hvs",
              "m = 0;\nfunction f(a)\n{\n  m[a] = a * 2;\n  return(m[a]);\n}\n"
              "for (i = 0; i < 10; i++)\n  x = f(i);\nPlay(\"a\" + x);\ny = zz;\n");
  // Four instances compile the same file at once, each on its own line and so with its own log.
  constexpr int kLines = 4;
  std::vector<std::unique_ptr<TagTelBasic>> scripts(kLines);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLines; ++i) {
    // Each thread writes only its own slot, and the vector is sized before any thread starts, so
    // the slots never move.
    threads.emplace_back([&, i] { scripts[size_t(i)] = std::make_unique<TagTelBasic>("c.hvs", i, &line_); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(scripts[size_t(i)]->initRet, -2);
    // Four operations: "m = 0", the for, "x = f(i)" and Play. The function body lives in the
    // function's own list, and the failing "y = zz" makes none.
    EXPECT_EQ(scripts[size_t(i)]->opers.size(), 4u);
    EXPECT_EQ(Log(i).substr(0, 30), "[Error]c.hvs(10): 表达式中");
  }
}

// ---------------------------------------------------------------- control flow

TEST_F(CompilerTest, IfChainWithBlocks) {
  // Every source line, braces included, becomes one operation, so the indices in the line comments
  // are operation indices.
  auto s = Compile(
      "x = 1;\n"            // 0
      "if (x == 1)\n"       // 1
      "{\n"                 // 2
      "  y = 1;\n"          // 3
      "}\n"                 // 4
      "else if (x == 2)\n"  // 5
      "{\n"                 // 6
      "  y = 2;\n"          // 7
      "}\n"                 // 8
      "else\n"              // 9
      "{\n"                 // 10
      "  y = 3;\n"          // 11
      "}\n"                 // 12
      "z = 0;\n");          // 13
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  auto* head = Op<TagIf>(*s, 1);
  auto* elseIf = Op<TagIf>(*s, 5);
  // The head of the chain has kind 'i' and each else-if has kind 'E'. Each else-if points back to
  // its head, and the head lists its else-ifs in order.
  EXPECT_EQ(head->kind, 'i');
  EXPECT_EQ(elseIf->kind, 'E');
  EXPECT_EQ(head->thenStart, s->opers.get(2));
  ASSERT_EQ(head->elseIfs.size(), 1u);
  EXPECT_EQ(head->elseIfs[0], elseIf);
  EXPECT_EQ(elseIf->head, head);
  EXPECT_EQ(elseIf->thenStart, s->opers.get(6));
  // elseStart skips the 'else' operation (9) and lands on its '{' (10).
  EXPECT_EQ(head->elseStart, s->opers.get(10));
  // Every branch leaves the chain at the statement after it, operation 13.
  EXPECT_EQ(head->next, s->opers.get(13));
  EXPECT_EQ(elseIf->next, s->opers.get(13));
  // The condition leaves its value in the instance's _tempVal.
  EXPECT_EQ(head->condition->result, &s->TempVal());
  // Braces point at each other, blocks at their if.
  EXPECT_EQ(s->opers.get(2)->partner, s->opers.get(4));
  EXPECT_EQ(s->opers.get(4)->partner, s->opers.get(2));
  // A closing brace belongs to the if whose branch it closes. The else braces belong to the head
  // (operation 12), not to the else-if.
  EXPECT_EQ(s->opers.get(4)->owner, head);
  EXPECT_EQ(s->opers.get(8)->owner, elseIf);
  EXPECT_EQ(s->opers.get(12)->owner, head);
  EXPECT_EQ(s->opers.get(3)->owner, head);
  // A block's '{' and its statements are one level deeper, and the closing '}' is back at the
  // outer level.
  EXPECT_EQ(s->opers.get(3)->depth, 1);
  EXPECT_EQ(s->opers.get(2)->depth, 1);
  EXPECT_EQ(s->opers.get(4)->depth, 0);
  // The last statement of a block goes on to its '}', which leads out of the chain.
  EXPECT_EQ(s->opers.get(3)->next, s->opers.get(4));
}

TEST_F(CompilerTest, SingleStatementBodies) {
  auto s = Compile(
      "x = 1;\n"        // 0
      "if (x)\n"        // 1
      "  y = 1;\n"      // 2
      "else\n"          // 3
      "  y = 2;\n"      // 4
      "while (x)\n"     // 5
      "  x = x - 1;\n"  // 6
      "z = 0;\n");      // 7
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  auto* cond = Op<TagIf>(*s, 1);
  TagOper* thenBody = s->opers.get(2);
  TagOper* elseBody = s->opers.get(4);
  auto* loop = Op<TagForWhile>(*s, 5);
  TagOper* loopBody = s->opers.get(6);
  EXPECT_EQ(cond->thenStart, thenBody);
  EXPECT_EQ(cond->elseStart, elseBody);
  // A body without braces is its own partner and is flagged isOneStatementBody. Like a block it
  // belongs to the if, so the then body jumps past the else.
  for (TagOper* body : {thenBody, elseBody}) {
    EXPECT_TRUE(body->isOneStatementBody);
    EXPECT_EQ(body->partner, body);
    EXPECT_EQ(body->owner, cond);
    EXPECT_EQ(body->depth, 1);
    EXPECT_EQ(body->next, loop);  // the statement after the whole if
  }
  EXPECT_EQ(cond->next, loop);
  EXPECT_EQ(loop->bodyStart, loopBody);
  // The loop body goes back to the loop operation itself, which then leaves to operation 7.
  EXPECT_EQ(loopBody->next, loop);
  EXPECT_EQ(loopBody->owner, loop);
  EXPECT_EQ(loop->next, s->opers.get(7));
}

TEST_F(CompilerTest, BlocksThatEndTheTextHaveNoSuccessor) {
  auto s = Compile("x = 1;\nif (x)\n  y = 1;\nelse\n  y = 2;\n");
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  // When nothing follows the if, next is null, both for the if and for its then body.
  EXPECT_EQ(Op<TagIf>(*s, 1)->next, nullptr);
  EXPECT_EQ(s->opers.get(2)->next, nullptr);  // never the else
  auto t = Compile("x = 1;\nif (x)\n{\n}\n");
  ASSERT_EQ(t->initRet, 0);
  EXPECT_EQ(Op<TagIf>(*t, 1)->next, nullptr);
}

TEST_F(CompilerTest, BreakAndContinueFindTheirLoop) {
  auto s = Compile(
      "x = 3;\n"           // 0
      "while (x)\n"        // 1
      "{\n"                // 2
      "  if (x == 1)\n"    // 3
      "    break;\n"       // 4
      "  switch (x)\n"     // 5
      "  {\n"              // 6
      "    case (2)\n"     // 7
      "    {\n"            // 8
      "      continue;\n"  // 9
      "    }\n"            // 10
      "  }\n"              // 11
      "  x--;\n"           // 12
      "}\n");              // 13
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  auto* loop = Op<TagForWhile>(*s, 1);
  auto* brk = Op<TagBreak>(*s, 4);
  // break finds the nearest loop even from inside an if without braces.
  EXPECT_EQ(brk->partner, loop);
  EXPECT_TRUE(brk->isOneStatementBody);
  // continue inside a switch case still finds the while, not the switch.
  EXPECT_EQ(Op<TagContinue>(*s, 9)->partner, loop);
  EXPECT_EQ(Op<TagIf>(*s, 3)->next, s->opers.get(5));
  // The switch leaves to operation 12, "x--", after its closing brace at 11.
  EXPECT_EQ(Op<TagSwitch>(*s, 5)->next, s->opers.get(12));
  EXPECT_EQ(s->opers.get(13)->owner, loop);  // '}' of the body goes back to the loop
  EXPECT_EQ(loop->next, nullptr);
}

TEST_F(CompilerTest, ForLoops) {
  auto s = Compile(
      "m = 0;\n"
      "for (i = 0; i < 3; i++)\n"
      "{\n"
      "}\n"
      "for (k in m)\n"
      "  n = k;\n"
      "for (j = 10; j > 0; j = j - 2)\n"
      "  n = j;\n");
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  auto* f = Op<TagForWhile>(*s, 1);
  ASSERT_TRUE(f->init && f->step && f->condition);
  // A counted for is a TagForWhile of kind 'w'. Its init "i = 0" is stored as a target with op 0
  // and no right side, and its step "i++" as op '+' on i.
  EXPECT_EQ(f->kind, 'w');
  EXPECT_EQ(f->init->target, s->ResolveName("i"));
  EXPECT_EQ(f->init->op, 0);
  EXPECT_EQ(f->init->right, nullptr);
  EXPECT_EQ(f->step->op, '+');
  EXPECT_EQ(f->step->left, s->ResolveName("i"));
  // The for at 1 owns the braces at 2 and 3, so it leaves to 4.
  EXPECT_EQ(f->next, s->opers.get(4));
  // "for (k in m)" compiles to a TagForIn holding the loop variable and the collection.
  auto* in = Op<TagForIn>(*s, 4);
  EXPECT_EQ(in->variable, s->ResolveName("k"));
  EXPECT_EQ(in->collection, s->ResolveName("m"));
  EXPECT_EQ(in->bodyStart, s->opers.get(5));
  EXPECT_EQ(in->next, s->opers.get(6));
  auto* down = Op<TagForWhile>(*s, 6);
  // The step "j = j - 2" is stored with op '-'.
  EXPECT_EQ(down->step->op, '-');
}

TEST_F(CompilerTest, SwitchCasesShareTheirBlock) {
  auto s = Compile(
      "x = 1;\n"          // 0
      "switch (x)\n"      // 1
      "{\n"               // 2
      "  case (1)\n"      // 3
      "  case (\"1\")\n"  // 4
      "  {\n"             // 5
      "  }\n"             // 6
      "  default ()\n"    // 7
      "  {\n"             // 8
      "  }\n"             // 9
      "}\n"               // 10
      "y = 0;\n");        // 11
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  auto* sw = Op<TagSwitch>(*s, 1);
  // Two cases in a row share the block at operation 5. The integer 1 and the string "1" stay as
  // two separate entries.
  ASSERT_EQ(sw->cases.size(), 2u);
  EXPECT_EQ(sw->cases[0].second, s->opers.get(5));
  EXPECT_EQ(sw->cases[1].second, s->opers.get(5));
  EXPECT_EQ(sw->cases[0].first->ival, 1);
  EXPECT_EQ(sw->cases[1].first->kind, kVarString);
  // default points at its own '{' (8), and both inner closing braces belong to the switch.
  EXPECT_EQ(sw->defaultStart, s->opers.get(8));
  EXPECT_EQ(s->opers.get(6)->owner, sw);
  EXPECT_EQ(s->opers.get(9)->owner, sw);
  EXPECT_EQ(sw->next, s->opers.get(11));
}

TEST_F(CompilerTest, HandlersAndResultTargets) {
  auto s = Compile(
      "x = OutCall(\"123\");\n"          // 0
      "Substr(\"abc\", 0, 1, x);\n"      // 1
      "y = Substr(\"abc\", 0, 1, x);\n"  // 2
      "m = 0;\n"                         // 3
      "m[2] = Str(x, 1, 2, 3);\n"        // 4
      "Play(x + \".wav\");\n"            // 5
      "OnSysQuit();\n"                   // 6
      "return(0);\n"                     // 7
      "OnDisconn();\n"                   // 8
      "return(1);\n");                   // 9
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  // An assigned built-in call writes into the assigned variable. One with no assignment writes
  // into _retVal.
  EXPECT_EQ(s->opers.get(0)->resultTarget, s->ResolveName("x"));
  EXPECT_EQ(s->opers.get(0)->kind, 'g');
  EXPECT_EQ(s->opers.get(1)->resultTarget, &s->RetVal());
  EXPECT_EQ(s->opers.get(1)->kind, 'v');
  EXPECT_EQ(s->opers.get(2)->resultTarget, s->ResolveName("y"));
  // For "m[2] = ..." the call keeps both the map and the key 2.
  EXPECT_EQ(s->opers.get(4)->resultTarget, s->ResolveName("m"));
  ASSERT_NE(s->opers.get(4)->resultTargetKey, nullptr);
  EXPECT_EQ(s->opers.get(4)->resultTargetKey->ival, 2);
  ASSERT_EQ(s->opers.get(5)->preExprs.size(), 1u);  // the argument expression
  // The argument "x + \".wav\"" is worked out beforehand into a temporary whose name starts with
  // "__m".
  EXPECT_EQ(s->opers.get(5)->preExprs[0].result->name.substr(0, 3), "__m");
  // The handlers are stored by operation index: OnSysQuit is operation 6, OnDisconn is operation
  // 8.
  EXPECT_EQ(s->sysQuitIndex, 6);
  EXPECT_EQ(s->disconnIndex, 8);
  EXPECT_EQ(s->opers.get(7)->kind, 'r');
  // Placeholders compile and fail at run time.
  EXPECT_EQ(s->opers.get(0)->Run(), -1);
}

// ---------------------------------------------------------------- functions

TEST_F(CompilerTest, FunctionsParametersAndCalls) {
  auto s = Compile(
      "g = 1;\n"
      "function add(a, b)\n"
      "{\n"
      "  c = a + b + g;\n"
      "  return(c);\n"
      "}\n"
      "r = 0;\n"
      "add(r, 2);\n"
      "r = add(r, r + 1);\n");
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  TagTelBasic* f = Fn(*s, "add");
  ASSERT_NE(f, nullptr);
  // The parameter count and the exact header text are kept. The parent is the main instance, and
  // callers counts the two call sites in "_main_".
  EXPECT_EQ(f->paramCount, 2);
  EXPECT_EQ(f->headerText, "function add(a, b)");
  EXPECT_EQ(f->parent, s.get());
  EXPECT_EQ(f->callers.at("_main_"), 2);
  // c is a local of the function; a and b are its parameters; g is the main's.
  EXPECT_EQ(s->FindVar("c"), -1);
  EXPECT_GE(f->FindVar("c"), 0);
  auto* sum = dynamic_cast<TagExpre*>(f->opers.get(1));
  ASSERT_NE(sum, nullptr);
  // In c = a + b + g, the first step reads parameter a directly, and the second reads g from the
  // main instance.
  EXPECT_EQ(sum->calcs[0].left, &f->params[0]);
  EXPECT_EQ(sum->calcs[1].right, s->ResolveName("g"));
  EXPECT_EQ(f->opers.get(0)->kind, '{');
  EXPECT_EQ(f->opers.get(3)->kind, '}');
  TagVar* fv = s->ResolveName("add");
  ASSERT_EQ(fv->kind, kVarFunc);
  // A function's name is a constant variable of kind kVarFunc that the calls refer to.
  EXPECT_TRUE(fv->isConst);
  auto* call = Op<TagCall>(*s, 2);
  EXPECT_EQ(call->kind, 'R');
  EXPECT_EQ(call->function, fv);
  EXPECT_EQ(call->ArgCount(), 2);
  auto* call2 = Op<TagCall>(*s, 3);
  EXPECT_EQ(call2->resultTarget, s->ResolveName("r"));
  // The argument "r + 1" needs one pre-expression. The plain r needs none.
  EXPECT_EQ(call2->preExprs.size(), 1u);
  EXPECT_EQ(fv->ToText(), "function add");
}

TEST_F(CompilerTest, UncalledFunctionsAreRemovedPassByPass) {
  // Removal repeats until nothing changes. dead's call to itself does not keep it. Removing dead
  // leaves onlyByDead uncalled, and removing that leaves leaf uncalled.
  auto s = Compile(
      "function used()\n{\n}\n"
      "function leaf()\n{\n}\n"
      "function onlyByDead()\n{\n  leaf();\n}\n"
      "function dead()\n{\n  onlyByDead();\n  dead();\n}\n"
      "function asValue()\n{\n}\n"
      "used();\n"
      "v = asValue;\n");
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  std::set<std::string> left;
  for (auto& f : s->subList) left.insert(f->name);
  // asValue survives because "v = asValue" uses it as a value.
  EXPECT_EQ(left, (std::set<std::string>{"used", "asValue"}));
  EXPECT_EQ(s->warningCount, 3);
  EXPECT_EQ(messages.Of('W'), (std::vector<std::string>{"W 11: function dead(), 该函数从来没有被调用过, 已被优化",
                                                        "W 7: function onlyByDead(), 该函数从来没有被调用过, 已被优化",
                                                        "W 4: function leaf(), 该函数从来没有被调用过, 已被优化"}));
  // A removed function can no longer be reached through its variable.
  EXPECT_EQ(s->ResolveName("dead")->kind, kVarNull);
  EXPECT_EQ(s->ResolveName("used")->kind, kVarFunc);
}

TEST_F(CompilerTest, RunLineKeepsEveryFunction) {
  // f is never called directly. Because RunLine appears, optimiseFunctions is 0, so nothing is
  // removed and nothing is warned.
  auto s = Compile("function f()\n{\n}\nfunction g()\n{\n  RunLine(\"f();\");\n}\n");
  ASSERT_EQ(s->initRet, 0);
  EXPECT_EQ(s->subList.size(), 2u);
  EXPECT_EQ(s->optimiseFunctions, 0);
  EXPECT_EQ(s->warningCount, 0);
}

TEST_F(CompilerTest, LibraryFunctionsDeclaredByDllFunction) {
  // DllFunction declares a library name with its argument count, and -1 accepts any count.
  auto s = Compile(
      "h = 0;\n"
      "DllFunction(h, \"Sum\", 2);\n"
      "DllFunction(h, \"Any\", -1);\n"
      "x = Sum(1, 2);\n"
      "Any(1, 2, 3);\n"
      "Sum(1);\n");
  EXPECT_EQ(s->initRet, -2);
  EXPECT_EQ(messages.Of('E'), (std::vector<std::string>{"E 6: 操作参数不够, Sum(1);"}));
  // Five operations: "h = 0", the two declarations, "x = Sum(1, 2)" and "Any(1, 2, 3)".
  ASSERT_EQ(s->opers.size(), 5u);  // the failed call makes none
  EXPECT_EQ(s->opers.get(3)->kind, 'g');
  EXPECT_EQ(s->opers.get(3)->resultTarget, s->ResolveName("x"));
  EXPECT_EQ(s->opers.get(3)->Run(), -1);
}

// ---------------------------------------------------------------- constants

TEST_F(CompilerTest, Constants) {
  // A second const with the same name and the same value only warns. C takes B's value "x".
  auto s = Compile(
      "const A = 1;\n"
      "const A = 1;\n"  // same value: warning
      "const B = \"x\";\n"
      "const C = B;\n"
      "x = A + C;\n");
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  EXPECT_EQ(s->warningCount, 1);
  TagVar* a = s->ResolveName("A");
  EXPECT_TRUE(a->isConst);
  EXPECT_EQ(a->ival, 1);
  EXPECT_EQ(s->ResolveName("C")->str, "x");
  EXPECT_EQ(s->opers.size(), 1u);        // definitions make no operation
  // 3 + 8 = 11: the three constants here plus the read-only system variables.
  EXPECT_EQ(s->namedConstCount, 3 + 8);  // A, B, C and the read-only system variables
}

// ---------------------------------------------------------------- every keyword

TEST_F(CompilerTest, RegistryCoversEveryBuiltInOnce) {
  RegisterAllBuiltins();
  EXPECT_TRUE(TheBuiltins().Missing().empty());
  // Keyword ids below kFirstRegistryKeyword never reach the registry.
  for (int i = 0; i < kFirstRegistryKeyword; ++i) EXPECT_EQ(TheBuiltins().Find(i), nullptr) << i;
}

TEST_F(CompilerTest, EveryBuiltInCompilesWithItsArgumentCount) {
  const auto& table = KeywordTable();
  std::string script = "a = 0;\n";
  int expectedOps = 0;
  for (int i = kFirstRegistryKeyword; i < kKeywordCount; ++i) {
    const KeywordEntry& kw = table[size_t(i)];
    std::string call(kw.name);
    // The arguments follow the keyword name directly, so for argCount 3 the line is the name, then
    // "a, a, a);".
    for (int k = 0; k < kw.argCount; ++k) call += k ? ", a" : "a";
    script += call + ");\n";
    ++expectedOps;
  }
  auto s = Compile(script);
  ASSERT_EQ(s->initRet, 0) << ::testing::PrintToString(messages.all);
  ASSERT_EQ(int(s->opers.size()), 1 + expectedOps);
  for (int i = kFirstRegistryKeyword; i < kKeywordCount; ++i) {
    // Operation 0 is "a = 0", so keyword i is operation 1 + i - kFirstRegistryKeyword.
    const TagOper* op = s->opers.get(size_t(1 + i - kFirstRegistryKeyword));
    EXPECT_EQ(op->kind, table[size_t(i)].kindChar) << table[size_t(i)].name;
  }
}

TEST_F(CompilerTest, WrongArgumentCountsOfBuiltIns) {
  std::string script = "a = 0;\n";
  std::vector<std::string> expected;
  int line = 1;
  for (int i = kFirstRegistryKeyword; i < kKeywordCount; i += 7) {
    const KeywordEntry& kw = KeywordTable()[size_t(i)];
    std::string call(kw.name);
    for (int k = 0; k <= kw.argCount; ++k) call += k ? ", a" : "a";
    call += ");";
    script += call + "\n";
    expected.push_back("E " + std::to_string(++line) + ": 操作参数太多, " + call);
    if (kw.argCount > 0) {
      std::string fewer(kw.name);
      for (int k = 0; k < kw.argCount - 1; ++k) fewer += k ? ", a" : "a";
      fewer += ");";
      script += fewer + "\n";
      expected.push_back("E " + std::to_string(++line) + ": 操作参数不够, " + fewer);
    }
  }
  auto s = Compile(script);
  EXPECT_EQ(messages.Of('E'), expected);
}

// ---------------------------------------------------------------- checks after a first error

TEST_F(CompilerTest, LinkingChecksStopAfterAFirstErrorOnlyInTheMainFlow) {
  auto s = Compile(
      "x = y;\n"  // the first error
      "x = 1;\n"
      "if (x)\n"
      "while (x)\n"
      "{\n"
      "}\n"
      "function f()\n"
      "{\n"
      "  if (x)\n"
      "  while (x)\n"
      "  {\n"
      "  }\n"
      "}\n"
      "f();\n");
  EXPECT_EQ(messages.Of('E'),
            (std::vector<std::string>{"E 1: 表达式中的变量没有预先赋值, x = y;", "E 10: 前面缺少'{'语句, while (x)",
                                      "E 14: if语句没有结束 (行数:3), if (x)"}));
}

}  // namespace
}  // namespace hv
