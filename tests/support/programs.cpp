/*
 * FindProgram builds a search list from PATH's colon-separated entries, followed by fixed system
 * directories, and returns the first entry that holds an executable with that name. RunProgram
 * forks and executes argv without a shell. One pipe carries the child's standard output and error
 * together, and the parent reads it to end of file before reaping the child.
 */
#include "support/programs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace hv::testing {

namespace fs = std::filesystem;

std::string FindProgram(std::string_view name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    // "/a::/b" yields "/a", "", "/b"; the empty entry is skipped by the check below, not here.
    for (size_t start = 0;;) {
      const size_t colon = p.find(':', start);
      dirs.push_back(p.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  for (const char* d : {"/usr/sbin", "/usr/bin", "/sbin", "/usr/libexec"}) dirs.emplace_back(d);
  for (const auto& d : dirs) {
    const fs::path candidate = fs::path(d) / name;
    if (!d.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

int RunProgram(const std::vector<std::string>& argv, std::string* out) {
  int fds[2];
  // With O_CLOEXEC the pipe's own descriptors close at exec. The dup2 copies on 1 and 2 stay open,
  // so the child's end closes exactly when it exits.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // Everything the child needs is made before fork: it only calls
  // async-signal-safe functions.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    execv(args[0], args.data());
    // Only reached when execv fails, so a missing or non-executable program returns 127, not -1.
    _exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // The parent has closed its write end above; otherwise this read would never see end of file.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text;
  // A child ended by a signal also yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace hv::testing
