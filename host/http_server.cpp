/*
 * Serves the script's HTTP server built-ins over blocking streams. HttpServerOpen opens a listener
 * and records its handle. HttpServerReceive accepts a connection when handed a listener, then
 * reads one request head and its Content-Length body. HttpServerReply completes or builds the
 * response head and sends it. Each handle opened here is added to the root's HTTP socket family,
 * and a failure after a connection exists closes it through CloseHandle.
 */
#include "host/http_server.h"

#include "base/clock.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "host/http_io.h"
#include "host/http_parse.h"
#include "host/init_tcp.h"
#include "host/net_sockets.h"

namespace hv {
namespace {

// Responses up to this size go out in one send (head and body together).
constexpr size_t kOneSendBytes = 65536;

LineHttpSockets& HttpSockets(TagTelBasic& body) { return body.Root().Family<LineHttpSockets>(LineFamily::kHttp); }

}  // namespace

int HttpServerOpen(TagTelBasic& body, int port) {
  int fd = -1;
  // InitTcp has already shown its error box, so its separate failure codes all become -1 here.
  if (InitTcp(port, kHttpServerBacklog, &fd) != 0) return -1;
  const int id = TheSockets().Add(fd, SocketKind::kHttpListen, /*blocking=*/true);
  if (id > 0) HttpSockets(body).open.Add(id);
  return id > 0 ? id : -1;
}

ServerRequest HttpServerReceive(TagTelBasic& body, int handle) {
  ServerRequest r;
  std::shared_ptr<NetSocket> socket;
  const int ready = TestReadable(handle, &socket);
  // A negative TestReadable result means the handle is no socket (-2); zero means nothing is
  // pending, and the default -1 stands.
  if (ready < 0) r.result = -2;
  if (ready <= 0) return r;

  int connection = handle;
  if (socket->kind() == SocketKind::kHttpListen) {
    int err = 0;
    const int fd = AcceptTcp(socket->fd(), &r.address, &err);
    if (fd < 0) return r;
    connection = TheSockets().Add(fd, SocketKind::kTcp, /*blocking=*/true);
    if (connection < 0) return r;
    HttpSockets(body).open.Add(connection);
    socket = TheSockets().Find(connection);
  }
  auto fail = [&](int result) {
    CloseHandle(body, connection);
    r.result = result;
    return r;
  };
  if (!socket) return fail(-1);

  const NetWait wait(body);
  PlainStream stream(socket->fd(), wait);
  std::string received;
  // A head that times out is discarded, partial or not, so it fails like a connection that sent
  // nothing.
  if (ReadHead(stream, received, TickMs() + kHttpServerReadMs) == ReadEnd::kTimedOut) received.clear();
  if (received.empty()) return fail(-1);

  const http::Framing f = http::FrameMessage(received, TheRunCfg().http_max_body, /*allowChunked=*/false);
  if (f.status == http::Framing::kNoBlankLine || f.status == http::Framing::kNoSecondHead) return fail(-1);
  r.head = received.substr(0, f.headBytes);
  // The head is stored before these two failures, so the script still sees what the client sent.
  if (f.status == http::Framing::kTooLarge) return fail(-3);
  if (f.status == http::Framing::kBadSize) return fail(-4);

  const size_t length = size_t(f.length);
  std::string bytes = received.substr(f.headBytes, length);
  // Body bytes that arrived with the head are used first; for Content-Length 100 with 40 such
  // bytes, ReadFull fetches the other 60 under a fresh deadline.
  if (bytes.size() < length) ReadFull(stream, bytes, length, TickMs() + kHttpServerReadMs);
  if (bytes.size() < length) return fail(-5);
  r.body = std::move(bytes);
  r.result = connection;
  return r;
}

int HttpServerReply(TagTelBasic& body, int connection, std::string_view head, std::string_view responseBody) {
  const std::shared_ptr<NetSocket> socket = TheSockets().Find(connection);
  if (!socket) return -1;
  if (head.empty() && responseBody.empty()) {
    CloseHandle(body, connection);
    return 0;
  }
  std::string out = head.empty() ? http::DefaultResponseHead(WallTime(), responseBody.size())
                                 : http::CompleteResponseHead(head, responseBody.size());
  // Only the head is searched, since the body is appended afterwards; any "close" in it, such as
  // "Connection: close", closes the connection after the send.
  const bool closing = out.find("close") != std::string::npos;
  const size_t headBytes = out.size();
  const bool together = responseBody.size() <= kOneSendBytes;
  if (together) out.append(responseBody);

  const NetWait wait(body);
  PlainStream stream(socket->fd(), wait);
  const int64_t deadline = TickMs() + kHttpServerSendMs;
  int64_t sent = stream.SendAll(out, deadline);
  if (sent < 0) {
    CloseHandle(body, connection);
    return -1;
  }
  // The count reported is the body length, or the head length when there is no body: a 120-byte
  // head with an empty body gives 120.
  sent = responseBody.empty() ? int64_t(headBytes) : int64_t(responseBody.size());
  // A body above 64 KiB goes in a second send that shares the first send's deadline.
  if (!together) sent = stream.SendAll(responseBody, deadline);
  if (closing) CloseHandle(body, connection);
  return int(sent);
}

}  // namespace hv
