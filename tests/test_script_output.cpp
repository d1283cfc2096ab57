// The script's print target: "_stdout%d.txt" by default, emptied by the first
// Print of each run; a file chosen with SetPrintTo; the console; and the
// fallback when a file cannot be made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/runlog.h"
#include "host/script_output.h"
#include "script_run_support.h"

namespace hv::testing {
namespace {

int RunText(const std::string& text) {
  WriteFile("p.hvs", text);
  TheScriptCache().ClearCache();
  ScriptRunner runner(3);
  if (runner.Compile("p.hvs") != 0) return -100;
  return runner.Run();
}

// Runs f with the process's standard output going to a file; returns what it wrote.
template <class F>
std::string CaptureStdout(F f) {
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* tmp = std::fopen("console.txt", "wb");
  dup2(fileno(tmp), 1);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(tmp);
  return ReadFile("console.txt");
}

TEST(ScriptOutput, EachRunStartsTheDefaultFileAfresh) {
  WorkDir dir;
  ASSERT_EQ(RunText("Print(\"a\");\nPrint(\"a\");\nm[1] = \"x\";\nPrint(m);\nPrint(2.5);\nreturn(0);\n"), 0);
  EXPECT_EQ(ReadFile("_stdout3.txt"), "aa{\r\n1:\"x\"\r\n}2.5");
  ASSERT_EQ(RunText("Print(\"b\");\nreturn(0);\n"), 0);
  EXPECT_EQ(ReadFile("_stdout3.txt"), "b");
}

TEST(ScriptOutput, SetPrintToChoosesAFileOrTheConsole) {
  WorkDir dir;
  std::filesystem::create_directory("sub");
  const std::string out = CaptureStdout([] {
    EXPECT_EQ(RunText("Print(\"1\");\nSetPrintTo(\"sub\\\\other.txt\");\nPrint(\"2\");\n"
                      "SetPrintTo(\"\");\nPrint(\"a\");\nPrint(7);\nreturn(0);\n"),
              0);
  });
  EXPECT_EQ(ReadFile("_stdout3.txt"), "1");
  EXPECT_EQ(ReadFile("sub/other.txt"), "2");
  EXPECT_EQ(out, "3 : a\n3 : 7\n");
}

TEST(ScriptOutput, AFileThatCannotBeMadeFallsBackToTheDefaultFile) {
  WorkDir dir;
  ASSERT_EQ(RunText("SetPrintTo(\"no/such/dir.txt\");\nPrint(\"x\");\nreturn(0);\n"), 0);
  EXPECT_EQ(ReadFile("_stdout3.txt"), "x");

  // Not even the default file: -1 and a run-log line.
  std::filesystem::remove("_stdout3.txt");
  std::filesystem::create_directory("_stdout3.txt");
  SetRunLogLevel(1);
  CreateRunLog("msg_log.txt", 0, true, true);
  ASSERT_EQ(RunText("Print(\"x\");\nr = _retVal;\nreturn(r);\n"), -1);
  DestroyRunLog();
  SetRunLogLevel(0);
  EXPECT_NE(ReadFile("msg_log.txt").find("TStdOut::Print() Err: not open."), std::string::npos);
}

TEST(ScriptOutput, TheTargetIsClosedWhenTheRunEnds) {
  WorkDir dir;
  WriteFile("p.hvs", "SetPrintTo(\"t.txt\");\nPrint(\"q\");\nreturn(0);\n");
  ScriptRunner runner(0);
  ASSERT_EQ(runner.Compile("p.hvs"), 0);
  ASSERT_EQ(runner.Run(), 0);
  auto* out = static_cast<TStdOut*>(runner.script()->FindFamily(LineFamily::kConsole));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->mode(), TStdOut::kNone);
  EXPECT_EQ(ReadFile("t.txt"), "q");
}

}  // namespace
}  // namespace hv::testing
