// The built-ins that work on the language itself, where a script file alone
// cannot show it: server page conversion text, what Eval and RunLine leave in
// the script (nothing but the variables a statement names), compile messages
// of RunLine, the line's settings and print target around a child script,
// the one nesting limit on a line thread's small stack, a forced stop and the
// debugger's pause reaching a child, and Assert.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "base/host_ui.h"
#include "base/runlog.h"
#include "base/text.h"
#include "lines/line_thread.h"
#include "lines/voice_settings.h"
#include "script/compile_options.h"
#include "script/run_hooks.h"
#include "script/run_text.h"
#include "script/server_page.h"
#include "script_run_support.h"

namespace hv::testing {
namespace {

// ---------------------------------------------------------------- server pages

const std::string kPrologue =
    "_RawHtml = 0;\nGetShareMem(_lineNo, \"_RawHtml\", _RawHtml);\n"
    "_GET = 0;\nGetShareMem(_lineNo, \"_GET\", _GET);\n"
    "_POST = 0;\nGetShareMem(_lineNo, \"_POST\", _POST);\n"
    "_COOKIE = 0;\nGetShareMem(_lineNo, \"_COOKIE\", _COOKIE);\n";

TEST(ServerPage, ConvertsTextAndCode) {
  struct Case {
    const char* page;
    const char* body;  // the script between the prologue and "return(0);\n"
    std::vector<std::string> chunks;
  } cases[] = {
      {"<p>no code</p>\n", "Print(_RawHtml[0]);\n", {"<p>no code</p>\n"}},
      {"a<%x = 1;\n%>b", "Print(_RawHtml[0]);\nx = 1;\nPrint(_RawHtml[1]);\n", {"a", "b"}},
      // no line break before %>: the code shares the next print line
      {"<%x = 1;%>b", "Print(_RawHtml[0]);\nx = 1;Print(_RawHtml[1]);\n", {"", "b"}},
      // a page that ends in code, and one that ends right after it
      {"a<%x = 1;\n", "Print(_RawHtml[0]);\nx = 1;\n", {"a"}},
      {"<%x = 1;\n%>", "Print(_RawHtml[0]);\nx = 1;\nPrint(_RawHtml[1]);\n", {"", ""}},
      // %> inside strings and comments does not end the code; in text it is text
      {"<%s = \"%>\\\"%>\";\n// %>\n/* %> */%>t%>",
       "Print(_RawHtml[0]);\ns = \"%>\\\"%>\";\n// %>\n/* %> */Print(_RawHtml[1]);\n",
       {"", "t%>"}},
      // an unterminated string or comment runs to the end of the page
      {"x<%s = \"%>", "Print(_RawHtml[0]);\ns = \"%>", {"x"}},
      {"x<%/* %>", "Print(_RawHtml[0]);\n/* %>", {"x"}},
  };
  for (const Case& c : cases) {
    const ServerPageScript got = ConvertServerPage(c.page);
    EXPECT_EQ(got.script, kPrologue + c.body + "return(0);\n") << c.page;
    EXPECT_EQ(got.chunks, c.chunks) << c.page;
  }
}

// ---------------------------------------------------------------- scripts

class Dynamic : public ::testing::Test {
 protected:
  Dynamic() {
    SetRunLogLevel(1);
    CreateRunLog("msg_log.txt", 0, /*immediate=*/true, /*fixed_name=*/true);
  }
  ~Dynamic() override {
    DestroyRunLog();
    SetRunLogLevel(0);
  }
  void Compile(const std::string& text) {
    WriteFile("s.hvs", text);
    TheScriptCache().ClearCache();  // a top-level script is cached unchecked
    ASSERT_EQ(runner.Compile("s.hvs"), 0) << ReadFile("errmsg0.txt");
  }
  TagTelBasic& S() { return *runner.script(); }
  std::string Log() {
    FlushRunLog();
    return ReadFile("msg_log.txt");
  }

  WorkDir dir_;
  ScriptRunner runner{0};
};

TEST_F(Dynamic, EvalAndRunLineLeaveOnlyTheNamedVariables) {
  ASSERT_NO_FATAL_FAILURE(
      Compile("i = 0;\n"
              "m[1] = 5;\n"
              "while (i < 1000)\n"
              "{\n"
              "  v = Eval(\"i * 2 + m[1] + \" + i + \" + 0.5\");\n"
              "  RunLine(\"made = \" + i + \" + i * 3 + \\\"\" + i + \"\\\";\");\n"
              "  i = i + 1;\n"
              "}\n"
              "return(v);\n"));
  const size_t vars = S().vars.size();
  const size_t opers = S().opers.size();
  const int temps = S().tempCounter;
  EXPECT_EQ(runner.Run(), 3002);  // 999 * 2 + 5 + 999 + 0.5, truncated
  EXPECT_EQ(S().vars.size(), vars + 1);
  EXPECT_EQ(S().vars.back()->name, "made");
  EXPECT_EQ(S().vars.back()->ival, 4995);  // 999 + 999 * 3 + "999"
  EXPECT_EQ(S().opers.size(), opers);
  EXPECT_EQ(S().tempCounter, temps);
}

TEST_F(Dynamic, RunLineMessagesGoToTheCompileLogAndTheScriptGoesOn) {
  ASSERT_NO_FATAL_FAILURE(
      Compile("x = 1;\n"
              "r1 = RunLine(\"nonsense(\");\n"
              "r2 = RunLine(\"while (x)\");\n"
              "if (r1 == -999)\n"
              "  r3 = RunLine(\"x = x + 1;\");\n"
              "return(x);\n"));
  EXPECT_EQ(runner.Run(), 2);
  const std::string log = Utf8FromGbk(ReadFile("errmsg0.txt"));
  EXPECT_NE(log.find("[Error]s.hvs(2): 不可辨识的关键字, nonsense(\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Error]s.hvs(3): RunLine只能执行单个语句"), std::string::npos) << log;
  EXPECT_EQ(S().errorCount, 0);
}

TEST_F(Dynamic, AChildsVoiceSettingsAreUndoneWhenItReturns) {
  WriteFile("c.hvs", "SetSndDir(\"child\\\\\", \"\", \"\");\nSetEndKey(\"*\");\nreturn(0);\n");
  // The caller set its own first: they come back.
  ASSERT_NO_FATAL_FAILURE(Compile("SetSndDir(\"mine\\\\\", \"\", \"\");\nr = RunHvs(\"c.hvs\");\nreturn(r);\n"));
  EXPECT_EQ(runner.Run(), 0);
  TagVoiceSettings& v = VoiceSettings(S());
  EXPECT_EQ(v.sndDir[0], "mine\\");
  EXPECT_EQ(v.endKey, '#');
  // The caller had none: the defaults come back.
  ASSERT_NO_FATAL_FAILURE(Compile("r = RunHvs(\"c.hvs\");\nreturn(r);\n"));
  EXPECT_EQ(runner.Run(), 0);
  EXPECT_EQ(VoiceSettings(S()).sndDir[0], "");
  EXPECT_EQ(VoiceSettings(S()).endKey, '#');
}

TEST_F(Dynamic, AChildThatChoosesItsOwnPrintTargetLeavesTheCallersAlone) {
  WriteFile("c.hvs", "Print(\"1\");\nSetPrintTo(\"child.txt\");\nPrint(\"c\");\nreturn(0);\n");
  ASSERT_NO_FATAL_FAILURE(Compile("Print(\"a\");\nr = RunHvs(\"c.hvs\");\nPrint(\"b\");\nreturn(r);\n"));
  EXPECT_EQ(runner.Run(), 0);
  EXPECT_EQ(ReadFile("_stdout0.txt"), "a1b");
  EXPECT_EQ(ReadFile("child.txt"), "c");
}

// Script function calls, child scripts, RunLine statements and Eval's
// expression nesting, all at once, on a line thread's stack: the run ends with
// the failure statuses, never with a stack overflow.
TEST_F(Dynamic, NestingOfEveryKindEndsWithAStatusOnALineThread) {
  WriteFile("deep.hvs",
            "SetRunHvsEnvt(1);\n"
            "function down(n)\n"
            "{\n"
            "  x = Eval(deepText);\n"
            "  if (n > 0)\n"
            "  {\n"
            "    r = down(n - 1);\n"
            "    return(r);\n"
            "  }\n"
            "  r = RunHvs(\"deep.hvs\");\n"
            "  if (r == -998)\n"
            "    r = RunLine(s);\n"
            "  return(r);\n"
            "}\n"
            "r = down(10);\n"
            "return(r);\n");
  ASSERT_NO_FATAL_FAILURE(
      Compile("deepText = \"(\" * 64 + \"1\" + \")\" * 64;\n"
              "s = \"RunLine(s);\";\n"
              "function rec(n)\n"
              "{\n"
              "  x = Eval(deepText);\n"
              "  r = rec(n + 1);\n"
              "  return(r);\n"
              "}\n"
              "r1 = rec(0);\n"
              "SetRunHvsEnvt(1);\n"
              "r2 = RunHvs(\"deep.hvs\");\n"
              "return(r2);\n"));
  std::atomic<int> result{0};
  LineThread t;
  ASSERT_TRUE(t.Start([&] { result = runner.Run(); }));
  t.Join();
  EXPECT_EQ(result.load(), kNestedTooDeep);
  const std::string log = Log();
  EXPECT_NE(log.find("nested more than 256 calls deep"), std::string::npos);
  EXPECT_NE(log.find("RunHvs('deep.hvs') err: nested too deep"), std::string::npos);
}

// The debugger's view: a hook on the line's thread before every operation.
class Watch : public DebuggerView {
 public:
  void ShowMainPosition(TagTelBasic&, int index) override {
    if (onMain) onMain(index);
  }
  void ShowFunctionPosition(TagTelBasic&, int) override {}
  void RefreshVariables(TagTelBasic&) override {
    std::lock_guard<std::mutex> l(mu);
    ++refreshes;
    cv.notify_all();
  }
  void CurrentFunctionChanged(TagTelBasic&, const TagTelBasic*) override {}
  bool HasPage(int) override { return page; }
  bool WaitRefreshes(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return refreshes >= n; });
  }

  std::function<void(int)> onMain;
  bool page = false;
  std::mutex mu;
  std::condition_variable cv;
  int refreshes = 0;
};

class Boxes : public HostUi {
 public:
  void MessageBox(std::string_view title, std::string_view text) override {
    std::lock_guard<std::mutex> l(mu);
    shown.push_back(std::string(title) + "|" + std::string(text));
  }
  std::mutex mu;
  std::vector<std::string> shown;
};

// A child that does not compile never blocks its line with a message box:
// the compile log and the run log tell, and the caller goes on with -999.
TEST_F(Dynamic, ChildCompileFailuresShowNoBox) {
  WriteFile("broken.hvs", "x = ;\nreturn(0);\n");
  ASSERT_NO_FATAL_FAILURE(Compile("r1 = RunHvs(\"missing.hvs\");\nr2 = RunHvs(\"broken.hvs\");\nreturn(r1 + r2);\n"));
  Boxes boxes;
  InstallHostUi(&boxes);
  const int result = runner.Run();
  InstallHostUi(nullptr);
  EXPECT_EQ(result, 2 * kNotCompiled);
  EXPECT_TRUE(boxes.shown.empty());
  const std::string errors = Utf8FromGbk(ReadFile("errmsg0.txt"));  // the last child's messages only
  EXPECT_NE(errors.find("[Error]broken.hvs(1): "), std::string::npos) << errors;
  EXPECT_EQ(errors.find("missing.hvs"), std::string::npos) << errors;
  const std::string log = Log();
  EXPECT_NE(log.find("RunHvs('missing.hvs') err: [LINE=1]"), std::string::npos) << log;
  EXPECT_NE(log.find("RunHvs('broken.hvs') err: [LINE=2]"), std::string::npos) << log;
}

// A stop request and a forced stop of the line reach the child it runs: a
// child without OnSysQuit() ends at once, and so does the caller.
class StopReachesChild : public Dynamic, public ::testing::WithParamInterface<bool> {};

TEST_P(StopReachesChild, TheChildAndItsCallerEnd) {
  const bool force = GetParam();
  WriteFile("c.hvs", "while (1)\n{\n  x = 1;\n}\nreturn(0);\n");
  ASSERT_NO_FATAL_FAILURE(Compile("r = RunHvs(\"c.hvs\");\nPrint(\"after\");\nreturn(r);\n"));
  Watch w;
  int rounds = 0;
  w.onMain = [&](int) {
    if (!S().currentChild || ++rounds != 50) return;
    if (force) {
      S().ForceStop();
    } else {
      S().RequestStop();
    }
  };
  InstallDebugger(&w);
  S().SetDebugged(true);  // the line reports its positions (its child's too)
  std::atomic<bool> done{false};
  std::thread t([&] {
    runner.Run();
    done = true;
  });
  for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done.load()) << "the child did not see the forced stop";
  if (!done && S().currentChild) S().currentChild->ForceStop();
  t.join();
  InstallDebugger(nullptr);
  EXPECT_EQ(ReadFile("_stdout0.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Stops, StopReachesChild, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Forced" : "Requested"; });

TEST_F(Dynamic, AssertLogsOrStopsTheLineAlsoInAChild) {
  const int keep = TheCompileOptions().displaySentence.load();
  TheCompileOptions().displaySentence.store(0);  // the failed Assert is quoted all the same
  WriteFile("c.hvs", "x = 1;\nAssert(x == 2);\nPrint(\"child goes on\");\nreturn(0);\n");
  ASSERT_NO_FATAL_FAILURE(Compile("r = Assert(1 + 1);\nr2 = Assert(0);\nr3 = RunHvs(\"c.hvs\");\nreturn(r);\n"));
  TheCompileOptions().displaySentence.store(keep);

  // No debugger page: the line's log, and the script goes on.
  EXPECT_EQ(runner.Run(), 2);
  EXPECT_EQ(S().ResolveName("r2")->ival, 0);
  const std::string log = Log();
  size_t failed = 0;  // the main flow's line 2 and the child's
  for (size_t at = 0; (at = log.find("lcnt=0, Assert Failed: line=2]", at)) != std::string::npos; ++at) ++failed;
  EXPECT_EQ(failed, 2u) << log;

  // A debugger page: a box, then the line pauses until the debugger continues it.
  std::remove("_stdout0.txt");
  Watch w;
  w.page = true;
  Boxes boxes;
  InstallDebugger(&w);
  InstallHostUi(&boxes);
  std::thread t([&] { runner.Run(); });
  ASSERT_TRUE(w.WaitRefreshes(1));  // paused at the first failed Assert (main flow)
  S().Continue();
  ASSERT_TRUE(w.WaitRefreshes(2));  // paused in the child
  EXPECT_EQ(ReadFile("_stdout0.txt"), "");
  S().Continue();
  t.join();
  InstallHostUi(nullptr);
  InstallDebugger(nullptr);
  EXPECT_EQ(ReadFile("_stdout0.txt"), "child goes on");
  std::lock_guard<std::mutex> l(boxes.mu);
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[0], "Stop for Assert|Assert Failed: line=2, 'r2 = Assert(0);'");
  EXPECT_EQ(boxes.shown[1], "Stop for Assert|Assert Failed: line=2, 'Assert(x == 2);'");
}

}  // namespace
}  // namespace hv::testing
