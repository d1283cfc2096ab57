// The UDP built-ins. Handles are ids of the socket table; UdpOpen's sockets
// join the line's UDP set, closed with the script instance (TcpCloseAll
// leaves them). UdpRecv waits for a datagram in slices that end when the line
// stops or hangs up.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/strfmt.h"
#include "host/net_builtins.h"
#include "host/net_sockets.h"
#include "script/builtin_oper.h"
#include "script/builtin_registry.h"

namespace hv {
namespace {

constexpr int kUdpMaxDatagram = 10240;
constexpr int kUdpReceiveBuffer = 1048576;

// UdpOpen(local port): bound to all local addresses (0: any free port).
HV_BUILTIN(UdpOpen) {
  const int port = Arg(0).ToInt();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    TheHostUi().MessageBox("InitTcp: socket()...", StrFormat("Error #%d occurred while creating socket!!", errno));
    return -3;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    TheHostUi().MessageBox("Server: bind()...",
                           StrFormat("Error #%d occurred while bind socket! port=[%d]", err, port));
    return -4;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kUdpReceiveBuffer, sizeof kUdpReceiveBuffer);
  const int id = TheSockets().Add(fd, SocketKind::kUdp, /*blocking=*/true);
  if (id < 0) return -3;
  Body().Root().Family<LineSockets>(LineFamily::kSockets).udp.Add(id);
  return id;
}

// UdpClose(handle).
HV_BUILTIN(UdpClose) {
  CloseHandle(Body(), HandleArg(Arg(0)));
  return 0;
}

// UdpSend(handle, host, port, data): one datagram of every byte of data.
HV_BUILTIN(UdpSend) {
  const TagVar& data = Arg(3);
  if (data.kind != kVarString || data.str.empty()) return -100;
  if (Arg(1).kind != kVarString) return -200;
  in_addr host{};
  if (!ResolveHost(Arg(1).str, &host)) return -2;
  const auto socket = TheSockets().Find(HandleArg(Arg(0)));
  if (!socket) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(Arg(2).ToInt()));
  to.sin_addr = host;
  const ssize_t sent = ::sendto(socket->fd(), data.str.data(), data.str.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent < 0 ? -1 : int(sent);
}

// UdpRecv(handle, sender address out, sender port out, data out).
class TagUdpRecv final : public BuiltinOper {
 public:
  using BuiltinOper::BuiltinOper;
  int Run() override {
    const auto socket = TheSockets().Find(HandleArg(Arg(0)));
    if (!socket) return -1;
    const NetWait wait(Body());
    for (;;) {
      if (wait.Wait(socket->fd(), POLLIN, kNoDeadline) != NetWait::kReady) return -1;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      // MSG_TRUNC gives the datagram's whole length: a longer one is refused.
      const ssize_t got = ::recvfrom(socket->fd(), buf_, sizeof buf_, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &len);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (got < 0 || got > kUdpMaxDatagram) return -1;
      if (got > 0) {
        Arg(3).SetBytes(buf_, size_t(got));
        Arg(1).SetString(DottedAddress(from.sin_addr));
        Arg(2).SetInt(ntohs(from.sin_port));
      }
      return int(got);
    }
  }

 private:
  char buf_[kUdpMaxDatagram];
};

// UdpTest(handle).
HV_BUILTIN(UdpTest) { return TestReadable(HandleArg(Arg(0))); }

}  // namespace

void RegisterUdpBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"UdpOpen(", &MakeBuiltin<TagUdpOpen>}, {"UdpClose(", &MakeBuiltin<TagUdpClose>},
      {"UdpSend(", &MakeBuiltin<TagUdpSend>}, {"UdpRecv(", &MakeBuiltin<TagUdpRecv>},
      {"UdpTest(", &MakeBuiltin<TagUdpTest>},
  };
  r.Register(kTable);
}

}  // namespace hv
