/*
 * Keeps script sockets in a process-wide table keyed by ids that only count up. Find hands out a
 * shared pointer, so an operation in progress keeps the descriptor open while Close removes the id
 * and shuts the socket down to wake other waits. The descriptor closes when the last pointer
 * drops. NetWait polls in slices of at most kNetSliceMs, checking for a stop or hang-up between
 * slices, and ConnectTcp uses it to connect with retries until its deadline.
 */
#include "host/net_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "base/clock.h"
#include "base/runlog.h"
#include "script/script_line.h"

namespace hv {

NetSocket::~NetSocket() { ::close(fd_); }

int SocketTable::Add(int fd, SocketKind kind, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // The socket object is made before the lock, so on the -1 path its destructor closes the
  // descriptor.
  auto socket = std::make_shared<NetSocket>(fd, kind, blocking);
  std::lock_guard lock(mu_);
  if (next_ > INT_MAX) return -1;  // `socket` closes the descriptor
  // next_ is 64-bit, so the counter itself never wraps; ids start at 1.
  const int id = int(next_++);
  open_.emplace(id, std::move(socket));
  return id;
}

std::shared_ptr<NetSocket> SocketTable::Find(int id) const {
  std::lock_guard lock(mu_);
  auto it = open_.find(id);
  return it == open_.end() ? nullptr : it->second;
}

// The pointer is moved out under the lock and shut down after it; the local copy closes the
// descriptor on return only if no other operation holds it.
bool SocketTable::Close(int id) {
  std::shared_ptr<NetSocket> socket;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    if (it == open_.end()) return false;
    socket = std::move(it->second);
    open_.erase(it);
  }
  ::shutdown(socket->fd(), SHUT_RDWR);
  return true;
}

size_t SocketTable::Count() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

SocketTable& TheSockets() {
  static SocketTable table;
  return table;
}

void SocketSet::CloseAll() {
  // Ids already closed elsewhere make Close return false, which is ignored here.
  for (int id : ids_) TheSockets().Close(id);
  ids_.clear();
}

bool CloseHandle(TagTelBasic& body, int id) {
  if (auto* s = static_cast<LineSockets*>(body.FindFamily(LineFamily::kSockets))) {
    s->tcp.Remove(id);
    s->udp.Remove(id);
  }
  if (auto* h = static_cast<LineHttpSockets*>(body.FindFamily(LineFamily::kHttp))) h->open.Remove(id);
  return TheSockets().Close(id);
}

// ---------------------------------------------------------------- waits

NetWait::NetWait(TagTelBasic& body)
    : instance_(body.Root()),
      line_(instance_.RunningLine()),
      stateAtStart_(line_ ? line_->state.load(std::memory_order_relaxed) : kCallNone) {}

bool NetWait::Interrupted() const {
  if (instance_.stopping.load(std::memory_order_relaxed) || instance_.quitNow.load(std::memory_order_relaxed) ||
      instance_.StopPending()) {
    return true;
  }
  if (!line_) return false;
  if (line_->abortFlag.load(std::memory_order_relaxed)) return true;
  // A hang-up counts only when the line was not already disconnected when the wait began.
  return stateAtStart_ != kCallDisconnected && line_->state.load(std::memory_order_relaxed) == kCallDisconnected;
}

NetWait::Result NetWait::Wait(int fd, short events, int64_t deadline) const {
  // What is ready already is taken even when the line is stopping.
  pollfd first{fd, events, 0};
  // A zero-time poll comes first so data already waiting is returned before any stop check; a poll
  // error other than EINTR also counts as ready.
  const int ready = ::poll(&first, 1, 0);
  if (ready > 0 || (ready < 0 && errno != EINTR)) return kReady;
  for (;;) {
    if (Interrupted()) return kInterrupted;
    const int64_t now = TickMs();
    // With the deadline 50 ms away the slices are 20, 20 and 10, then a final 0 slice that polls
    // once and returns kTimedOut.
    const int slice = deadline <= now ? 0 : int(std::min<int64_t>(kNetSliceMs, deadline - now));
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, slice);
    if (r > 0 || (r < 0 && errno != EINTR)) return kReady;
    if (slice == 0) return kTimedOut;
    // A clock that does not run by itself (tests) moves on by the slice.
    if (r == 0 && TickMs() == now) SleepMs(slice);
  }
}

bool NetWait::SleepUntil(int64_t deadline) const {
  for (;;) {
    if (Interrupted()) return false;
    const int64_t now = TickMs();
    if (now >= deadline) return true;
    // Each wait lasts at most one slice, so Interrupted is checked again within kNetSliceMs.
    const int64_t until = std::min<int64_t>(deadline, now + kNetSliceMs);
    if (line_) {
      const WakeEvent::Ticket ticket = line_->wake.Take();
      if (Interrupted()) return false;
      line_->wake.WaitUntil(ticket, until);
    } else {
      SleepMs(until - now);
    }
  }
}

// ---------------------------------------------------------------- helpers

int PollReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, 0);
  // A poll failure gives -1; a ready descriptor gives 1 and a quiet one 0.
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

int TestReadable(int id, std::shared_ptr<NetSocket>* out) {
  std::shared_ptr<NetSocket> s = TheSockets().Find(id);
  if (!s) return -1;
  const int r = PollReadable(s->fd());
  if (out) *out = std::move(s);
  return r;
}

bool ResolveHost(std::string_view host, in_addr* out) {
  // The host is cut at its first NUL; a dotted address is parsed directly, anything else is looked
  // up as IPv4.
  const std::string name(host.substr(0, host.find('\0')));
  if (::inet_pton(AF_INET, name.c_str(), out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) {
    if (found) ::freeaddrinfo(found);
    WriteRunLogF("IpAddr Err1: %s", name.c_str());
    return false;
  }
  *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

std::string DottedAddress(const in_addr& a) {
  char ip[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a, ip, sizeof ip);
  return ip;
}

namespace {

int NewTcpSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0) return fd;
  WriteRunLogF("socket()Error, isTcpInited=%d, WSAGetLastError=%d", 1, errno);
  // One more attempt is made after a failed socket call, and each failure writes its own log line.
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) WriteRunLogF("Re: socket()Error, isTcpInited=%d, WSAGetLastError=%d", 1, errno);
  return fd;
}

// The peer refused or cannot be reached (yet): worth another attempt.
bool Unreachable(int err) {
  return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH || err == ETIMEDOUT || err == ECONNRESET ||
         err == EHOSTDOWN || err == ENETDOWN;
}

}  // namespace

int ConnectTcp(const in_addr& addr, int port, int64_t limitMs, const NetWait& wait, int* fd_out) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr = addr;
  // A negative limit counts as 0, giving a single attempt.
  const int64_t deadline = TickMs() + std::max<int64_t>(limitMs, 0);
  for (;;) {
    const int fd = NewTcpSocket();
    if (fd < 0) return -3;
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) err = errno;
    // EINTR from connect is treated like EINPROGRESS: the attempt continues and its outcome is
    // read once the socket polls writable.
    if (err == EINPROGRESS || err == EINTR) {
      // Writable means the attempt is over; the socket's pending error says
      // how (a refused connect polls writable too).
      const NetWait::Result r = wait.Wait(fd, POLLOUT, deadline);
      if (r == NetWait::kInterrupted) {
        ::close(fd);
        return 1;
      }
      if (r == NetWait::kReady) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) < 0) {
          ::close(fd);
          return -5;
        }
        socklen_t len = sizeof err;
        // SO_ERROR holds the outcome of the connect; 0 is success, anything else is handled like
        // an immediate connect error.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      } else {
        // A timed-out wait counts as ETIMEDOUT, which is retryable, so it reaches the deadline
        // check below and gives -9.
        err = ETIMEDOUT;
      }
    }
    if (err == 0) {
      *fd_out = fd;
      return 0;
    }
    ::close(fd);
    if (!Unreachable(err) && err != EINPROGRESS) {
      WriteRunLogF("TcpConnect Err: %s:%d, err=%d", DottedAddress(addr).c_str(), port, err);
      return -5;
    }
    // With 3000 ms left and a peer that refuses at once, attempts repeat every 500 ms until the
    // deadline and then return -9.
    const int64_t retry = std::min(deadline, TickMs() + kConnectRetryMs);
    // The socket was closed above, so an interrupted sleep returns 1 with nothing left open.
    if (!wait.SleepUntil(retry)) return 1;
    if (TickMs() >= deadline) {
      WriteRunLogF("TcpConnect Timeout: %s:%d, sec=%d", DottedAddress(addr).c_str(), port, int(limitMs / 1000));
      return -9;
    }
  }
}

}  // namespace hv
