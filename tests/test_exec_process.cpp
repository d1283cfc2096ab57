// Starting programs for Exec: how a command line splits, what a child gets
// of ours (nothing beyond the standard streams), and that children left
// running are reaped when they end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/exec_process.h"
#include "support/temp_dir.h"

namespace hv::testing {
namespace {

using Args = std::vector<std::string>;

TEST(ExecProcess, CommandLinesSplitByTheHostsQuotingRules) {
  const struct {
    const char* line;
    Args want;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"  prog \t a   b  ", {"prog", "a", "b"}},
      {"", {}},
      {"   ", {}},
      {"\"C:\\Program Files\\x.exe\" arg", {"C:\\Program Files\\x.exe", "arg"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \\\"a\\\"", {"prog", "\"a\""}},                   // \" is a literal quote
      {"prog a\\\\\"b c\"", {"prog", "a\\b c"}},               // \\" : one backslash, then quoting
      {"prog a\\\\\\\"b", {"prog", "a\\\"b"}},                 // \\\" : a backslash and a quote
      {"prog a\\b c:\\dir\\", {"prog", "a\\b", "c:\\dir\\"}},  // other backslashes stay
      {"prog \"a \"\"b\"\" c\"", {"prog", "a \"b\" c"}},       // "" within quotes
      {"prog \"\"", {"prog", ""}},
      {"prog \"unclosed arg", {"prog", "unclosed arg"}},
      {"pr\\og\\ x", {"pr\\og\\", "x"}},  // the program name keeps its backslashes
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.want) << c.line;
}

// Waits (with a generous limit) until pred holds.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ExecProcess, AChildGetsNoDescriptorOfOursBeyondTheStandardStreams) {
  TempDir dir;
  // A descriptor left inheritable on purpose: the child must not see it.
  const int opened = ::open("leak.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(opened, 3);
  const int leaky = ::dup2(opened, 57);
  ::close(opened);
  ASSERT_EQ(leaky, 57);
  int err = 0;
  const pid_t pid = SpawnProgram({"/bin/sh", "-c", "ls /proc/self/fd > fds.txt"}, &err);
  ASSERT_GT(pid, 0) << err;
  int code = -1;
  ASSERT_TRUE(WaitChild(pid, 20000, &code, {}));
  EXPECT_EQ(code, 0);
  ::close(leaky);
  // 0, 1, 2, and the descriptor ls opens to read the directory.
  std::string fds = ReadFile("fds.txt");
  EXPECT_EQ(fds.find(std::to_string(leaky) + "\n"), std::string::npos) << fds;
  EXPECT_EQ(fds.substr(0, 6), "0\n1\n2\n") << fds;
}

TEST(ExecProcess, ExitCodesSignalsAndMissingPrograms) {
  int err = 0;
  int code = 0;
  pid_t pid = SpawnProgram({"/bin/sh", "-c", "exit 7"}, &err);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitChild(pid, 20000, &code, {}));
  EXPECT_EQ(code, 7);

  // A child that ends by a signal: 128 + the signal, as shells report it.
  pid = SpawnProgram({"/bin/sh", "-c", "kill -TERM $$"}, &err);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitChild(pid, 20000, &code, {}));
  EXPECT_EQ(code, 128 + SIGTERM);

  EXPECT_EQ(SpawnProgram({"no_such_program_for_hvtel"}, &err), -1);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(SpawnProgram({}, &err), -1);

  // A wait that a stop ends early leaves the child running.
  pid = SpawnProgram({"/bin/sleep", "30"}, &err);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(WaitChild(pid, 60000, &code, [] { return true; }));
  KillChild(pid);
  EXPECT_EQ(::kill(pid, 0), -1) << "a killed child is reaped at once";
}

TEST(ExecProcess, ChildrenLeftRunningAreReapedWhenTheyEnd) {
  int err = 0;
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    const pid_t pid = SpawnProgram({"/bin/sleep", "0.2"}, &err);
    ASSERT_GT(pid, 0);
    LeaveChild(pid);
    pids.push_back(pid);
  }
  ASSERT_TRUE(WaitFor([] { return ChildrenLeft() == 0; }));
  // Reaped: no zombie keeps the id.
  for (pid_t pid : pids) EXPECT_EQ(::kill(pid, 0), -1) << pid;
}

}  // namespace
}  // namespace hv::testing
