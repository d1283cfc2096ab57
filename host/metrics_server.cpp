/*
 * Runs a small HTTP/1.1 listener on its own thread and answers metrics requests with the text of a
 * render callback. The constructor binds, listens and creates a wake pipe before it starts Run.
 * Run polls the pipe, the listener and every client, and switches a client from Receive to Send
 * once its head is answered. The destructor sets stop_ and writes to the pipe so that poll returns
 * at once, then joins the thread.
 */
#include "host/metrics_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "host/http_parse.h"

namespace hv {

namespace {

constexpr int kPollMs = 200;  // longest sleep between deadline checks
constexpr char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// Content-Length always gives the body's size, even when the body is left out, so a HEAD answer
// announces what GET would send.
std::string Response(std::string_view status, std::string_view type, const std::string& body, bool withBody,
                     std::string_view extra = {}) {
  std::string out = StrFormat("HTTP/1.1 %.*s\r\nContent-Type: %.*s\r\nContent-Length: %zu\r\n", int(status.size()),
                              status.data(), int(type.size()), type.data(), body.size());
  out += extra;
  out += "Connection: close\r\n\r\n";
  if (withBody) out += body;
  return out;
}

}  // namespace

// Holds one connection: in collects request bytes, out holds the answer with sent bytes already
// written, and answered switches polling from reading to writing.
struct MetricsServer::Client {
  int fd = -1;
  std::string in;
  std::string out;
  size_t sent = 0;
  bool answered = false;
  int64_t deadline = 0;
};

MetricsServer::MetricsServer(std::string bind_address, int port, std::function<std::string()> render)
    : render_(std::move(render)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  if (::inet_pton(AF_INET, bind_address.c_str(), &addr.sin_addr) != 1) {
    error_ = StrFormat("%s is no IPv4 address", bind_address.c_str());
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // On failure listen_fd_ stays -1, so Listening() is false and no thread is started.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Reading the address back gives the real port when port 0 asked for any free one.
  port_ = ntohs(addr.sin_port);
  listen_fd_ = fd;
  thread_ = std::thread([this] { Run(); });
}

MetricsServer::~MetricsServer() {
  stop_.store(true);
  if (wake_fd_[1] >= 0) {
    const char b = 's';
    [[maybe_unused]] ssize_t n = ::write(wake_fd_[1], &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
  }
}

void MetricsServer::Run() {
  std::vector<Client> clients;
  std::vector<pollfd> fds;
  while (!stop_.load()) {
    fds.clear();
    fds.push_back({wake_fd_[0], POLLIN, 0});
    // A full house leaves new clients in the backlog until one is done.
    fds.push_back({int(clients.size()) < kMaxClients ? listen_fd_ : -1, POLLIN, 0});
    for (const Client& c : clients) fds.push_back({c.fd, short(c.answered ? POLLOUT : POLLIN), 0});
    const int rc = ::poll(fds.data(), fds.size(), kPollMs);
    if (rc < 0 && errno != EINTR) break;
    if (stop_.load()) break;
    const int64_t now = TickMs();
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      // Client i sits at fds[i + 2], after the pipe and the listener; when poll timed out or was
      // interrupted, no event is read and only the deadline is checked.
      const short ev = rc > 0 ? fds[i + 2].revents : 0;
      bool keep = now < c.deadline;
      if (keep && ev != 0) keep = c.answered ? Send(c) : Receive(c);
      if (!keep) {
        ::close(c.fd);
        c.fd = -1;
      }
    }
    // Closed clients are removed before new ones are accepted, so new clients never meet this
    // round's fds entries.
    std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
    if (rc > 0 && (fds[1].revents & POLLIN)) {
      // Accepting repeats until nothing is pending or 16 clients are held, and each new client
      // gets 5 s from its accept.
      while (int(clients.size()) < kMaxClients) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        Client c;
        c.fd = fd;
        c.deadline = TickMs() + kClientTimeoutMs;
        clients.push_back(std::move(c));
      }
    }
  }
  for (Client& c : clients) ::close(c.fd);
}

bool MetricsServer::Receive(Client& c) {
  char buf[2048];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;  // gone before its request was complete
    c.in.append(buf, size_t(n));
    const size_t end = http::HeadEnd(c.in);
    // Without a blank line, reading goes on while the head is at most 8192 bytes; 8193 bytes
    // without one, or a blank line ending past 8192, gets the 431 answer.
    if (end == std::string::npos && c.in.size() <= kHeadMax) continue;
    if (end == std::string::npos || end > kHeadMax) {
      c.out = Response("431 Request Header Fields Too Large", "text/plain", "request head too large\n", true);
    } else {
      c.out = Answer(c.in.substr(0, end));
    }
    // Once answered, the client is polled only for writing, so bytes after the head are never read
    // as another request.
    c.in.clear();
    c.answered = true;
    return Send(c);
  }
}

bool MetricsServer::Send(Client& c) {
  while (c.sent < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    c.sent += size_t(n);
  }
  ::shutdown(c.fd, SHUT_WR);
  return false;  // all sent: the connection closes
}

std::string MetricsServer::Answer(const std::string& head) {
  // Request line: METHOD SP TARGET SP VERSION.
  const std::string_view line(head.data(), head.find("\r\n"));
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // The request line needs two spaces with "HTTP/" right after the second: "GET /metrics HTTP/1.1"
  // passes, while "GET /metrics" gets 400.
  if (sp2 == std::string_view::npos || line.substr(sp2 + 1, 5) != "HTTP/") {
    return Response("400 Bad Request", "text/plain", "bad request\n", true);
  }
  const std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The query string is dropped, so "/metrics?x=1" is served like "/metrics".
  target = target.substr(0, target.find('?'));
  const bool head_only = method == "HEAD";
  if (method != "GET" && !head_only) {
    return Response("405 Method Not Allowed", "text/plain", "only GET and HEAD\n", true, "Allow: GET, HEAD\r\n");
  }
  if (target != "/metrics") return Response("404 Not Found", "text/plain", "the metrics are at /metrics\n", !head_only);
  return Response("200 OK", kContentType, render_(), !head_only);
}

}  // namespace hv
