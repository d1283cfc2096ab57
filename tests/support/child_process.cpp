/*
 * Runs a helper program with its standard output on a pipe, and reads that output in lines or all
 * at once, each read bounded by a time limit. Start spawns the program and keeps the pipe's read
 * end in out_. Fill adds to pending_ whatever arrives; ReadLine and ReadAll take text out of
 * pending_. Stop closes the pipe and reaps the child, escalating from SIGTERM to SIGKILL.
 * HaveProgram searches PATH without starting a shell.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace hv::testing {

bool ChildProcess::Start(const std::vector<std::string>& argv) {
  // A second Start is refused while a child is still held, so its pid and pipe are never
  // overwritten.
  if (argv.empty() || pid_ > 0) return false;
  int pipe[2];
  // O_CLOEXEC keeps both pipe ends out of the program; the dup2 onto descriptor 1 gives it a copy
  // without that flag.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (rc != 0) {
    ::close(pipe[0]);
    return false;
  }
  pid_ = pid;
  out_ = pipe[0];
  return true;
}

bool ChildProcess::Fill(int ms) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  // A timeout or poll error returns false but leaves out_ open, so callers can tell "nothing yet"
  // from "ended".
  if (::poll(&p, 1, ms) <= 0) return false;
  char buf[4096];
  const ssize_t n = ::read(out_, buf, sizeof buf);
  // Zero is end of file; on it or a read error the pipe is closed, and out_ < 0 then marks the
  // output as finished.
  if (n <= 0) {
    ::close(out_);
    out_ = -1;
    return false;
  }
  pending_.append(buf, size_t(n));
  return true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Only complete lines are returned: for pending "ab\ncd" this gives "ab" and keeps "cd" until
    // its newline arrives, or for ReadAll.
    if (const size_t nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (!Fill(int(left.count())) && out_ < 0)) return std::nullopt;
  }
}

std::string ChildProcess::ReadAll(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    Fill(int(left.count()));
  }
  std::string all = std::move(pending_);
  // A moved-from string has an unspecified value, so it is cleared explicitly.
  pending_.clear();
  Stop();
  return all;
}

int ChildProcess::Stop() {
  // The pipe is closed first, so a child still writing meets a pipe with no reader instead of
  // blocking.
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) {
    ::kill(pid_, SIGTERM);
    // The child gets 300 × 10 ms, about 3 s, after SIGTERM before it is killed.
    for (int i = 0; i < 300 && done == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      done = ::waitpid(pid_, &status, WNOHANG);
    }
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      done = ::waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
  // Only a normal exit yields a code; a child ended by a signal, or a failed waitpid, gives -1.
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  size_t start = 0;
  // The <= test also visits the empty entry after a trailing colon: for "/bin:" the second pass
  // reads "" at 5, skips it and stops.
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace hv::testing
