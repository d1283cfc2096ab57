// Libraries shared between lines: one load per path for the process,
// counted by the line slots that hold it; the 50 slots of a line; functions
// that are not exported; exceptions thrown by a library function.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/runlog.h"
#include "script_run_support.h"
#include "services/library_registry.h"

namespace hv::testing {
namespace {

namespace fs = std::filesystem;

// Compiles and runs a script on a line of its own; the runner keeps the
// script instance (and the libraries its slots hold) alive.
std::unique_ptr<ScriptRunner> RunOnLine(int line, const std::string& text) {
  // Each line gets its own script file, and the test reads its errmsg and _stdout files by the
  // same line number, so two runners in one test keep their outputs apart.
  const std::string file = "line" + std::to_string(line) + ".hvs";
  WriteFile(file, text);
  // Clearing the cache before compiling means the file just written is the one compiled, not an
  // earlier compile of the same file name.
  TheScriptCache().ClearCache();
  auto runner = std::make_unique<ScriptRunner>(line);
  // If compiling fails, the line's error file is printed alongside the failure.
  EXPECT_EQ(runner->Compile(file), 0) << ReadFile("errmsg" + std::to_string(line) + ".txt");
  runner->Run();
  return runner;
}

bool LoadedInProcess(const std::string& path) {
  // With RTLD_NOLOAD, dlopen returns a handle only if the library is already loaded, and never
  // loads it. dlclose then gives back the reference the probe took, so checking does not keep the
  // library alive.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

const char kLoadAndCall[] =
    "h = -1;\n"
    "r = DllLoad(\"hvexample.so\", h);\n"
    "DllFunction(h, \"HvAdd\", 3);\n"
    "s = 0;\n"
    "HvAdd(h, 40, s);\n"
    "Print(\"\" + r + \" \" + s);\n"
    "return(0);\n";

TEST(LibraryCalls, TwoLinesShareOneLoadFreedWithTheLastSlot) {
  WorkDir dir;
  fs::copy_file(HVTEL_EXAMPLE_LIBRARY, "hvexample.so");
  // LoadedInProcess probes by this absolute path.
  const std::string path = fs::absolute("hvexample.so").string();
  const size_t before = TheGlobalDlls().Count();
  auto a = RunOnLine(1, kLoadAndCall);
  auto b = RunOnLine(2, kLoadAndCall);
  EXPECT_EQ(ReadFile("_stdout1.txt"), "0 40");
  EXPECT_EQ(ReadFile("_stdout2.txt"), "0 40");
  // Two lines loading the same path add one registry entry, not two.
  EXPECT_EQ(TheGlobalDlls().Count(), before + 1);
  // Runners are dropped one at a time to show the library stays loaded until the second line lets
  // go of it.
  a.reset();
  EXPECT_TRUE(LoadedInProcess(path)) << "the second line still holds it";
  b.reset();
  EXPECT_EQ(TheGlobalDlls().Count(), before);
  EXPECT_FALSE(LoadedInProcess(path)) << "freed with the last slot";
}

TEST(LibraryCalls, OneLineLoadingAPathTwiceHoldsOneReference) {
  WorkDir dir;
  fs::copy_file(HVTEL_EXAMPLE_LIBRARY, "hvexample.so");
  const size_t before = TheGlobalDlls().Count();
  // The script loads one path twice on one line, then frees it once. It prints "0 0", and the
  // registry count returns to where it started.
  auto a = RunOnLine(1,
                     "h = -1;\nh2 = -1;\nDllLoad(\"hvexample.so\", h);\nDllLoad(\"hvexample.so\", h2);\n"
                     "DllFree(h);\nPrint(\"\" + h + \" \" + h2);\nreturn(0);\n");
  EXPECT_EQ(ReadFile("_stdout1.txt"), "0 0");
  EXPECT_EQ(TheGlobalDlls().Count(), before) << "one DllFree let go of it";
}

TEST(LibraryCalls, TheFiftyFirstLibraryOfALineFindsNoSlot) {
  WorkDir dir;
  for (int i = 0; i < 51; ++i) fs::copy_file(HVTEL_EXAMPLE_LIBRARY, "lib" + std::to_string(i) + ".so");
  const size_t before = TheGlobalDlls().Count();
  // The loop loads lib0 to lib50. The 51st load finds no slot, so r and h are both -2. After slot
  // 7 is freed, loading lib50 again returns 7, giving "-2 -2 7".
  auto a = RunOnLine(1,
                     "h = 0;\nr = 0;\ni = 0;\nwhile (i < 51)\n{\n  name = \"lib\" + i + \".so\";\n"
                     "  r = DllLoad(name, h);\n  i = i + 1;\n}\nPrint(\"\" + r + \" \" + h);\n"
                     "DllFree(7);\nr = DllLoad(\"lib50.so\", h);\nPrint(\" \" + r);\nreturn(0);\n");
  EXPECT_EQ(ReadFile("_stdout1.txt"), "-2 -2 7");
  EXPECT_EQ(TheGlobalDlls().Count(), before + 50);
  a.reset();
  EXPECT_EQ(TheGlobalDlls().Count(), before);
}

TEST(LibraryCalls, ANameNotExportedIsLoggedAndKeepsOneRecord) {
  WorkDir dir;
  SetRunLogLevel(1);
  CreateRunLog("msg_log.txt", 0, true, true);
  // The library is taken from the registry directly, with no script. The Release below balances
  // this Acquire.
  TagDllName* lib = TheGlobalDlls().Acquire(HVTEL_EXAMPLE_LIBRARY);
  ASSERT_TRUE(lib->loaded());
  const int n = lib->Bind("NoSuchExport", 1);
  // Binding a name that is not exported twice gives the same result both times.
  EXPECT_EQ(lib->Bind("NoSuchExport", 1), n) << "binding it again in a loop does not grow the list";
  EXPECT_EQ(lib->Find("NoSuchExport", nullptr), nullptr);
  int count = 0;
  lib->Bind("HvAdd", 3);
  EXPECT_NE(lib->Find("HvAdd", &count), nullptr);
  EXPECT_EQ(count, 3);
  TheGlobalDlls().Release(lib);
  DestroyRunLog();
  SetRunLogLevel(0);
  EXPECT_NE(ReadFile("msg_log.txt").find("'NoSuchExport' Not found for DLL."), std::string::npos);
}

TEST(LibraryCalls, AnExceptionInALibraryFunctionGivesMinus100AndALogLine) {
  WorkDir dir;
  fs::copy_file(HVTEL_THROW_LIBRARY, "hvtest_throw.so");
  SetRunLogLevel(1);
  CreateRunLog("msg_log.txt", 0, true, true);
  // The script calls Throw, bound with no parameters. The test expects its result to be -100 and
  // the log to contain the thrown message.
  auto a = RunOnLine(1,
                     "h = -1;\nDllLoad(\"hvtest_throw.so\", h);\nDllFunction(h, \"Throw\", 0);\n"
                     "r = Throw();\nPrint(\"\" + r);\nreturn(0);\n");
  DestroyRunLog();
  SetRunLogLevel(0);
  EXPECT_EQ(ReadFile("_stdout1.txt"), "-100");
  EXPECT_NE(ReadFile("msg_log.txt").find("DllRun Err: Throw(): boom"), std::string::npos) << ReadFile("msg_log.txt");
}

}  // namespace
}  // namespace hv::testing
