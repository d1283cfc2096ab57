/*
 * Creates listening IPv4 sockets, reads back a socket's bound port and accepts connections,
 * logging each step. InitTcp reports each failed step with its own negative code after a message
 * box, and closes the socket it created on any later failure.
 */
#include "host/init_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/host_ui.h"
#include "base/runlog.h"
#include "base/strfmt.h"

namespace hv {

int InitTcp(int port, int backlog, int* socket_out, std::string_view bind_address) {
  WriteRawLog(StrFormat("InitTcp(port=%d, maxListen=%d)", port, backlog));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    TheHostUi().MessageBox("InitTcp: socket()...", StrFormat("Error #%d occurred while creating socket!!", errno));
    return -3;
  }
  WriteRawLog(StrFormat("socket() OK. hd=%d", fd));
  // SO_REUSEADDR lets the port be bound again while connections of an earlier listener are still
  // winding down.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  int rc = 0;
  // A bind address that is not dotted IPv4 counts as a bind failure: errno is set to EINVAL so the
  // box shows that code, and the result is -4.
  if (!bind_address.empty() && ::inet_pton(AF_INET, std::string(bind_address).c_str(), &addr.sin_addr) != 1) {
    errno = EINVAL;
    rc = -1;
  }
  if (rc == 0) rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0) {
    // errno is saved first because close may overwrite it before the message is built.
    int err = errno;
    ::close(fd);
    TheHostUi().MessageBox("Server: bind()...",
                           StrFormat("Error #%d occurred while bind socket! port=[%d]", err, port));
    return -4;
  }
  WriteRawLog("bind() OK.");
  if (::listen(fd, backlog) != 0) {
    int err = errno;
    ::close(fd);
    TheHostUi().MessageBox("InitTcp", StrFormat("Error #%d occurred while lisent() socket!!", err));
    return -5;
  }
  WriteRawLog("listen() OK.");
  *socket_out = fd;
  return 0;
}

int BoundPort(int socket) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

int AcceptTcp(int listen_fd, std::string* peer, int* err) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  WriteRunLog(StrFormat("accept(hd=0x%x), sizof=%d...", unsigned(listen_fd), int(len)));
  const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    if (err) *err = e;
    // Nothing pending, an aborted handshake or an interrupted call are routine outcomes, so only
    // other errors are logged.
    if (e != EAGAIN && e != EWOULDBLOCK && e != ECONNABORTED && e != EINTR) {
      WriteRawLog("accept(): INVALID_SOCKET.");
      WriteRunLogAlways(StrFormat("Error #%d occurred while accept() socket!!", e));
    }
    return -1;
  }
  // The buffer starts empty, so *peer gets an empty string if inet_ntop fails.
  char ip[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  WriteRunLog(StrFormat("remoteAddr: '%s:%d'", ip, int(ntohs(addr.sin_port))));
  WriteRunLog(StrFormat("accept(): OK, subSkt=0x%x.", unsigned(fd)));
  if (peer) *peer = ip;
  return fd;
}

}  // namespace hv
