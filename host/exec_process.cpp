#include "host/exec_process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/paths.h"

extern char** environ;

namespace hv {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The reaper of children left running: a thread that blocks in poll on a
// pidfd per child (and an eventfd that announces new ones) and reaps each as
// it ends. Where pidfds are missing it looks once a second instead. With no
// child left the thread ends and holds no descriptor; the next child starts
// it again.
class ChildReaper {
 public:
  ChildReaper() = default;
  ~ChildReaper() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    for (const Child& c : children_) {
      if (c.pidfd >= 0) ::close(c.pidfd);
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  void Adopt(pid_t pid) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));  // closed on exec by itself
    {
      std::lock_guard<std::mutex> lock(mu_);
      children_.push_back(Child{pid, pidfd});
      if (!running_) {
        if (thread_.joinable()) thread_.join();  // it has let go of the lock for good
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        running_ = true;
        thread_ = std::thread([this] { Loop(); });
      }
    }
    Wake();
  }

  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return children_.size();
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;  // -1: none (looked at once a second)
  };

  void Wake() {
    std::lock_guard<std::mutex> lock(mu_);
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  void Loop() {
    std::vector<pollfd> fds;
    for (;;) {
      bool polling = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        for (auto it = children_.begin(); it != children_.end();) {
          int status = 0;
          if (::waitpid(it->pid, &status, WNOHANG) != 0) {  // ended (or not ours any more)
            if (it->pidfd >= 0) ::close(it->pidfd);
            it = children_.erase(it);
            continue;
          }
          if (it->pidfd >= 0) {
            fds.push_back(pollfd{it->pidfd, POLLIN, 0});
          } else {
            polling = true;
          }
          ++it;
        }
        if (children_.empty()) {
          ::close(wakeFd_);
          wakeFd_ = -1;
          running_ = false;
          return;
        }
      }
      ::poll(fds.data(), fds.size(), polling ? 1000 : -1);
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(fds[0].fd, &count, sizeof count);
    }
  }

  std::mutex mu_;
  int wakeFd_ = -1;  // while the thread runs
  std::vector<Child> children_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

ChildReaper& Reaper() {
  static ChildReaper reaper;
  return reaper;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n) return args;
  // The program: within its first quotes, or up to the first blank; no
  // backslash rules.
  std::string program;
  if (line[i] == '"') {
    const size_t close = line.find('"', i + 1);
    program.assign(line.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1));
    i = close == std::string_view::npos ? n : close + 1;
  }
  while (i < n && !IsBlank(line[i])) program.push_back(line[i++]);
  args.push_back(std::move(program));

  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      size_t slashes = 0;
      while (i < n && line[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < n && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg.push_back('"');  // an escaped quote
          ++i;
        } else if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');  // "" within quotes
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg.append(slashes, '\\');
      if (i == n || (!quoted && IsBlank(line[i]))) break;
      arg.push_back(line[i++]);
    }
    args.push_back(std::move(arg));
  }
  return args;
}

pid_t SpawnProgram(const std::vector<std::string>& argv, int* err) {
  if (argv.empty() || argv[0].empty()) {
    if (err) *err = ENOENT;
    return -1;
  }
  const std::string file = HostPath(argv[0]);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  args.push_back(const_cast<char*>(file.c_str()));
  for (size_t k = 1; k < argv.size(); ++k) args.push_back(const_cast<char*>(argv[k].c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing of ours beyond stdin, stdout, stderr
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);  // SIGPIPE is ignored here, not in the child
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, file.c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    if (err) *err = rc;
    return -1;
  }
  return pid;
}

bool WaitChild(pid_t pid, int64_t ms, int* exitCode, const std::function<bool()>& stop) {
  constexpr int64_t kPollMs = 10;
  const int64_t end = TickMs() + ms;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (exitCode) *exitCode = ExitCodeOf(status);
      return true;
    }
    if (r < 0 && errno != EINTR) {  // reaped elsewhere: ended, its status unknown
      if (exitCode) *exitCode = -1;
      return true;
    }
    const int64_t left = end - TickMs();
    if (left <= 0 || (stop && stop())) return false;
    SleepMs(std::min(left, kPollMs));
  }
}

void KillChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void LeaveChild(pid_t pid) { Reaper().Adopt(pid); }

size_t ChildrenLeft() { return Reaper().Count(); }

}  // namespace hv
