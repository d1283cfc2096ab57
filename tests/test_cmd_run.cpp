// "hvtel run" as script authors use it: exit status 0 when the script ran, 1
// with the compile messages when it did not compile, and Ctrl-C (SIGINT)
// running the script's OnSysQuit() handler.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "script_run_support.h"

namespace hv::testing {
namespace {

const std::string kHvtel = std::string(HVTEL_BINARY_DIR) + "/hvtel";

// Starts hvtel with arguments, stderr to "stderr.txt"; returns the pid.
pid_t Spawn(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* err = std::fopen("stderr.txt", "wb");
    dup2(fileno(err), 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kHvtel.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(kHvtel.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(HvtelRun, RunsAScriptAndReportsCompileErrors) {
  WorkDir dir;
  WriteFile("ok.hvs", "Print(\"hi\");\nreturn(0);\n");
  EXPECT_EQ(Wait(Spawn({"run", "ok.hvs"})), 0);
  EXPECT_EQ(ReadFile("_stdout0.txt"), "hi");

  WriteFile("bad.hvs", "x = y;\nreturn(0);\n");
  EXPECT_EQ(Wait(Spawn({"run", "bad.hvs"})), 1);
  const std::string err = ReadFile("stderr.txt");
  EXPECT_NE(err.find("bad.hvs(1): 表达式中的变量没有预先赋值, x = y;"), std::string::npos) << err;

  EXPECT_EQ(Wait(Spawn({"run"})), 2);
  EXPECT_EQ(Wait(Spawn({"run", "missing.hvs"})), 1);
}

// Child scripts compile while the script runs: their messages go to stderr
// as the script's own do, their output into the script's at its position.
TEST(HvtelRun, ChildScriptsPrintAndReportLikeTheScript) {
  WorkDir dir;
  WriteFile("child.hvs", "Print(\"child \");\nreturn(4);\n");
  WriteFile("broken_child.hvs", "x = y;\nreturn(0);\n");
  WriteFile("main.hvs",
            "Print(\"a \");\nr = RunHvs(\"child.hvs\");\nr2 = RunHvs(\"broken_child.hvs\");\n"
            "Print(\"b \" + r + \" \" + r2);\nreturn(0);\n");
  EXPECT_EQ(Wait(Spawn({"run", "main.hvs"})), 0);
  EXPECT_EQ(ReadFile("_stdout0.txt"), "a child b 4 -999");
  const std::string err = ReadFile("stderr.txt");
  EXPECT_NE(err.find("broken_child.hvs(1): 表达式中的变量没有预先赋值, x = y;"), std::string::npos) << err;
}

// Exit asks the program to end: the line is stopped, also from a child
// script, and the script's OnSysQuit() runs.
TEST(HvtelRun, ExitFromAChildStopsTheRun) {
  WorkDir dir;
  WriteFile("child.hvs",
            "r = Exit(3);\nwhile (1)\n{\n  x = 1;\n}\nOnSysQuit();\nPrint(\"child quits \" + r + \" \");\n"
            "return(0);\n");
  WriteFile("main.hvs",
            "r = RunHvs(\"child.hvs\");\nwhile (1)\n{\n  x = 1;\n}\nOnSysQuit();\nPrint(\"quit\");\nreturn(0);\n");
  EXPECT_EQ(Wait(Spawn({"run", "main.hvs"})), 0);
  EXPECT_EQ(ReadFile("_stdout0.txt"), "child quits 3 quit");
}

TEST(HvtelRun, CtrlCRunsOnSysQuit) {
  WorkDir dir;
  WriteFile("loop.hvs",
            "Print(\"started \");\nwhile (1)\n{\n  x = 1;\n}\nOnSysQuit();\nPrint(\"quit\");\nreturn(0);\n");
  const pid_t pid = Spawn({"run", "loop.hvs"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReadFile("_stdout0.txt").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(ReadFile("_stdout0.txt"), "started quit");
}

}  // namespace
}  // namespace hv::testing
