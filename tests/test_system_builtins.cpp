// The system built-ins where a script file cannot show them: Sleep ended in
// the middle of its wait by a stop or a hang-up from another thread, and the
// host's own files staying in its home when a script moves the working
// directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/paths.h"
#include "base/runlog.h"
#include "script_run_support.h"

namespace hv::testing {
namespace {

template <class Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs a script (with its directives) on its own thread; `act` is called
// once the script has printed "in" (and had a moment to enter its wait),
// then the run must end.
template <class Act>
void RunAndInterrupt(const char* text, Act act, const char* expect) {
  WorkDir dir;
  WriteFile("s.hvs", text);
  ScriptRunner runner(0);
  ASSERT_EQ(runner.Compile("s.hvs"), 0) << ReadFile("errmsg0.txt");
  DirectiveDriver driver(runner, ParseDirectives(text).at);
  InstallDebugger(&driver);
  std::atomic<bool> done{false};
  std::thread run([&] {
    runner.Run();
    done.store(true);
  });
  ASSERT_TRUE(WaitFor([] { return ReadFile("_stdout0.txt") == "in"; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  act(runner);
  const bool ended = WaitFor([&] { return done.load(); });
  if (!ended) runner.script()->ForceStop();
  run.join();
  InstallDebugger(nullptr);
  EXPECT_TRUE(ended) << "Sleep did not end";
  EXPECT_EQ(ReadFile("_stdout0.txt"), expect);
}

TEST(SystemBuiltins, AStopEndsSleepInTheMiddleOfItsWait) {
  RunAndInterrupt(
      "Print(\"in\");\nSleep(300);\nPrint(\"-out\");\nOnSysQuit();\nPrint(\"-quit\");\nreturn(0);\n",
      [](ScriptRunner& r) { r.script()->RequestStop(); }, "in-quit");
  // Sleep(0) waits for nothing but a hang-up or a stop.
  RunAndInterrupt(
      "Print(\"in\");\nSleep(0);\nPrint(\"-out\");\nOnSysQuit();\nreturn(0);\n",
      [](ScriptRunner& r) { r.script()->RequestStop(); }, "in");
}

TEST(SystemBuiltins, AHangUpEndsSleepInTheMiddleOfItsWait) {
  // The line is connected before the first Sleep; the far end hangs up
  // during the second.
  RunAndInterrupt(
      "//@ at 2 "
      "connect\nSleep(0.01);\nPrint(\"in\");\nSleep(300);\nPrint(\"-out\");\nreturn(0);\nOnDisconn();\nPrint(\"-gone\")"
      ";\n"
      "return(0);\n",
      [](ScriptRunner& r) { r.call().state.store(kCallDisconnected); }, "in-gone");
}

TEST(SystemBuiltins, SetCurWorkDirLeavesTheHostsFilesInItsHome) {
  WorkDir dir;
  SetHomeDir(".");
  SetRunLogLevel(2);
  // Dated log files of 2000 bytes: the log opens new files as it goes.
  CreateRunLog("msg_log.txt", 2000, /*immediate=*/true, /*fixed_name=*/false);
  std::filesystem::create_directory("elsewhere");
  WriteFile("s.hvs", "SetCurWorkDir(\"elsewhere\");\nPrint(\"moved\");\nreturn(0);\n");
  {
    ScriptRunner runner(0);
    ASSERT_EQ(runner.Compile("s.hvs"), 0);
    runner.Run();
  }
  for (int i = 0; i < 100; ++i) WriteRunLogAlways("a line written after the move " + std::to_string(i));
  WriteRawLog("raw trace after the move");
  DestroyRunLog();
  SetRunLogLevel(0);
  SetHomeDir("");
  std::filesystem::current_path(dir.path());

  EXPECT_EQ(ReadFile("elsewhere/_stdout0.txt"), "moved") << "the script's own files follow its directory";
  for (const std::string& name : ListDir("elsewhere")) {
    EXPECT_EQ(name.find("msg_log"), std::string::npos) << name;
    EXPECT_NE(name, "RawLog.txt");
  }
  EXPECT_NE(ReadFile("RawLog.txt").find("raw trace after the move"), std::string::npos);
  std::string logs;
  for (const std::string& name : ListDir(".")) {
    if (name.rfind("msg_log", 0) == 0) logs += ReadFile(name);
  }
  EXPECT_NE(logs.find("SetCurWorkDir:elsewhere"), std::string::npos);
  EXPECT_NE(logs.find("a line written after the move 99"), std::string::npos);
}

// Every failure to act on a file, a program or a library is a result for the
// script and a run-log line for the operator; nothing crashes.
TEST(SystemBuiltins, BadInputGivesItsStatusAndARunLogLine) {
  WorkDir dir;
  SetRunLogLevel(1);
  CreateRunLog("msg_log.txt", 0, /*immediate=*/true, /*fixed_name=*/true);
  std::filesystem::create_directory("locked");
  std::filesystem::permissions("locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool root = ::geteuid() == 0;  // root writes into a locked directory all the same
  WriteFile("s.hvs", R"(h = 0;
a = FileOpen("missing.txt", "r", h);
b = MakeDir("no\\parent\\dir");
c = RemoveDir("missing dir");
d = FileMove("missing.txt", "x.txt");
e = FileCopy("missing.txt", "x.txt");
f = Exec("no_such_program_for_hvtel", 1, h);
g = DllLoad("no_such_library_for_hvtel.so", h);
i = TextFileAppend("no\\parent\\x.txt", "t", 1);
FileOpen("/dev/full", "w", h);
j = FileWrite(h, "x");
k = FileOpen("locked\\new.txt", "w", h);
Print("" + a + " " + b + " " + c + " " + d + " " + e + " " + f + " " + g + " " + i + " " + j + " " + k);
return(0);
)");
  {
    ScriptRunner runner(0);
    ASSERT_EQ(runner.Compile("s.hvs"), 0) << ReadFile("errmsg0.txt");
    runner.Run();
  }
  DestroyRunLog();
  SetRunLogLevel(0);
  std::filesystem::permissions("locked", std::filesystem::perms::owner_all);
  EXPECT_EQ(ReadFile("_stdout0.txt"), std::string("-1 -1 -1 2 -4 -1 -1 -1 0 ") + (root ? "1" : "-1"));
  const std::string log = ReadFile("msg_log.txt");
  for (const char* line : {
           R"(FileOpen: 'missing.txt' (mode 'r') not opened: No such file or directory)",
           R"(MakeDir: 'no\parent\dir': No such file or directory)",
           R"(RemoveDir: 'missing dir': No such file or directory)",
           R"(FileMove: 'missing.txt': No such file or directory)",
           R"(FileCopy: 'missing.txt': No such file or directory)",
           R"(Exec: 'no_such_program_for_hvtel' not started: No such file or directory)",
           R"(DllLoad: 'no_such_library_for_hvtel.so' not loaded)",
           R"(TextFileAppend: 'no/parent/x.txt' not opened: No such file or directory)",
           R"(FileWrite(0): No space left on device)",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  if (!root) {
    EXPECT_NE(log.find(R"('locked\new.txt' (mode 'w') not opened: Permission denied)"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace hv::testing
