// The terminal debugger, the client's side: connects to the server's control
// socket, sends the user's commands and shows what the server says, in UTF-8.
// Standard input and the socket are read side by side, so that a stop the
// server reports while the user is at the prompt is shown at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/text.h"
#include "host/control_commands.h"
#include "host/control_socket.h"
#include "host/debug_terminal.h"

namespace hv {

namespace {

int g_interruptPipe[2] = {-1, -1};

// Async-signal-safe: Ctrl-C pauses the line instead of ending the client.
void OnInterrupt(int) {
  const char b = 'i';
  [[maybe_unused]] ssize_t n = ::write(g_interruptPipe[1], &b, 1);
}

bool SendLine(int fd, std::string line) {
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(size_t(n));
  }
  return true;
}

// Commands an empty line repeats, as in gdb.
bool Repeatable(std::string_view command) {
  const std::string_view word = command.substr(0, command.find(' '));
  return word == "s" || word == "step" || word == "n" || word == "next" || word == "l" || word == "list";
}

class Client {
 public:
  Client(int fd, std::string prompt) : fd_(fd), prompt_(std::move(prompt)), tty_(::isatty(0) == 1) {}
  int Run();

 private:
  // One line from the server; false when the session is over (status_ set).
  bool FromServer(std::string_view line);
  void FromUser(std::string line);

  const int fd_;
  const std::string prompt_;
  const bool tty_;
  bool inputEnded_ = false;
  bool started_ = false;  // the server has answered: the user's commands may go
  std::string last_;
  int status_ = 1;
};

int Client::Run() {
  std::string fromServer, fromUser;
  char buf[4096];
  for (;;) {
    pollfd fds[3] = {{fd_, POLLIN, 0}, {inputEnded_ || !started_ ? -1 : 0, POLLIN, 0}, {g_interruptPipe[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents & POLLIN) {
      char b;
      while (::read(g_interruptPipe[0], &b, 1) == 1) {
      }
      std::fputs("\n", stdout);
      std::fflush(stdout);
      if (!SendLine(fd_, "interrupt")) break;
    }
    if (fds[0].revents) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      fromServer.append(buf, size_t(n));
      for (size_t end; (end = fromServer.find('\n')) != std::string::npos;) {
        const std::string line = fromServer.substr(0, end);
        fromServer.erase(0, end + 1);
        if (!FromServer(line)) return status_;
      }
      std::fflush(stdout);
    }
    if (fds[1].revents) {
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // End of input: leave the line running, as detach does.
        inputEnded_ = true;
        if (!fromUser.empty()) FromUser(std::move(fromUser));
        if (!SendLine(fd_, "detach")) break;
        continue;
      }
      fromUser.append(buf, size_t(n));
      for (size_t end; (end = fromUser.find('\n')) != std::string::npos;) {
        std::string line = fromUser.substr(0, end);
        fromUser.erase(0, end + 1);
        FromUser(std::move(line));
      }
    }
  }
  std::fputs("hvtel: the server ended the session\n", stderr);
  return 1;
}

bool Client::FromServer(std::string_view line) {
  const char tag = line.empty() ? kDebugOutput : line[0];
  if (!started_ && tag != kDebugOutput && tag != kDebugReady && tag != kDebugEnd && tag != kDebugRefused) {
    // The socket's own refusal ("error: ..."): no session began.
    std::fprintf(stderr, "hvtel: debug: %s\n", Utf8FromGbk(line).c_str());
    status_ = 1;
    return false;
  }
  started_ = true;
  const std::string text = Utf8FromGbk(line.empty() ? line : line.substr(1));
  switch (tag) {
    case kDebugReady:
      if (tty_ && !inputEnded_) std::fputs(prompt_.c_str(), stdout);
      return true;
    case kDebugEnd:
      std::printf("%s\n", text.c_str());
      status_ = 0;
      return false;
    case kDebugRefused:
      std::fprintf(stderr, "hvtel: debug: %s\n", text.c_str());
      status_ = 1;
      return false;
    default: std::printf("%s\n", text.c_str()); return true;
  }
}

void Client::FromUser(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find_first_not_of(" \t") == std::string::npos) {
    if (last_.empty()) {
      if (tty_) std::fputs(prompt_.c_str(), stdout);
      std::fflush(stdout);
      return;
    }
    line = last_;
  }
  last_ = Repeatable(line) ? line : std::string();
  std::string gbk = GbkFromUtf8(line);
  if (gbk.size() > kControlLineMax) gbk.resize(kControlLineMax);
  SendLine(fd_, gbk);
}

}  // namespace

int RunDebugClient(const std::string& home, const std::string& line) {
  const std::string where = home.empty() ? "." : home;
  int fd = -1;
  std::string error;
  const int rc = ConnectControl(home, &fd, &error);
  if (rc == -1) {
    std::fprintf(stderr, "hvtel: no server is running in %s\n", where.c_str());
    return 1;
  }
  if (rc != 0) {
    std::fprintf(stderr, "hvtel: cannot reach the server in %s: %s\n", where.c_str(), error.c_str());
    return 1;
  }
  // A refusal may have come (and the server closed) before the request
  // went: the client reads it all the same.
  if (!SendLine(fd, "debug " + line)) {
    std::string refusal;
    char buf[512];
    for (ssize_t n; refusal.find('\n') == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      refusal.append(buf, size_t(n));
    }
    ::close(fd);
    if (const size_t end = refusal.find('\n'); end != std::string::npos) {
      std::fprintf(stderr, "hvtel: debug: %s\n", Utf8FromGbk(refusal.substr(0, end)).c_str());
    } else {
      std::fprintf(stderr, "hvtel: the server in %s did not take the request\n", where.c_str());
    }
    return 1;
  }
  // Without the pipe Ctrl-C keeps its default action (the client ends; the
  // server then detaches).
  const bool interrupts = ::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) == 0;
  struct sigaction sa {
  }, old{};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  if (interrupts) sigaction(SIGINT, &sa, &old);
  const int status = Client(fd, "(line " + line + ") ").Run();
  if (interrupts) {
    sigaction(SIGINT, &old, nullptr);
    ::close(g_interruptPipe[0]);
    ::close(g_interruptPipe[1]);
  }
  g_interruptPipe[0] = g_interruptPipe[1] = -1;
  ::close(fd);
  return status;
}

}  // namespace hv
