// The interpreter's hand-over points: stop, restart and disconnect requests
// are seen after the current operation; pause, step and breakpoints run
// exactly one operation per step; the result contract of value built-ins;
// the debugger's data of a script.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/runlog.h"
#include "base/status.h"
#include "base/text.h"
#include "script/debug_data.h"
#include "script_run_support.h"

namespace hv::testing {
namespace {

// Positions the interpreter reports, with a hook the test runs on the line's
// thread before each main-flow operation.
class Recorder : public DebuggerView {
 public:
  // The hook is copied while mu is held and called only after the lock is released, so a hook that
  // calls back into the recorder (Main(), for instance) or into the script does not deadlock on
  // mu.
  void ShowMainPosition(TagTelBasic&, int index) override {
    std::function<void(int)> hook;
    {
      std::lock_guard<std::mutex> l(mu);
      main.push_back(index);
      hook = onMain;
    }
    if (hook) hook(index);
  }
  // Records each function position as "name:index" (for example "f:2"), with the same
  // copy-then-call order for the hook as ShowMainPosition.
  void ShowFunctionPosition(TagTelBasic& f, int index) override {
    std::function<void(const TagTelBasic&, int)> hook;
    {
      std::lock_guard<std::mutex> l(mu);
      functions.push_back(f.name + ":" + std::to_string(index));
      hook = onFunction;
    }
    if (hook) hook(f, index);
  }
  // Each refresh bumps the count and wakes WaitRefreshes; the stepping test uses the count to
  // learn that the run has reached its next pause.
  void RefreshVariables(TagTelBasic&) override {
    std::lock_guard<std::mutex> l(mu);
    ++refreshes;
    cv.notify_all();
  }
  // Function changes and pages are not tracked; HasPage always answers false.
  void CurrentFunctionChanged(TagTelBasic&, const TagTelBasic*) override {}
  bool HasPage(int) override { return false; }

  // Returns false after 10 seconds without n refreshes, so ASSERT_TRUE fails instead of the test
  // hanging on a run that never pauses.
  bool WaitRefreshes(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return refreshes >= n; });
  }
  // Returns a copy taken under the lock, because the run thread may still be appending positions
  // while the test reads them.
  std::vector<int> Main() {
    std::lock_guard<std::mutex> l(mu);
    return main;
  }

  // Guards main, functions and refreshes, and the reads of the hooks inside the Show methods.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> main;
  std::vector<std::string> functions;
  int refreshes = 0;
  std::function<void(int)> onMain;
  std::function<void(const TagTelBasic&, int)> onFunction;
};

// Each test gets a run log at level 1 written straight to msg_log.txt, with the recorder installed
// as the debugger before any script is compiled.
class Interp : public ::testing::Test {
 protected:
  Interp() {
    SetRunLogLevel(1);
    CreateRunLog("msg_log.txt", 0, /*immediate=*/true, /*fixed_name=*/true);
    InstallDebugger(&rec);
  }
  // A run left going by Start() is joined before the log is destroyed and the level reset, so the
  // run thread is done writing before its log goes away.
  ~Interp() override {
    InstallDebugger(nullptr);
    if (thread_.joinable()) thread_.join();
    DestroyRunLog();
    SetRunLogLevel(0);
  }
  // The script is watched by the recorder while one is installed.
  void Compile(const std::string& text) {
    // Compile errors land in errmsg0.txt, which the assertion prints on failure.
    WriteFile("s.hvs", text);
    ASSERT_EQ(runner.Compile("s.hvs"), 0) << ReadFile("errmsg0.txt");
    // Only scripts compiled while a debugger is installed are marked as debugged; tests that call
    // InstallDebugger(nullptr) first get a script that runs unwatched.
    if (TheDebugger()) S().SetDebugged(true);
  }
  TagTelBasic& S() { return *runner.script(); }
  TagVar& Var(const char* name) { return *S().ResolveName(name); }
  // Index of the first main-flow operation whose text starts with `text`.
  int Op(std::string_view text) {
    // Null slots in opers are skipped and the first prefix match in opers order wins, so in kLoop
    // Op("x = x + 1") finds the increment inside the loop and never "x = 0;".
    for (const auto& op : S().opers) {
      if (op && std::string_view(op->text).substr(0, text.size()) == text) return op->index;
    }
    // The failure does not stop the test; callers get -1, which matches no reported index.
    ADD_FAILURE() << "no operation " << text;
    return -1;
  }
  void Start() {
    // Runs the script on its own thread; result_ is only meaningful after Join().
    thread_ = std::thread([this] { result_ = runner.Run(); });
  }
  int Join() {
    thread_.join();
    return result_;
  }
  std::string Log() {
    FlushRunLog();
    return ReadFile("msg_log.txt");
  }

  // Declared first, so it is constructed before the runner and the recorder and destroyed after
  // them.
  WorkDir dir_;
  ScriptRunner runner{0};
  Recorder rec;
  std::thread thread_;
  // Written by the run thread and read only after the thread has been joined.
  int result_ = 0;
};

// An endless loop: the run ends only through a stop, a hang-up or a forced stop.
const char kLoop[] =
    "x = 0;\n"
    "while (1)\n"
    "{\n"
    "  x = x + 1;\n"
    "}\n";

TEST_F(Interp, AStopRequestEndsTheRunAfterTheCurrentOperation) {
  ASSERT_NO_FATAL_FAILURE(Compile(kLoop));
  const int inc = Op("x = x + 1");
  int seen = 0;
  // The hook runs before each main-flow operation. Trace: the increment is about to start for the
  // 1st and 2nd time (x becomes 1, 2); on the 3rd the stop is requested, that increment still
  // runs, so x ends at 3 and no later position is reported.
  rec.onMain = [&](int i) {
    if (i == inc && ++seen == 3) S().RequestStop();
  };
  EXPECT_EQ(runner.Run(), 0);
  EXPECT_EQ(Var("x").ival, 3);  // the operation being started ran, nothing after it
  EXPECT_EQ(rec.Main().back(), inc);
  // A stop request also raises the call's abort flag.
  EXPECT_EQ(runner.call().abortFlag.load(), 1);
  // kLoop has no OnSysQuit handler, and the log records that case through sysQuitIndex<=0.
  EXPECT_NE(Log().find("sysQuitIndex<=0"), std::string::npos);
}

// Without a debugger the loop hands its statements to the status records by
// itself; with statements not shown (IS_DISP_SENTE 0) the column stays empty.
TEST_F(Interp, TheStatusColumnFollowsTheRunningStatementWithoutADebugger) {
  // Removing the recorder makes the compile below produce an unwatched script.
  InstallDebugger(nullptr);
  for (int shown : {1, 0}) {
    SCOPED_TRACE(shown);
    // A status table of one line; SetDispSente switches on or off whether the running statement is
    // written to it.
    TagMonitor status(1);
    status.SetDispSente(shown);
    InstallLineStatus(&status);
    ASSERT_NO_FATAL_FAILURE(Compile(kLoop));
    Start();
    // When statements are shown the poll may wait up to 10 seconds for text; when hidden, 100 ms
    // of staying empty is enough to check that nothing is written.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(shown ? 10000 : 100);
    std::string seen;
    while (seen.empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      seen = status.CellText(0, kColRunInfo);
    }
    // The run is stopped and joined before the status is uninstalled and goes out of scope, so the
    // run thread stops updating it first.
    S().RequestStop();
    Join();
    InstallLineStatus(nullptr);
    if (shown) {
      // The loop's closing brace is an operation too, shown on its way.
      EXPECT_TRUE(seen == "x = x + 1;" || seen == "while (1)" || seen == "}") << seen;
    } else {
      EXPECT_EQ(seen, "");
    }
  }
}

// Without a debugger a loop of calculations runs in stretches; the checks
// between stretches still see a hang-up and a stop.
TEST_F(Interp, AnUnwatchedLoopStillSeesAHangUpAndAStop) {
  InstallDebugger(nullptr);
  TagMonitor status(1);
  status.SetDispSente(1);
  InstallLineStatus(&status);
  // Waits until the line shows `statement`, then lets it run on a little.
  auto runningAt = [&](const std::string& statement) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status.CellText(0, kColRunInfo) != statement && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // The OnDisconn handler returns 2, so a run that ends with 2 shows the handler ran.
  ASSERT_NO_FATAL_FAILURE(Compile(std::string(kLoop) + "OnDisconn();\nreturn(2);\n"));
  Start();
  runningAt("x = x + 1;");
  // Setting the call state is how the test makes the line hang up.
  runner.call().state = kCallDisconnected;
  EXPECT_EQ(Join(), 2);
  EXPECT_EQ(runner.call().state.load(), kCallDisconnHandled);

  // The second script's endless loop is inside a function, so the status column shows the
  // main-flow statement that called it, "spin();".
  WriteFile(
      "spin.hvs",
      "function spin()\n{\n  y = 0;\n  while (1)\n  {\n    y = y + 1;\n  }\n  return(0);\n}\nspin();\nreturn(1);\n");
  ASSERT_EQ(runner.Compile("spin.hvs"), 0) << ReadFile("errmsg0.txt");
  // The first run left the state at kCallDisconnHandled; it is set back to idle so the second run
  // is not taken for a hung-up call.
  runner.call().state = kCallIdle;
  Start();
  runningAt("spin();");
  // spin.hvs has no OnSysQuit handler, so the stop ends the run with 0 and marks the script
  // finished.
  S().RequestStop();
  EXPECT_EQ(Join(), 0);
  EXPECT_EQ(S().finished.load(), 1);
  InstallLineStatus(nullptr);
}

TEST_F(Interp, AStopRequestJumpsToOnSysQuitOnce) {
  ASSERT_NO_FATAL_FAILURE(
      Compile(std::string(kLoop) + "OnSysQuit();\ny = x;\nwhile (y < 5)\n  y = y + 1;\nreturn(y);\n"));
  const int inc = Op("x = x + 1");
  const int quit = S().sysQuitIndex;
  const int tail = Op("y = y + 1");
  int seen = 0;
  // Trace: the stop comes before the 2nd increment, which still runs (x = 2); the run then jumps
  // to OnSysQuit, y goes 2 to 5 and the run returns 5; each request made inside the handler is
  // ignored.
  rec.onMain = [&](int i) {
    if (i == inc && ++seen == 2) S().RequestStop();
    if (i == tail) S().RequestStop();  // a second request in the handler changes nothing
  };
  EXPECT_EQ(runner.Run(), 5);
  EXPECT_EQ(Var("x").ival, 2);
  const std::vector<int> main = rec.Main();
  const auto at = std::find(main.begin(), main.end(), quit);
  ASSERT_NE(at, main.end());
  // The position reported just before the handler is the increment: the jump happens right after
  // the operation that was running.
  EXPECT_EQ(*(at - 1), inc);
  EXPECT_EQ(std::count(main.begin(), main.end(), quit), 1);
  EXPECT_EQ(S().handlerState, 7);
}

TEST_F(Interp, ARestartWaitsUntilTheCallIsNoLongerConnected) {
  ASSERT_NO_FATAL_FAILURE(Compile(std::string(kLoop) + "OnSysQuit();\nreturn(1);\n"));
  // Its address gives lineEntry a non-null value; the test never reads through it.
  static char entry;
  const int inc = Op("x = x + 1");
  int seen = 0;
  // Trace of the increments: 1st, connected and a restart with no line entry, nothing pending;
  // 2nd, with a line entry, the restart is held back and the abort flag stays 0; 5th, the call
  // goes idle, so after that increment the held restart takes effect, x stays 5 and the run ends
  // through OnSysQuit with 1.
  rec.onMain = [&](int i) {
    if (i != inc) return;
    ++seen;
    if (seen == 1) {
      runner.call().state = kCallConnected;
      S().SetRestart(true);  // no line entry: never pending
    } else if (seen == 2) {
      S().lineEntry = reinterpret_cast<TagTelLine*>(&entry);
      S().SetRestart(true);  // connected: deferred
      EXPECT_EQ(runner.call().abortFlag.load(), 0);
    } else if (seen == 5) {
      runner.call().state = kCallIdle;
    }
  };
  EXPECT_EQ(runner.Run(), 1);
  EXPECT_EQ(Var("x").ival, 5);
  // The log line names the handler index the run jumped to.
  EXPECT_NE(Log().find("lcnt=0, IsReload..., quitindex=" + std::to_string(S().sysQuitIndex)), std::string::npos);

  // Asked while the call is idle, the abort flag cuts a blocking operation short.
  ScriptRunner other(1);
  WriteFile("t.hvs", "return(0);\n");
  ASSERT_EQ(other.Compile("t.hvs"), 0);
  // A second runner with its own script and call, so the first run's state does not carry over.
  other.script()->lineEntry = reinterpret_cast<TagTelLine*>(&entry);
  other.call().state = kCallIdle;
  other.script()->SetRestart(true);
  // With the call idle, the restart raises the abort flag at once instead of being held back.
  EXPECT_EQ(other.call().abortFlag.load(), 1);
}

TEST_F(Interp, AHangUpRunsOnDisconnAfterTheCurrentOperation) {
  ASSERT_NO_FATAL_FAILURE(Compile(std::string(kLoop) + "OnDisconn();\nreturn(2);\n"));
  const int inc = Op("x = x + 1");
  int seen = 0;
  rec.onMain = [&](int i) {
    // On the 4th increment the line hangs up; that increment still runs (x = 4), then OnDisconn
    // runs and returns 2.
    if (i == inc && ++seen == 4) runner.call().state = kCallDisconnected;
  };
  EXPECT_EQ(runner.Run(), 2);
  EXPECT_EQ(Var("x").ival, 4);
  const std::vector<int> main = rec.Main();
  // The last position is the handler's return(2); the one before it is the handler itself.
  EXPECT_EQ(main[main.size() - 2], S().disconnIndex);
  EXPECT_EQ(runner.call().state.load(), kCallDisconnHandled);
}

TEST_F(Interp, AChildScriptLeavesAHandledHangUpForItsParent) {
  ASSERT_NO_FATAL_FAILURE(Compile("OnDisconn();\nreturn(0);\n"));
  WriteFile("child.hvs", "x = 1;\nx = 2;\nOnDisconn();\nreturn(9);\n");
  TagTelBasic::InstanceOptions o;
  // The child has the main script as parent and shares the runner's call below.
  o.parentScript = &S();
  o.isChild = true;
  TagTelBasic child("child.hvs", 0, &runner.call(), o);
  // initRet 0 shows the child script compiled.
  ASSERT_EQ(child.initRet, 0);
  runner.call().state = kCallDisconnected;
  EXPECT_EQ(child.Run(), 9);                                 // the child's own handler ran...
  // The child does not move the state to kCallDisconnHandled, so the shared call still reads as
  // disconnected for the parent.
  EXPECT_EQ(runner.call().state.load(), kCallDisconnected);  // ...and the parent's will run too
}

TEST_F(Interp, AForcedStopEndsAFunctionThatNeverReturns) {
  ASSERT_NO_FATAL_FAILURE(Compile("function spin()\n{\n  while (1)\n  {\n    y = 1;\n  }\n  return(0);\n}\n" +
                                  std::string(kLoop) + "OnSysQuit();\nspin();\nreturn(0);\n"));
  // The stop is requested at main-flow index 1, so the run jumps into OnSysQuit, whose spin()
  // never returns; only the forced stop can end it.
  rec.onMain = [&](int i) {
    if (i == 1) S().RequestStop();
  };
  std::atomic<int> inSpin{0};
  // Any function position means the run is inside spin(), since spin is the only function in the
  // script.
  rec.onFunction = [&](const TagTelBasic&, int) { inSpin = 1; };
  Start();
  while (!inSpin) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  S().ForceStop();
  EXPECT_EQ(Join(), 0);
  EXPECT_EQ(S().finished.load(), 1);
}

TEST_F(Interp, EachStepRunsExactlyOneOperation) {
  ASSERT_NO_FATAL_FAILURE(
      Compile("function f(a)\n{\n  a = a + 10;\n  a = a + 10;\n  return(a);\n}\n"
              "x = 0;\nx = x + 1;\nx = x + 1;\nx = f(x);\nx = x + 1;\nreturn(x);\n"));
  // Trace: pause before the first "x = x + 1" (x 0); step, x 1; step, x 2; continue into f at its
  // breakpoint with a = 2 + 10 = 12; step, a = 22; clear and continue, f returns 22 and x = 23.
  const int first = Op("x = x + 1");
  S().SetBreakpoint(first, true);
  EXPECT_TRUE(S().HasBreakpoint(first));
  // f is the script's only function, so it is the first entry of subList.
  TagTelBasic& f = *S().subList[0];
  f.SetBreakpoint(2, true);  // the second "a = a + 10"
  Start();
  ASSERT_TRUE(rec.WaitRefreshes(1));
  EXPECT_EQ(Var("x").ival, 0);  // paused before the breakpoint's operation
  S().Step();
  ASSERT_TRUE(rec.WaitRefreshes(2));
  EXPECT_EQ(Var("x").ival, 1);
  // After one step the next main-flow position reported is the operation right after the
  // breakpoint.
  EXPECT_EQ(rec.Main().back(), first + 1);
  S().Step();
  ASSERT_TRUE(rec.WaitRefreshes(3));
  EXPECT_EQ(Var("x").ival, 2);
  S().Continue();  // runs to the breakpoint in the function
  ASSERT_TRUE(rec.WaitRefreshes(4));
  // params[0] is f's parameter a, read from the function's instance while it is paused.
  EXPECT_EQ(f.params[0].ival, 12);
  S().Step();
  ASSERT_TRUE(rec.WaitRefreshes(5));
  EXPECT_EQ(f.params[0].ival, 22);
  // Clears the breakpoints in the main flow; the check below only looks at the main-flow one.
  S().ClearBreakpoints();
  EXPECT_FALSE(S().HasBreakpoint(first));
  S().Continue();
  EXPECT_EQ(Join(), 23);
}

// A value built-in writes its target itself; the interpreter copies it to _retVal.
class WritesHello : public TagOper {
 public:
  int Run() override {
    // With a key the built-in writes the element of its target (m[2] in the test); without one it
    // writes the whole target variable.
    TagVar& out = resultTargetKey ? resultTarget->Element(*resultTargetKey) : *resultTarget;
    out.SetString("hello");
    return 7;
  }
};

// The new operation takes over the old one's index, line, kind, text, result target and links;
// then every operation whose next pointed at the old one is pointed at the new one. The scan must
// run before the slot is assigned, since assigning the slot destroys the old operation. i is used
// both as a position in opers and as the slot to replace.
void ReplaceOp(TagTelBasic& s, int i, std::unique_ptr<TagOper> op) {
  TagOper* old = s.opers.get(size_t(i));
  op->index = old->index;
  op->line = old->line;
  op->kind = old->kind;
  op->text = old->text.view();
  op->resultTarget = old->resultTarget;
  op->resultTargetKey = old->resultTargetKey;
  op->next = old->next;
  op->owner = old->owner;
  for (const auto& o : s.opers) {
    if (o && o->next == old) o->next = op.get();
  }
  s.opers[size_t(i)] = std::move(op);
}

TEST_F(Interp, AValueBuiltinsTargetBecomesTheResult) {
  ASSERT_NO_FATAL_FAILURE(
      Compile("a = 0;\nb = 0;\nx = Float(a, b);\nr1 = _retVal;\nFloat(a, b);\nr2 = _retVal;\n"
              "m[1] = 0;\nm[2] = Float(a, b);\nr3 = _retVal;\nreturn(0);\n"));
  // The three forms are an assignment, a bare call and a map element assignment; Op("Float(")
  // finds the bare call because the other two start with "x =" and "m[2] =".
  for (int i : {Op("x = Float"), Op("Float("), Op("m[2] = Float")}) ReplaceOp(S(), i, std::make_unique<WritesHello>());
  EXPECT_EQ(runner.Run(), 0);
  // Each _retVal copy reads "hello" after the call that wrote it, so the target's value reaches
  // _retVal in all three forms.
  EXPECT_EQ(Var("x").ToText(), "hello");
  EXPECT_EQ(Var("r1").ToText(), "hello");
  EXPECT_EQ(Var("r2").ToText(), "hello");
  EXPECT_EQ(Var("r3").ToText(), "hello");
}

// An operation that runs a test's action (a hang-up, a stop request).
class Acts : public TagOper {
 public:
  // Stands in the place of an operation and runs the test's action when reached, returning 0.
  explicit Acts(std::function<void()> a) : action(std::move(a)) {}
  int Run() override {
    action();
    return 0;
  }
  std::function<void()> action;
};

// Without a debugger, calculations and calls run in stretches; a hang-up or a
// stop request made during a call is still handled right after the call,
// before the next statement, in the main flow and in a function.
TEST_F(Interp, WhatHappensInsideAnUnwatchedCallIsHandledRightAfterIt) {
  InstallDebugger(nullptr);
  // The first script reaches g through f, so the action happens two calls deep; the second calls g
  // straight from the main flow. HANDLER is replaced below by the handler statement.
  const char* const scripts[] = {
      "function g()\n{\n  z = 1;\n  return(0);\n}\n"
      "function f()\n{\n  g();\n  y = 1;\n  return(0);\n}\n"
      "y = 0;\nf();\ny = y + 2;\nHANDLER\nreturn(y + 10);\n",
      "function g()\n{\n  z = 1;\n  return(0);\n}\n"
      "y = 0;\ng();\ny = y + 2;\nHANDLER\nreturn(y + 10);\n",
  };
  struct Case {
    const char* handler;
    std::function<void()> action;
  };
  const Case cases[] = {
      {"OnDisconn();", [this] { runner.call().state = kCallDisconnected; }},
      {"OnSysQuit();", [this] { S().RequestStop(); }},
  };
  int n = 0;
  for (const char* script : scripts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.handler) + " " + script);
      std::string text = script;
      // Replaces the 7 characters of "HANDLER" with the handler statement.
      text.replace(text.find("HANDLER"), 7, c.handler);
      // Each of the four combinations is compiled from its own file, w0.hvs to w3.hvs.
      const std::string file = "w" + std::to_string(n++) + ".hvs";
      WriteFile(file, text);
      ASSERT_EQ(runner.Compile(file), 0) << ReadFile("errmsg0.txt");
      // The previous combination may have left the call disconnected or handled; each run starts
      // idle.
      runner.call().state = kCallIdle;
      // Finds g's body through the variable named g.
      TagTelBasic& g = *Var("g").func;
      for (const auto& op : g.opers) {
        if (op && op->text.view().substr(0, 5) == "z = 1") {
          // Only the first "z = 1" in g is replaced, then the search stops.
          ReplaceOp(g, op->index, std::make_unique<Acts>(c.action));
          break;
        }
      }
      // The handler returns y + 10, and y was set to 0, so 10 means y was never changed after the
      // action.
      EXPECT_EQ(runner.Run(), 10);  // neither "y = 1" nor "y = y + 2" ran
    }
  }
}

TEST_F(Interp, DebuggerDataOfAScript) {
  ASSERT_NO_FATAL_FAILURE(
      Compile("const LIMIT = 3;\nname = \"abc\";\nx = 1 + 2 * name;\n"
              "function f2(z)\n{\n  return(z);\n}\n"
              "function f(p, q)\n{\n  loc = p;\n  if (p < LIMIT)\n  {\n    p = f2(q);\n  }\n  return(p);\n}\n"
              "r = f(1, 2);\nreturn(r);\n"));
  TagTelBasic& f = *S().FindFunction("f");
  std::vector<std::string> stack;
  // Captures the call stack the first time f2 reports a position; the empty check keeps later
  // positions from adding to it.
  rec.onFunction = [&](const TagTelBasic& body, int) {
    if (body.name == "f2" && stack.empty()) {
      for (const TagTelBasic* b : CallStack(body)) stack.push_back(b->name);
    }
  };
  // r = f(1, 2): p = 1 is below LIMIT 3, so p = f2(2) = 2 and f returns 2.
  EXPECT_EQ(runner.Run(), 2);
  EXPECT_EQ(stack, (std::vector<std::string>{"f2", "f", "_main_"}));

  const std::vector<VarRow> rows = VariableList(S());
  ASSERT_GE(rows.size(), 2u);
  // The first row is the header row.
  EXPECT_EQ(rows[0].no + rows[0].name + rows[0].value + rows[0].note, "No.NameValueNote");
  bool sawName = false, sawTemp = false, sawConst = false;
  for (const VarRow& r : rows) {
    if (r.name == "name") sawName = r.value == "\"abc\"";
    // With the default options no name starting with "__" is listed; the list built with (false,
    // true) below does list names starting with "__m".
    if (r.name.rfind("__", 0) == 0) sawTemp = true;
    // The constant's number ends in 'c'.
    if (r.name == "LIMIT") sawConst = r.no == "0c" || r.no.back() == 'c';
  }
  EXPECT_TRUE(sawName);
  EXPECT_FALSE(sawTemp);
  EXPECT_TRUE(sawConst);
  const std::vector<VarRow> all = VariableList(S(), false, true);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const VarRow& r) { return r.name.rfind("__m", 0) == 0; }));
  const std::vector<VarRow> frows = VariableList(f);
  ASSERT_GE(frows.size(), 3u);
  // Row 0 of f's list is its header; row 1 is parameter p, numbered "0p", with the parameter note.
  EXPECT_EQ(frows[1].no + " " + frows[1].name, "0p p");
  EXPECT_EQ(Utf8FromGbk(frows[1].note), "参数");

  VarInfo info;
  // LookupVariable returns 0 and fills kindLine with the kind and type of a found name; for an
  // unknown name it returns -1 and puts a message in info.value.
  EXPECT_EQ(LookupVariable(f, "q", info), 0);
  EXPECT_EQ(Utf8FromGbk(info.kindLine), "参数: 整型");
  EXPECT_EQ(LookupVariable(S(), "LIMIT", info), 0);
  EXPECT_EQ(Utf8FromGbk(info.kindLine), "常量: 整型");
  EXPECT_EQ(LookupVariable(S(), "name", info), 0);
  EXPECT_EQ(Utf8FromGbk(info.kindLine), "变量: 字符串");
  EXPECT_EQ(LookupVariable(S(), "nothing", info), -1);
  EXPECT_EQ(Utf8FromGbk(info.value), "变量名不存在.");

  // Names of the statement in byte order; in a function, the instance's too.
  EXPECT_EQ(WatchText(S(), Op("x = 1 + 2")), "name: \"abc\"\nx: 1");
  // Operation 2 of f names LIMIT and p; p shows 2, its value after p = f2(q). An index past the
  // last operation gives an empty text.
  EXPECT_EQ(WatchText(f, 2), "LIMIT: 3\np: 2");
  EXPECT_EQ(WatchText(S(), 999), "");

  const std::string listing = MainListing(S());
  EXPECT_NE(listing.find("name = \"abc\";  [0:2 -1]\n"), std::string::npos) << listing;
  // The function listing starts with the header of f2, the first function defined, with the
  // script's file name.
  const std::string flisting = FunctionListing(S());
  EXPECT_EQ(flisting.substr(0, flisting.find('\n')), "function f2(z) : (s.hvs)");
  EXPECT_NE(flisting.find("function f(p, q) : (s.hvs)\n\t{  [0:9]\n\tloc = p;  [1:10]\n"), std::string::npos)
      << flisting;
  int opIndex = -1;
  // Row 0 is a header and maps to no function; row 1 gives f2 with operation 0, row 4 gives none,
  // row 6 gives f with operation 1, and f's own header is listing row 5.
  EXPECT_EQ(FunctionAtRow(S(), 0, &opIndex), nullptr);  // a header row
  EXPECT_EQ(FunctionAtRow(S(), 1, &opIndex), S().FindFunction("f2"));
  EXPECT_EQ(opIndex, 0);
  EXPECT_EQ(f.listingRow, 5);
  EXPECT_EQ(FunctionAtRow(S(), 4, &opIndex), nullptr);
  EXPECT_EQ(FunctionAtRow(S(), 6, &opIndex), &f);
  EXPECT_EQ(opIndex, 1);
}

}  // namespace
}  // namespace hv::testing
