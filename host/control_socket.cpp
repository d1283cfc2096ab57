/*
 * Runs a command server on a Unix-domain socket with one polling thread, and provides the client
 * side. The constructor binds the socket and starts Serve. Serve polls the listening socket, an
 * eventfd that Close writes to in order to wake it, and every connection. For each connection it
 * reads one request line, dispatches it, and sends the answer without blocking. A session command
 * hands its socket to a thread of its own; these threads are tracked under sessionsMu_ and joined
 * by ReapSessions. ConnectControl and SendControlCommand send one line and wait, up to the
 * timeout, for one line back.
 */
#include "host/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "base/log_rate.h"
#include "base/paths.h"
#include "base/runlog.h"
#include "base/strfmt.h"

namespace hv {

namespace {

// The deadline is set at accept for the request, then restarted by Answer for the reply.
constexpr int64_t kClientTimeoutMs = 5000;  // to send the request, and to take the answer
// The limit counts open connections and running sessions together.
constexpr size_t kMaxClients = 32;          // connections and sessions at one time
// When no connection is pending, poll still returns this often, so finished sessions get joined.
constexpr int kIdlePollMs = 1000;           // finished sessions are joined this often

// sun_path must keep a terminating zero, so a path of sizeof sun_path bytes or more is refused.
// The memset supplies that zero.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Sends what the socket takes at once; true when all of it went.
bool SendNow(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_DONTWAIT keeps the server thread from ever waiting. MSG_NOSIGNAL turns a closed peer
    // into an error instead of a SIGPIPE. Whatever the socket cannot take at once is dropped.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

// Refused clients of other users: one log line per refusal, a few a minute.
LogRateLimit& RefusalLog() {
  // Allows at most 5 log lines in any 60000 ms.
  static LogRateLimit limit(5, 60000);
  return limit;
}

}  // namespace

struct ControlServer::Conn {
  int fd = -1;
  uid_t uid = 0;
  pid_t pid = 0;
  // TickMs time by which the client must finish sending, or finish taking the answer.
  int64_t deadline = 0;
  std::string in;
  std::string out;  // the answer, while the client has not taken all of it
  // How many bytes of out have been sent so far.
  size_t outDone = 0;
};

struct ControlServer::Session {
  int fd = -1;
  // A copy of the request that the session's argument view points into. It lives as long as the
  // Session does.
  std::string line;
  // Set by the session thread when its function returns, so ReapSessions can join the thread
  // without waiting.
  std::atomic<bool> done{false};
  std::thread thread;
};

// ---------------------------------------------------------------- server

ControlServer::ControlServer(HostCore& host, std::string name, const ControlCommands& commands)
    : host_(host), name_(std::move(name)), commands_(commands) {
  sockaddr_un addr;
  if (!FillAddress(name_, addr)) {
    error_ = "the socket path is too long";
    return;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  struct stat st;
  // bind fails on an existing path, so a leftover socket file is removed first. A directory is
  // left alone, and bind then reports the error.
  if (::lstat(name_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(name_.c_str());
  // The socket file takes the socket's mode less the umask: owner-only
  // whatever the umask says. The peer check below holds in any case.
  ::fchmod(fd, 0600);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(name_.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0) {
    error_ = std::strerror(errno);
    // error_ is set and listenFd_ stays -1, so Listening reports false.
    WriteRunLogAlwaysF("control socket %s: %s", name_.c_str(), error_.c_str());
    ::close(fd);
    return;
  }
  listenFd_ = fd;
  // Close writes to this eventfd to wake Serve out of poll.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

ControlServer::~ControlServer() { Close(); }

void ControlServer::Close() {
  // stop_ is set before the wake write, so the thread sees it as soon as poll returns.
  stop_.store(true);
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
  // The serving thread is joined before every session is ended, so no new session can start in the
  // meantime.
  if (thread_.joinable()) thread_.join();
  ReapSessions(true);
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(HomeFile(name_).c_str());  // a script may have moved the working directory
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

void ControlServer::Serve() {
  std::vector<Conn> conns;
  std::vector<pollfd> fds;
  while (!stop_.load()) {
    // Slot 0 is the listening socket and slot 1 is the eventfd. Connection i sits in slot i + 2.
    fds.assign({{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}});
    int64_t next = kNoDeadline;
    for (const Conn& c : conns) {
      fds.push_back({c.fd, short(c.out.empty() ? POLLIN : POLLOUT), 0});
      next = std::min(next, c.deadline);
    }
    // Waits until the nearest deadline, at most 250 ms. For example, a deadline 4000 ms away waits
    // 250 ms, and one already past waits 0.
    const int timeout = next == kNoDeadline ? kIdlePollMs : int(std::clamp<int64_t>(next - TickMs(), 0, 250));
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (stop_.load()) break;
    // Only connections that existed at poll time have results in fds. Those accepted just now wait
    // for the next round.
    const size_t polled = conns.size();
    if (fds[0].revents & POLLIN) Accept(conns);  // appended: the polled ones keep their places
    const int64_t now = TickMs();
    for (size_t i = 0; i < polled; ++i) {
      Conn& c = conns[i];
      bool keep = true;
      // A connection that has no answer yet reads its request; one with an answer pending sends
      // more of it.
      if (fds[i + 2].revents) keep = c.out.empty() ? Receive(c) : Flush(c);
      if (keep && now >= c.deadline) keep = false;  // silent, or not taking its answer
      if (!keep && c.fd >= 0) {                     // a session has taken its socket already
        ::close(c.fd);
        c.fd = -1;
      }
    }
    // Removes every closed connection, including those whose socket a session took.
    std::erase_if(conns, [](const Conn& c) { return c.fd < 0; });
    ReapSessions(false);
    std::lock_guard lock(sessionsMu_);
    // The lock makes the session count consistent with the connection count published in clients_.
    clients_.store(int(conns.size() + sessions_.size()));
  }
  for (Conn& c : conns) ::close(c.fd);
  clients_.store(0);
}

void ControlServer::Accept(std::vector<Conn>& conns) {
  for (;;) {
    // The listening socket is non-blocking, so the loop accepts the whole backlog and stops at
    // EAGAIN.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE) SleepMs(100);  // out of descriptors: do not spin
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only the server's own effective user or root is served. A failed credential lookup is
    // refused as well.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != ::geteuid() && cred.uid != 0)) {
      int held = 0;
      if (RefusalLog().Allow(&held)) {
        // held is the number of refusals held back since the last line that was logged.
        WriteRunLogAlwaysF("control socket: refused a client of user %u (process %d)%s", unsigned(cred.uid),
                           int(cred.pid), held > 0 ? StrFormat(", %d more not logged", held).c_str() : "");
      }
      SendNow(fd, "error: permission denied\n");
      ::close(fd);
      continue;
    }
    size_t sessions = 0;
    {
      std::lock_guard lock(sessionsMu_);
      sessions = sessions_.size();
    }
    if (conns.size() + sessions >= kMaxClients) {
      SendNow(fd, "error: too many clients\n");
      ::close(fd);
      continue;
    }
    // The request deadline starts at accept.
    conns.push_back(Conn{fd, cred.uid, cred.pid, TickMs() + kClientTimeoutMs, {}, {}, 0});
  }
}

bool ControlServer::Receive(Conn& c) {
  bool ended = false;
  char buf[1024];
  // Reading stops once more than kControlLineMax + 1 bytes are held, which is enough to tell that
  // a request is too long.
  while (c.in.size() <= kControlLineMax + 1) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      c.in.append(buf, size_t(n));
      continue;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  size_t end = c.in.find('\n');
  if (end == std::string::npos) {
    if (c.in.size() > kControlLineMax + 1)
      return Answer(c, StrFormat("error: request longer than %zu bytes", kControlLineMax));
    // No line feed yet and the client is still open: the connection is kept and polled again.
    if (!ended) return true;  // more to come
    if (c.in.empty()) return false;
    end = c.in.size();  // the client ended its request without a line feed
  } else if (end + 1 < c.in.size()) {
    // Bytes after the line feed would be a second request.
    return Answer(c, "error: one request per connection");
  }
  std::string_view line(c.in.data(), end);
  // Dropping a carriage return lets CRLF clients work. The length is checked after it is removed,
  // so 4096 bytes followed by a carriage return and a line feed still pass.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kControlLineMax)
    return Answer(c, StrFormat("error: request longer than %zu bytes", kControlLineMax));
  return Dispatch(c, line);
}

bool ControlServer::Dispatch(Conn& c, std::string_view line) {
  // A client that has given up waiting is told nothing, and its request is
  // not run: it has reported a failure.
  pollfd p{c.fd, POLLOUT, 0};
  // A zero-timeout poll detects a hang-up without waiting.
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) return false;
  const size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const ControlEntry* entry = commands_.Find(word);
  if (!entry) return Answer(c, "error: unknown command");
  if (entry->session) {
    StartSession(c, *entry, line);
    // Returning false lets Serve drop the Conn. StartSession has already cleared c.fd, so the
    // socket is not closed.
    return false;
  }
  // For example, "quit" has no space and gets empty arguments, while "keys 3 ab" gets "3 ab".
  const std::string_view args = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return Answer(c, entry->answer(ControlRequest{host_, args, c.uid, c.pid}));
}

bool ControlServer::Answer(Conn& c, std::string text) {
  c.out = std::move(text);
  c.out += '\n';
  c.outDone = 0;
  // Restarting the deadline gives the client the full timeout to read the answer.
  c.deadline = TickMs() + kClientTimeoutMs;
  return Flush(c);
}

bool ControlServer::Flush(Conn& c) {
  while (c.outDone < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.outDone, c.out.size() - c.outDone, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.outDone += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // On EAGAIN the connection is kept and polled for POLLOUT. Any other failure ends it.
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);  // wait until it can take more
    }
  }
  // Everything has been sent, so the connection can be closed.
  return false;  // answered: the connection is done
}

void ControlServer::StartSession(Conn& c, const ControlEntry& entry, std::string_view line) {
  auto s = std::make_unique<Session>();
  s->fd = c.fd;
  s->line = std::string(line);
  c.fd = -1;  // the session owns it now
  ::fcntl(s->fd, F_SETFL, ::fcntl(s->fd, F_GETFL) & ~O_NONBLOCK);
  const size_t space = s->line.find(' ');
  const std::string_view args =
      space == std::string::npos ? std::string_view() : std::string_view(s->line).substr(space + 1);
  Session* raw = s.get();
  const ControlSessionFn run = entry.session;
  // The argument view points into s->line on the heap, so it stays valid after the unique_ptr
  // moves into sessions_.
  const ControlRequest request{host_, args, c.uid, c.pid};
  // The thread is started and stored under the lock, so ReapSessions never finds a Session whose
  // thread has not been assigned yet.
  std::lock_guard lock(sessionsMu_);
  raw->thread = std::thread([raw, run, request] {
    run(request, raw->fd);
    raw->done.store(true);
  });
  sessions_.push_back(std::move(s));
}

void ControlServer::ReapSessions(bool all) {
  std::lock_guard lock(sessionsMu_);
  if (all)
    for (auto& s : sessions_) ::shutdown(s->fd, SHUT_RDWR);
  std::erase_if(sessions_, [all](const std::unique_ptr<Session>& s) {
    // On a routine pass only finished sessions are joined, so Serve never waits on one.
    if (!all && !s->done.load()) return false;
    s->thread.join();
    ::close(s->fd);
    return true;
  });
}

// ---------------------------------------------------------------- client

int ConnectControl(const std::string& home, int* fd, std::string* error) {
  // With an empty home, the path is relative to the working directory.
  std::string path = home.empty() ? std::string(kControlSocketName) : home + "/" + kControlSocketName;
  sockaddr_un addr;
  int dir = -1;
  if (!FillAddress(path, addr)) {
    // A long home: reached through a descriptor of the directory.
    dir = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    // The /proc/self/fd path reaches the socket through the open directory descriptor, which stays
    // open until the connect is done.
    path = StrFormat("/proc/self/fd/%d/%s", dir, kControlSocketName);
    FillAddress(path, addr);
  }
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc = 0;
  if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    // No file, a refused connection, or a missing directory means nobody is listening (-1). Any
    // other failure returns -2.
    rc = s >= 0 && (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR) ? -1 : -2;
    if (error) *error = std::strerror(err);
    if (s >= 0) ::close(s);
  }
  if (dir >= 0) ::close(dir);
  // *fd is written only on success.
  if (rc == 0) *fd = s;
  return rc;
}

int SendControlCommand(const std::string& home, std::string_view command, std::string* answer, std::string* error) {
  int fd = -1;
  if (const int rc = ConnectControl(home, &fd, error); rc != 0) return rc;
  std::string line(command);
  line += '\n';
  // One deadline covers both the send and the wait for the answer.
  const int64_t deadline = TickMs() + kClientTimeoutMs;
  bool sent = true;
  for (std::string_view rest = line; sent && !rest.empty();) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    sent = n > 0;
    if (sent) rest.remove_prefix(size_t(n));
  }
  // A refusal may have come (and the server closed) before the request went:
  // it is read all the same.
  std::string reply;
  bool whole = false;
  while (!whole) {
    const int64_t left = deadline - TickMs();
    pollfd p{fd, POLLIN, 0};
    // Waits at most 250 ms at a time. An EINTR retries, while a timeout or any other poll error
    // stops the wait.
    if (left <= 0 || ::poll(&p, 1, int(std::min<int64_t>(left, 250))) < 0) {
      if (left <= 0 || errno != EINTR) break;
      continue;
    }
    if (!p.revents) continue;
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream or a read error stops the wait, and the reply stays incomplete.
    if (n <= 0) break;
    reply.append(buf, size_t(n));
    whole = reply.find('\n') != std::string::npos;
  }
  ::close(fd);
  if (!whole) {
    if (error) *error = sent ? "no answer" : "the request could not be sent";
    return -2;
  }
  // Keeps only the text before the first line feed.
  reply.resize(reply.find('\n'));
  if (answer) *answer = reply;
  return 0;
}

}  // namespace hv
