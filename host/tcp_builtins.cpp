// The TCP built-ins. Handles are ids of the socket table (host/net_sockets.h);
// every one that TcpOpen, TcpServer or TcpAccept returns joins the line's set,
// which TcpCloseAll and the end of the script instance close. Sockets of
// TcpOpen do not wait (reads and writes return at once); those of TcpServer
// and TcpAccept do, in slices that end when the line stops or hangs up.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "base/clock.h"
#include "base/runlog.h"
#include "host/init_tcp.h"
#include "host/net_builtins.h"
#include "host/net_sockets.h"
#include "script/builtin_oper.h"
#include "script/builtin_registry.h"

namespace hv {
namespace {

constexpr int kTcpReadDefault = 5119;  // bytes TcpRead takes into a buffer that is not a string yet
constexpr int kBadData = -100;

LineSockets& Sockets(TagTelBasic& body) { return body.Root().Family<LineSockets>(LineFamily::kSockets); }

// A new socket joins the table and the line's TCP set: its id, or -1.
int AddTcp(TagTelBasic& body, int fd, SocketKind kind, bool blocking) {
  const int id = TheSockets().Add(fd, kind, blocking);
  if (id > 0) Sockets(body).tcp.Add(id);
  return id > 0 ? id : -1;
}

// TcpOpen(host, port, seconds, handle out).
HV_BUILTIN(TcpOpen) {
  TagVar& handle = Arg(3);
  handle.SetInt(-2);
  const std::string host = Arg(0).ToText();
  const int port = Arg(1).ToInt();
  const int seconds = Arg(2).ToInt();
  in_addr addr{};
  int result = -2;
  int fd = -1;
  if (ResolveHost(host, &addr)) {
    result = ConnectTcp(addr, port, int64_t(seconds) * 1000, NetWait(Body()), &fd);
    // Told to stop meanwhile: the attempt is given up (its socket is closed).
    if (result == 1) return 0;
  }
  if (result == 0) result = AddTcp(Body(), fd, SocketKind::kTcp, /*blocking=*/false);
  if (result < 0) {
    WriteRunLog("TagTcpOpen: Err");
    return result;
  }
  handle.SetInt(result);
  WriteRunLogF("TagTcpOpen: hd=0x%x).", unsigned(result));
  return result;
}

// TcpServer(port, backlog, handle out).
HV_BUILTIN(TcpServer) {
  const int port = Arg(0).ToInt();
  int backlog = Arg(1).ToInt();
  if (backlog <= 0) backlog = 1;
  int fd = -1;
  int result = -1;
  if (InitTcp(port, backlog, &fd) == 0) result = AddTcp(Body(), fd, SocketKind::kTcpListen, /*blocking=*/true);
  Arg(2).SetInt(result);
  return result;
}

// TcpAccept(listening handle, handle out, peer address out): never waits.
HV_BUILTIN(TcpAccept) {
  std::shared_ptr<NetSocket> listening;
  int result = -1;
  if (TestReadable(HandleArg(Arg(0)), &listening) > 0) {
    WriteRawLog("TcpAccept: IsRemoteAns()>0.");
    std::string peer;
    int err = 0;
    const int fd = AcceptTcp(listening->fd(), &peer, &err);
    if (fd >= 0) result = AddTcp(Body(), fd, SocketKind::kTcp, /*blocking=*/true);
    if (result > 0) Arg(2).SetString(peer);
  }
  Arg(1).SetInt(result);
  return result;
}

// TcpWrite(handle, data, count, sent out).
HV_BUILTIN(TcpWrite) {
  const TagVar& data = Arg(1);
  const int count = Arg(2).ToInt();
  if (data.kind != kVarString || count > data.ival) return kBadData;
  const size_t n = count <= 0 ? data.str.size() : size_t(count);  // length + 1 sends the zero byte too
  const int id = HandleArg(Arg(0));
  WriteRunLogF("TcpWrite(hd=0x%x, len=%d)...", unsigned(id), int(n));
  int result = -1;
  if (const auto socket = TheSockets().Find(id)) {
    const char* bytes = data.str.c_str();
    if (!socket->blocking()) {
      const ssize_t sent = ::send(socket->fd(), bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      result = sent < 0 ? -1 : int(sent);
    } else {
      // A blocking socket takes everything, waiting for room as long as the line runs.
      const NetWait wait(Body());
      size_t done = 0;
      while (done < n) {
        const ssize_t sent = ::send(socket->fd(), bytes + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
          done += size_t(sent);
          continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        if (wait.Wait(socket->fd(), POLLOUT, kNoDeadline) != NetWait::kReady) break;
      }
      result = done > 0 || n == 0 ? int(done) : -1;
    }
  }
  WriteRunLogF("TcpWrite(): %d", result);
  Arg(3).SetInt(result);
  return result;
}

// TcpRead(handle, buffer, received out).
class TagTcpRead final : public BuiltinOper {
 public:
  using BuiltinOper::BuiltinOper;
  int Run() override;

 private:
  std::string bytes_;  // reused: no allocation per read once it has grown
};

int TagTcpRead::Run() {
  TagVar& buffer = Arg(1);
  if (buffer.isConst) return kBadData;
  const size_t size = buffer.kind == kVarString && !buffer.str.empty() ? buffer.str.size() : kTcpReadDefault;
  const int id = HandleArg(Arg(0));
  WriteRunLogF("TcpRead(hd=0x%x, size=%d)...", unsigned(id), int(size));
  int result = -1;
  int err = EBADF;
  if (const auto socket = TheSockets().Find(id)) {
    if (socket->blocking() && NetWait(Body()).Wait(socket->fd(), POLLIN, kNoDeadline) != NetWait::kReady) {
      err = EINTR;
    } else {
      bytes_.resize(size);
      const ssize_t got = ::recv(socket->fd(), bytes_.data(), size, MSG_DONTWAIT);
      err = errno;
      result = got < 0 ? -1 : int(got);
    }
  }
  if (result <= 0) {
    WriteRunLogF("WSAGetLastError(): %d", result == 0 ? 0 : err);
  } else {
    buffer.SetBytes(bytes_.data(), size_t(result));
  }
  WriteRunLogF("TcpRead(): %d", result);
  Arg(2).SetInt(result);
  return result;
}

// TcpTest(handle, state out).
HV_BUILTIN(TcpTest) {
  const int id = HandleArg(Arg(0));
  const int result = TestReadable(id);
  if (result < 0) WriteRunLogF("TcpTest(hd=0x%x): %d", unsigned(id), result);
  Arg(1).SetInt(result);
  return result;
}

// TcpClose(handle).
HV_BUILTIN(TcpClose) {
  TagVar& handle = Arg(0);
  const int id = HandleArg(handle);
  WriteRunLogF("TcpClose(0x%x)", unsigned(id));
  CloseHandle(Body(), id);
  handle.SetInt(-1);
  return 0;
}

// TcpCloseAll().
HV_BUILTIN(TcpCloseAll) {
  if (auto* s = static_cast<LineSockets*>(Body().Root().FindFamily(LineFamily::kSockets))) s->tcp.CloseAll();
  return 0;
}

// IntToNetstr(value, size, out): 2 or 4 bytes, big-endian.
HV_BUILTIN(IntToNetstr) {
  const int size = Arg(1).ToInt();
  if (size != 2 && size != 4) return -1;
  const uint32_t v = uint32_t(Arg(0).ToInt());
  char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  Arg(2).SetBytes(bytes + 4 - size, size_t(size));
  return 0;
}

// NetstrToInt(bytes, position, size, value out): a big-endian signed integer.
HV_BUILTIN(NetstrToInt) {
  const TagVar& bytes = Arg(0);
  if (bytes.kind != kVarString) return -1;
  const int size = Arg(2).ToInt();
  if (size != 2 && size != 4) return -2;
  const int position = Arg(1).ToInt();
  // The stored size counts the terminating zero byte, which may be read.
  if (position < 0 || int64_t(position) + size > int64_t(bytes.ival)) return -3;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.str.c_str()) + position;
  const int32_t value = size == 2 ? int32_t(int16_t(uint16_t(p[0] << 8 | p[1])))
                                  : int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
  Arg(3).SetInt(value);
  return 0;
}

}  // namespace

void RegisterTcpBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"TcpOpen(", &MakeBuiltin<TagTcpOpen>},         {"TcpClose(", &MakeBuiltin<TagTcpClose>},
      {"TcpCloseAll(", &MakeBuiltin<TagTcpCloseAll>}, {"TcpWrite(", &MakeBuiltin<TagTcpWrite>},
      {"TcpTest(", &MakeBuiltin<TagTcpTest>},         {"TcpRead(", &MakeBuiltin<TagTcpRead>},
      {"TcpServer(", &MakeBuiltin<TagTcpServer>},     {"TcpAccept(", &MakeBuiltin<TagTcpAccept>},
      {"IntToNetstr(", &MakeBuiltin<TagIntToNetstr>}, {"NetstrToInt(", &MakeBuiltin<TagNetstrToInt>},
  };
  r.Register(kTable);
}

}  // namespace hv
