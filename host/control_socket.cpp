#include "host/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/runlog.h"
#include "host/board_commands.h"
#include "host/host_core.h"

namespace hv {

namespace {

constexpr int kCommandMax = 4096;
constexpr int kClientTimeoutMs = 5000;

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Reads one line (without its line feed) within timeoutMs.
bool ReadLine(int fd, std::string& out, int timeoutMs) {
  out.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char c;
  while (out.size() < size_t(kCommandMax)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) return false;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return !out.empty();
    if (c == '\n') return true;
    out.push_back(c);
  }
  return true;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(size_t(n));
  }
}

// Changes into home for the lifetime of the guard (socket paths are short).
class InDirectory {
 public:
  explicit InDirectory(const std::string& home) {
    if (home.empty()) return;
    old_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok_ = ::chdir(home.c_str()) == 0;
  }
  ~InDirectory() {
    if (old_ >= 0) {
      [[maybe_unused]] int rc = ::fchdir(old_);
      ::close(old_);
    }
  }
  bool ok() const { return ok_; }

 private:
  int old_ = -1;
  bool ok_ = true;
};

}  // namespace

// ---------------------------------------------------------------- server

ControlServer::ControlServer(HostCore& host, std::string name) : host_(host), name_(std::move(name)) {
  sockaddr_un addr;
  if (!FillAddress(name_, addr)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::unlink(name_.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    WriteRunLogAlwaysF("control socket %s: %s", name_.c_str(), std::strerror(errno));
    ::close(fd);
    return;
  }
  listenFd_ = fd;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

ControlServer::~ControlServer() { Close(); }

void ControlServer::Close() {
  stop_.store(true);
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(name_.c_str());
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

void ControlServer::Serve() {
  while (!stop_.load()) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stop_.load() || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & POLLIN)) continue;
    const int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::string command;
    if (ReadLine(conn, command, kClientTimeoutMs)) {
      if (!command.empty() && command.back() == '\r') command.pop_back();
      WriteAll(conn, Handle(command) + "\n");
    }
    ::close(conn);
  }
}

std::string ControlServer::Handle(std::string_view command) {
  const size_t space = command.find(' ');
  const std::string_view verb = command.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? std::string_view() : command.substr(space + 1);
  if (verb == "quit") {
    WriteRawLog("HasQuitEvent!");
    host_.PostQuit();
    return "ok";
  }
  if (verb == "show") {
    host_.PostShow();
    return "ok";
  }
  if (verb == "reload") return host_.Reload() ? "ok" : "error: no line manager is running";
  if (verb == "keys") {
    const size_t sp = rest.find(' ');
    const std::string number(rest.substr(0, sp));
    char* end = nullptr;
    const long line = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != 0 || sp == std::string_view::npos) return "error: usage: keys LINE TEXT";
    if (!host_.TypeKeys(int(line), rest.substr(sp + 1))) return "error: no such line";
    return "ok";
  }
  if (verb == "board") return HandleBoardCommand(rest);
  return "error: unknown command";
}

// ---------------------------------------------------------------- client

int SendControlCommand(const std::string& home, std::string_view command, std::string* answer) {
  InDirectory in(home);
  if (!in.ok()) return -1;
  sockaddr_un addr;
  FillAddress(kControlSocketName, addr);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -2;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  std::string line(command);
  line += '\n';
  WriteAll(fd, line);
  std::string reply;
  const bool ok = ReadLine(fd, reply, kClientTimeoutMs);
  ::close(fd);
  if (!ok) return -2;
  if (answer) *answer = reply;
  return 0;
}

bool AcquireInstanceLock() {
  const int fd = ::open(kLockFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the lock lasts as long as the process
}

bool WaitInstanceEnded(const std::string& home, int timeoutMs) {
  const std::string path = home.empty() ? std::string(kLockFileName) : home + "/" + kLockFileName;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    if (free) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(50 * 1000);
  }
}

}  // namespace hv
