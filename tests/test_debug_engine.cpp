// The debugger engine with a script running on a thread of its own: stepping
// by statements, over and out of script function calls, a breakpoint met
// while stepping over, questions answered on the line's thread while it
// runs, while it is paused and after its run; closing a session lets the
// line run on; who may be debugged; where statements come from; a line that
// runs child scripts (RunHvs) and statements given at run time (RunLine).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/debug_engine.h"
#include "host/debug_source.h"
#include "script/function_call.h"
#include "script/protect.h"
#include "script_run_support.h"

namespace hv::testing {
namespace {

constexpr char kNested[] =
    "function inner(v)\n"  // 1
    "{\n"                  // 2
    "  w = v * 2;\n"       // 3
    "  return(w);\n"       // 4
    "}\n"                  // 5
    "function outer(a)\n"  // 6
    "{\n"                  // 7
    "  b = a + 1;\n"       // 8
    "  c = inner(b);\n"    // 9
    "  return(c);\n"       // 10
    "}\n"                  // 11
    "x = 1;\n"             // 12
    "y = outer(x);\n"      // 13
    "z = y + 1;\n"         // 14
    "return(z);\n";        // 15

template <class F>
bool Eventually(F&& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class DebugEngineTest : public ::testing::Test {
 protected:
  DebugEngineTest() { InstallDebugger(&engine); }
  ~DebugEngineTest() override {
    if (session) session->Close();
    if (thread.joinable()) thread.join();
    InstallDebugger(nullptr);
  }
  void Compile(const std::string& text, const std::string& file = "s.hvs") {
    WriteFile(file, text);
    ASSERT_EQ(runner.Compile(file), 0) << ReadFile("errmsg0.txt");
    // The runner owns the script; the session only looks at it.
    script = std::shared_ptr<TagTelBasic>(std::shared_ptr<void>(), runner.script());
  }
  void OpenSession() {
    std::string error;
    session = engine.Open(0, script, &error);
    ASSERT_TRUE(session) << error;
  }
  void Start() {
    thread = std::thread([this] { result = runner.Run(); });
  }
  int Join() {
    thread.join();
    return result;
  }
  // Waits for the next stop and says where it is, as the views see it:
  // "function:source line" ("_main_" for the line's main flow, the file for
  // a child script's).
  std::string NextStop() {
    if (!Eventually([&] { return session->Pauses() != seen && session->Held(); })) return "no stop";
    seen = session->Pauses();
    const DebugPlace p = session->Place();
    const std::shared_ptr<const DebugProgram> program = session->Program();
    const DebugBody* body = program ? program->Find(p.body) : nullptr;
    if (!body || !body->At(p.index)) return "unknown place";
    const std::string name = body->function ? body->name : program->child ? program->fileName : "_main_";
    return name + ":" + std::to_string(body->At(p.index)->line);
  }
  // A variable's value, read on the line's thread ("" for a body that has
  // ended).
  std::string Value(const TagTelBasic& body, const std::string& name) {
    auto text = std::make_shared<std::string>();
    std::shared_ptr<DebugJob> job = session->Ask([text, at = &body, name](TagTelBasic& line) {
      TagTelBasic* b = LiveBody(line, at);
      if (!b) return;
      VarInfo info;
      LookupVariable(*b, name, info);
      *text = info.value;
    });
    return job->Wait(10000) ? *text : "no answer";
  }
  int Op(const TagTelBasic& body, std::string_view text) {
    for (const auto& op : body.opers) {
      if (op && op->text.view().substr(0, text.size()) == text) return op->index;
    }
    ADD_FAILURE() << "no operation " << text;
    return -1;
  }

  WorkDir dir;
  DebugEngine engine{4};
  ScriptRunner runner{0};
  std::shared_ptr<TagTelBasic> script;
  std::shared_ptr<DebugSession> session;
  std::thread thread;
  int result = 0;
  uint32_t seen = 0;
};

TEST_F(DebugEngineTest, StepsByStatementOverAndOutOfCalls) {
  ASSERT_NO_FATAL_FAILURE(Compile(kNested));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  TagTelBasic& inner = *script->FindFunction("inner");
  session->SetBreakpoint({script.get(), Op(*script, "x = 1")}, true);
  Start();
  EXPECT_EQ(NextStop(), "_main_:12");
  EXPECT_EQ(Value(*script, "x"), "0");  // paused before the statement
  session->StepOver();
  EXPECT_EQ(NextStop(), "_main_:13");
  EXPECT_EQ(Value(*script, "x"), "1");
  session->StepStatement();  // into outer(), past its brace
  EXPECT_EQ(NextStop(), "outer:8");
  EXPECT_EQ(session->HeldDepth(), 1);
  session->StepStatement();
  EXPECT_EQ(NextStop(), "outer:9");
  session->StepStatement();
  EXPECT_EQ(NextStop(), "inner:3");
  EXPECT_EQ(session->HeldDepth(), 2);
  EXPECT_EQ(session->CurrentFunction(), &inner);
  EXPECT_EQ(Value(inner, "v"), "2");
  session->StepOut();  // back in outer, after the call
  EXPECT_EQ(NextStop(), "outer:10");
  EXPECT_EQ(Value(*script->FindFunction("outer"), "c"), "4");
  session->StepOver();  // outer returns: the main flow's next statement
  EXPECT_EQ(NextStop(), "_main_:14");
  EXPECT_FALSE(session->StepOut());  // nothing to step out of in the main flow
  // Step runs exactly one operation, braces included.
  session->Step();
  EXPECT_EQ(NextStop(), "_main_:15");
  session->Continue();
  EXPECT_EQ(Join(), 5);
  EXPECT_TRUE(session->RunEnded());
  // After the run the values are read where they are asked.
  EXPECT_EQ(Value(*script, "z"), "5");
}

TEST_F(DebugEngineTest, ABreakpointInsideAStepOverStopsThere) {
  ASSERT_NO_FATAL_FAILURE(Compile(kNested));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  TagTelBasic& inner = *script->FindFunction("inner");
  session->SetBreakpoint({script.get(), Op(*script, "y = outer")}, true);
  session->SetBreakpoint({&inner, Op(inner, "return(w)")}, true);
  Start();
  EXPECT_EQ(NextStop(), "_main_:13");
  session->StepOver();
  EXPECT_EQ(NextStop(), "inner:4");
  // The step over ended at the breakpoint: continuing runs to the end.
  session->Continue();
  EXPECT_EQ(Join(), 5);
}

TEST_F(DebugEngineTest, QuestionsAreAnsweredWhileTheLineRuns) {
  ASSERT_NO_FATAL_FAILURE(Compile("n = 0;\nwhile (1)\n{\n  n = n + 1;\n}\nOnSysQuit();\nreturn(n);\n"));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  Start();
  ASSERT_TRUE(Eventually([&] { return session->TakeMoved(); }));
  const int first = std::stoi(Value(*script, "n"));
  EXPECT_TRUE(Eventually([&] { return std::stoi(Value(*script, "n")) > first; }));
  std::shared_ptr<DebugJob> refresh = session->RefreshSnapshot();
  ASSERT_TRUE(refresh->Wait(10000));
  std::shared_ptr<const DebugSnapshot> snap = session->Snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->mainVars[0].name, "Name");
  EXPECT_FALSE(snap->function);
  // Paused, then released by closing the session: no breakpoint is left.
  session->SetBreakpoint({script.get(), Op(*script, "n = n + 1")}, true);
  EXPECT_EQ(NextStop(), "_main_:4");
  EXPECT_TRUE(engine.HasPage(0));
  session->Close("done");
  EXPECT_FALSE(session->IsOpen());
  EXPECT_EQ(session->ClosedWhy(), "done");
  EXPECT_FALSE(script->HasBreakpoint(Op(*script, "n = n + 1")));
  EXPECT_FALSE(engine.HasPage(0));
  const uint32_t pauses = session->Pauses();
  const std::string before = Value(*script, "n");  // a closed session is not answered
  EXPECT_EQ(before, "no answer");
  script->RequestStop();
  EXPECT_GT(Join(), 0);
  EXPECT_EQ(session->Pauses(), pauses);
  EXPECT_EQ(script->debugged.load(), 0);
}

TEST_F(DebugEngineTest, WhoMayBeDebugged) {
  std::string error;
  EXPECT_FALSE(engine.Open(9, nullptr, &error));
  EXPECT_EQ(error, "no such line");
  EXPECT_FALSE(engine.Open(0, nullptr, &error));
  EXPECT_EQ(error, "the line has no script");
  WriteFile("bad.hvs", "if (\n");
  ASSERT_NE(runner.Compile("bad.hvs"), 0);
  EXPECT_FALSE(engine.Open(0, std::shared_ptr<TagTelBasic>(std::shared_ptr<void>(), runner.script()), &error));
  EXPECT_EQ(error, "its script did not compile");
  WriteFile("locked.hvs", ProtectScript("x = 1;\n", 77));
  ASSERT_EQ(runner.Compile("locked.hvs"), 0);
  EXPECT_FALSE(engine.Open(0, std::shared_ptr<TagTelBasic>(std::shared_ptr<void>(), runner.script()), &error));
  EXPECT_EQ(error, "its script is protected");
  ASSERT_NO_FATAL_FAILURE(Compile(kNested));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  EXPECT_FALSE(engine.Open(0, script, &error));
  EXPECT_EQ(error, "the line is being debugged already");
  engine.CloseAll("reload");
  EXPECT_FALSE(session->IsOpen());
  EXPECT_EQ(session->ClosedWhy(), "reload");
  EXPECT_TRUE(engine.Open(0, script, &error));
}

TEST_F(DebugEngineTest, StatementsKnowTheirFilesAndLines) {
  std::filesystem::create_directories("lib");
  WriteFile("lib/common.inc",
            "const GREETING = \"hi\";\n"
            "function Greet(n)\n"
            "{\n"
            "  t = GREETING + n;\n"
            "  return(t);\n"
            "}\n"
            "shared = 1;\n");
  ASSERT_NO_FATAL_FAILURE(Compile("a = 1;\n#include \"lib/common.inc\"\n\nb = Greet(a);\n", "main.hvs"));
  TagTelBasic& greet = *script->FindFunction("Greet");
  const std::shared_ptr<const DebugProgram> p = DebugProgram::Of(*script);
  EXPECT_EQ(MatchInclude(*p, "common.inc"), "lib/common.inc");
  EXPECT_EQ(MatchInclude(*p, "./lib/common.inc"), "lib/common.inc");
  EXPECT_EQ(MatchInclude(*p, "other.inc"), "");
  // Main-flow statements of the included file and of the file after it.
  const DebugPlace shared{script.get(), Op(*script, "shared = 1")};
  const DebugPlace call{script.get(), Op(*script, "b = Greet")};
  EXPECT_EQ(SourceOf(*p, shared).file, "lib/common.inc");
  EXPECT_EQ(SourceOf(*p, shared).line, 7);
  EXPECT_EQ(SourceOf(*p, call).file, "main.hvs");
  EXPECT_EQ(SourceOf(*p, call).line, 4);
  EXPECT_EQ(p->At(call)->text, "b = Greet(a);");
  // A line with no statement names the next one that has one.
  EXPECT_EQ(StatementAtLine(*p, "main.hvs", 3), call);
  EXPECT_EQ(StatementAtLine(*p, "lib/common.inc", 2), (DebugPlace{&greet, Op(greet, "t = GREETING")}));
  EXPECT_FALSE(StatementAtLine(*p, "main.hvs", 9).Known());
  EXPECT_EQ(FirstStatementOf(*p, "Greet"), (DebugPlace{&greet, Op(greet, "t = GREETING")}));
  EXPECT_FALSE(FirstStatementOf(*p, "Nobody").Known());
  EXPECT_EQ(p->BodyName(&greet), "Greet()");
  EXPECT_EQ(p->BodyName(script.get()), "the main flow");
  const std::vector<std::string> lines = SourceLines("lib/common.inc");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "  t = GREETING + n;");
}

// A child script of RunHvs: the line runs it as a subroutine, and the views
// show its program while it runs.
constexpr char kParent[] =
    "x = 1;\n"                      // 1
    "r = RunHvs(\"child.hvs\");\n"  // 2
    "y = r + x;\n"                  // 3
    "return(y);\n";                 // 4
constexpr char kChild[] =
    "function twice(v)\n"  // 1
    "{\n"                  // 2
    "  t = v * 2;\n"       // 3
    "  return(t);\n"       // 4
    "}\n"                  // 5
    "c = 20;\n"            // 6
    "d = twice(c);\n"      // 7
    "return(d);\n";        // 8

TEST_F(DebugEngineTest, StepsIntoAChildScriptAndOutAgain) {
  WriteFile("child.hvs", kChild);
  ASSERT_NO_FATAL_FAILURE(Compile(kParent));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  const std::shared_ptr<const DebugProgram> line = session->LineProgram();
  EXPECT_TRUE(session->SetBreakpoint({script.get(), Op(*script, "r = RunHvs")}, true));
  Start();
  EXPECT_EQ(NextStop(), "_main_:2");
  EXPECT_EQ(session->Program(), line);

  // Into the child: its program, its position, its variables.
  session->StepStatement();
  EXPECT_EQ(NextStop(), "child.hvs:6");
  const std::shared_ptr<const DebugProgram> child = session->Program();
  ASSERT_TRUE(child && child->child);
  EXPECT_EQ(child->fileName, "child.hvs");
  EXPECT_EQ(child->main.At(session->Place().index)->text, "c = 20;");
  EXPECT_EQ(session->HeldDepth(), kChildScriptDepth);
  const TagTelBasic* childMain = child->main.body;
  ASSERT_TRUE(session->RefreshSnapshot()->Wait(10000));
  EXPECT_EQ(session->Snapshot()->instance, childMain);
  EXPECT_EQ(Value(*childMain, "c"), "0");
  EXPECT_EQ(Value(*script, "x"), "1");  // the caller stays readable
  // Breakpoints belong to the line's own script.
  EXPECT_FALSE(session->SetBreakpoint(session->Place(), true));
  EXPECT_FALSE(session->HasBreakpoint(session->Place()));

  session->StepStatement();
  EXPECT_EQ(NextStop(), "child.hvs:7");
  session->StepStatement();  // into the child's function
  EXPECT_EQ(NextStop(), "twice:3");
  const TagTelBasic* twice = child->FindFunction("twice")->body;
  EXPECT_EQ(session->CurrentFunction(), twice);
  EXPECT_EQ(session->HeldDepth(), kChildScriptDepth + 1);
  EXPECT_EQ(Value(*twice, "v"), "20");
  session->StepOut();
  EXPECT_EQ(NextStop(), "child.hvs:8");
  EXPECT_EQ(Value(*childMain, "d"), "40");
  // Out of the child: the line's own program again, after the RunHvs.
  ASSERT_TRUE(session->StepOut());
  EXPECT_EQ(NextStop(), "_main_:3");
  EXPECT_EQ(session->Program(), line);
  EXPECT_EQ(Value(*script, "r"), "40");
  // The child has ended: a question about it finds nothing.
  EXPECT_EQ(Value(*childMain, "c"), "");
  EXPECT_EQ(Value(*twice, "v"), "");
  session->Continue();
  EXPECT_EQ(Join(), 41);
}

// A protected child script is neither shown nor held inside: a step runs it
// as one statement of its caller.
TEST_F(DebugEngineTest, AProtectedChildScriptRunsAsOneStatement) {
  WriteFile("child.hvs", ProtectScript(kChild, 0x4242));
  ASSERT_NO_FATAL_FAILURE(Compile(kParent));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  session->SetBreakpoint({script.get(), Op(*script, "r = RunHvs")}, true);
  Start();
  EXPECT_EQ(NextStop(), "_main_:2");
  session->StepStatement();
  EXPECT_EQ(NextStop(), "_main_:3");
  EXPECT_EQ(session->Program(), session->LineProgram());
  EXPECT_EQ(session->CurrentFunction(), nullptr);
  EXPECT_EQ(Value(*script, "r"), "40");
  session->Step();  // the same with one operation
  EXPECT_EQ(NextStop(), "_main_:4");
  session->Continue();
  EXPECT_EQ(Join(), 41);
}

// The views read the line's positions, programs and breakpoints and ask it
// questions while it runs child scripts and RunLine statements one after the
// other (ThreadSanitizer and AddressSanitizer watch this one).
TEST_F(DebugEngineTest, ViewsReadALineThatRunsChildScriptsAndRunLine) {
  // A child that runs a while, so that the views meet it running.
  WriteFile("child.hvs",
            "c = 0;\n"
            "while (c < 200)\n"
            "{\n"
            "  c = c + 1;\n"
            "}\n"
            "return(c);\n");
  ASSERT_NO_FATAL_FAILURE(
      Compile("n = 0;\n"
              "k = 0;\n"
              "while (n < 300)\n"
              "{\n"
              "  r = RunHvs(\"child.hvs\");\n"
              "  RunLine(\"k = n * 2;\");\n"
              "  n = n + 1;\n"
              "}\n"
              "return(n);\n"));
  ASSERT_NO_FATAL_FAILURE(OpenSession());
  const DebugPlace call{script.get(), Op(*script, "r = RunHvs")};
  session->SetBreakpoint(call, true);
  Start();
  EXPECT_EQ(NextStop(), "_main_:5");
  // Over the child script: the caller's next statement.
  session->StepOver();
  EXPECT_EQ(NextStop(), "_main_:6");
  session->SetBreakpoint(call, false);
  session->SetBreakpoint({script.get(), Op(*script, "return(n)")}, true);
  session->Continue();
  std::shared_ptr<DebugJob> refresh;
  int childrenSeen = 0;
  const TagTelBasic* lastChild = nullptr;
  while (session->Pauses() == seen) {  // until the stop at the end
    const DebugPlace p = session->Place();
    if (std::shared_ptr<const DebugProgram> program = session->Program()) {
      if (program->child && program->main.body != lastChild) {
        lastChild = program->main.body;
        ++childrenSeen;
      }
      if (const DebugStatement* st = program->At(p)) {
        EXPECT_GT(st->line, 0);
      }
    }
    EXPECT_FALSE(session->HasBreakpoint(call));
    if (!refresh || refresh->Done()) refresh = session->RefreshSnapshot();
    if (lastChild) Value(*lastChild, "c");  // a child that may have ended meanwhile
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(NextStop(), "_main_:9");
  EXPECT_GT(childrenSeen, 0);
  EXPECT_EQ(session->Program(), session->LineProgram());
  EXPECT_EQ(Value(*script, "k"), "598");
  session->Continue();
  EXPECT_EQ(Join(), 300);
}

}  // namespace
}  // namespace hv::testing
