// A program a test runs beside itself (a peer server, a client): its standard
// output comes through a pipe; it is ended (SIGTERM, then SIGKILL) and waited
// for when the object ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hv::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (looked up in PATH) in the working directory, its standard
  // error shared with the test's. False when it cannot be started.
  bool Start(const std::vector<std::string>& argv);
  // The next line of its output without the newline; nothing when the output
  // ends or `limit` passes first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit);
  // The rest of its output until it ends it (or `limit` passes), and waits
  // for its end (stopping it when it has not ended by then).
  std::string ReadAll(std::chrono::milliseconds limit);
  // Ends it if it runs and waits for it; its exit status (-1: killed or not started).
  int Stop();

 private:
  // Reads what is there within `ms`: false at the end of the output or the limit.
  bool Fill(int ms);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// Whether a program can be found in PATH.
bool HaveProgram(const std::string& name);

}  // namespace hv::testing
