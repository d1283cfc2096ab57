/*
 * Performs one HTTP request and reads its whole response. HttpExchange cuts the texts at their
 * first zero byte, refuses line breaks, and splits the URL. It then resolves the host, connects
 * through the script's NetWait, and wraps the socket in TLS for https. It sends the head, then the
 * body, and reads the response head through ReceiveHead, which skips interim "100 Continue" heads.
 * FrameMessage decides how the body is framed, and the body is read either by length with ReadFull
 * or by chunks with ReadChunked. The result is the body length or one of the negative kHttp codes,
 * with head and body set as far as the exchange got.
 */
#include "host/http_client.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "base/clock.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "host/http_io.h"
#include "host/http_parse.h"
#include "host/net_sockets.h"
#include "host/tls_stream.h"

namespace hv {
namespace {

// A script text as the request uses it: up to its first zero byte.
std::string_view CText(std::string_view s) { return s.substr(0, s.find('\0')); }

// Requests up to this size go out in one send (head and body together).
constexpr size_t kOneSendBytes = 65536;

// Owns the socket for the rest of HttpExchange; copying is deleted so the descriptor is closed
// exactly once.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() { ::close(fd_); }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;

 private:
  int fd_;
};

// The response head: read again while an interim "100 Continue" comes first.
// The count of bytes received, 0 (closed, or the time limit) or -1.
int ReceiveHead(ByteStream& stream, std::string& received) {
  for (int reads = 1;; ++reads) {
    const ReadEnd end = ReadHead(stream, received, TickMs() + kHttpHeadMs);
    int count = int(received.size());
    // Example: a time-out yields 0 even when part of a head arrived; an interruption yields -1,
    // and so does a failure with nothing read, while a failure after some bytes returns their
    // count.
    if (end == ReadEnd::kTimedOut) count = 0;
    if (end == ReadEnd::kInterrupted || (count == 0 && end == ReadEnd::kFailed)) count = -1;
    WriteRunLogAlwaysF("HtmlRecv: (hd='%d') : %d", stream.fd(), count);
    if (count <= 0) return count;
    // DropContinue erases the interim head and leaves any bytes after it in received, so the next
    // ReadHead continues from them.
    if (reads >= kHttpHeadReads || !http::DropContinue(received)) return count;
  }
}

// Feeds the decoder the bytes that came with the head, then reads more until the decoder finishes,
// fails, or reading stops. Each read is bounded by kHttpChunkReadMs and the whole body by
// kHttpChunkedMs.
void ReadChunked(ByteStream& stream, std::string_view first, int64_t maxBody, HttpResponse& out) {
  http::ChunkDecoder decoder(maxBody);
  using D = http::ChunkDecoder;
  auto push = [&](std::string_view bytes) {
    const D::Status st = decoder.Push(bytes);
    WriteRunLogF("   ret=%d, len=%d", int(st), int(bytes.size()));
    if (!decoder.held().empty()) WriteRunLogF("   ret=%d, [%s]", int(st), std::string(decoder.held()).c_str());
    return st;
  };
  D::Status st = D::kMore;
  bool badFirst = false;
  if (!first.empty()) {
    WriteRunLogF("push 1");
    st = push(first);
    badFirst = st == D::kBad;
    if (badFirst) WriteRunLogF("push ret=-1");
  }
  bool cut = false;
  if (st == D::kMore) {
    WriteRunLogF("push 2");
    const int64_t last = TickMs() + kHttpChunkedMs;
    std::string buf(kReceiveBytes, '\0');
    while (st == D::kMore) {
      // Each wait ends at the earlier of the per-read limit and the overall limit.
      const int64_t got = stream.Receive(buf.data(), buf.size(), std::min(last, TickMs() + kHttpChunkReadMs));
      // A close (0) or any negative result stops reading; the chunks completed so far are kept
      // with kHttpIncomplete.
      if (got <= 0) {
        WriteRunLogF("isChunked Recv Timeout.");
        cut = true;
        break;
      }
      WriteRunLogF("Push3: count=%d", int(got));
      st = push(std::string_view(buf.data(), size_t(got)));
    }
  }
  if (st == D::kDone) {
    WriteRunLogF("CopyTo");
    out.body = decoder.TakeBody();
    out.result = int(out.body->size());
  } else if (cut) {
    out.body = decoder.TakeBody();
    out.result = kHttpIncomplete;
  } else if (st == D::kTooLarge) {
    WriteRunLogF("isChunked Too Large: HTTP_MAX_BODY=%lld", static_cast<long long>(maxBody));
    out.body = std::string();
    out.result = kHttpTooLarge;
  } else {
    if (!badFirst) WriteRunLogF("isChunked Not Recv All data.");
    out.body = std::string();
    out.result = 0;
  }
  WriteRunLogF("HttpProc end.");
}

}  // namespace

HttpResponse HttpExchange(TagTelBasic& script, const HttpRequest& rq) {
  HttpResponse out;
  const std::string_view method = CText(rq.method);
  const std::string_view url = CText(rq.url);
  const std::string_view type = CText(rq.type);
  // A line break could add header lines to the request, so such texts are refused and the result
  // stays kHttpConnectFailed.
  if (http::HasLineBreak(method) || http::HasLineBreak(url) || http::HasLineBreak(type)) {
    WriteRunLogF("HTTP: CR or LF in the method, URL or type refused.");
    return out;
  }
  const http::Url u = http::SplitUrl(url);
  const NetWait wait(script);
  in_addr addr{};
  int fd = -1;
  // A port of 0, which SplitUrl leaves for a port it cannot read, stops before any connect is
  // tried.
  if (u.port == 0 || u.host.empty() || !ResolveHost(u.host, &addr) ||
      ConnectTcp(addr, u.port, kHttpConnectMs, wait, &fd) != 0) {
    WriteRunLogF("HTTP: Connect '%s:%d' Failed!", u.host.c_str(), u.port);
    return out;
  }
  // Declared before the streams, so the TLS and plain streams are destroyed before the descriptor
  // closes.
  const FdGuard guard(fd);
  PlainStream plain(fd, wait);
  std::unique_ptr<TlsStream> tls;
  ByteStream* stream = &plain;
  if (u.tls) {
    std::string why;
    // The handshake gets its own kHttpConnectMs deadline, counted from now.
    tls = TlsStream::Connect(fd, u.host, wait, TickMs() + kHttpConnectMs, &why);
    if (!tls) {
      WriteRunLogAlwaysF("HTTPS: '%s:%d' %s", u.host.c_str(), u.port, why.c_str());
      WriteRunLogF("HTTP: Connect '%s:%d' Failed!", u.host.c_str(), u.port);
      return out;
    }
    stream = tls.get();
  }

  std::string head = http::RequestHead(http::RequestMethod(method), u.target, u.host, u.port, type, rq.body.size());
  // Example: a body of 65536 bytes or fewer goes out with the head in one send, while a 70000-byte
  // body goes in a second SendAll.
  const bool together = rq.body.size() <= kOneSendBytes;
  if (together) head.append(rq.body);
  if (stream->SendAll(head, TickMs() + kHttpSendMs) < 0) {
    WriteRunLogAlwaysF("HTTP: send('%s') Failed, %d", head.c_str(), -1);
    out.result = kHttpSendFailed;
    return out;
  }
  // A body that does not go out shows in the response (or its absence).
  if (!together) stream->SendAll(rq.body, TickMs() + kHttpSendMs);

  std::string received;
  const int count = ReceiveHead(*stream, received);
  // ReceiveHead's 0 or -1 becomes the result unchanged.
  if (count <= 0) {
    WriteRunLogF("Recv Head Failed.");
    out.result = count;
    return out;
  }
  const int64_t maxBody = TheRunCfg().http_max_body;
  const http::Framing f = http::FrameMessage(received, maxBody, /*allowChunked=*/true);
  // The head is kept even when the framing below fails.
  out.head = received.substr(0, f.headBytes);
  switch (f.status) {
    case http::Framing::kFramed: break;
    case http::Framing::kNoBlankLine:
      // A chunked head without a blank line gives an empty body and the count of bytes received as
      // the result.
      if (f.chunked) {
        WriteRunLogF("isChunked Not found Body.");
        out.body = std::string();
        out.result = int(received.size());
      } else {
        WriteRunLogF("HTTP: no blank line after the head.");
        out.result = kHttpSendFailed;
      }
      return out;
    case http::Framing::kNoSecondHead: out.result = kHttpSendFailed; return out;
    case http::Framing::kTooLarge:
      WriteRunLogF("HTTP: body larger than HTTP_MAX_BODY=%lld", static_cast<long long>(maxBody));
      out.result = kHttpTooLarge;
      return out;
    case http::Framing::kBadSize:
      WriteRunLogF("HTTP: bad Content-Length");
      out.result = kHttpBadSize;
      return out;
  }
  // These are the bytes after the last framed head, which may be the second one.
  const std::string_view after = std::string_view(received).substr(f.headBytes);
  if (f.chunked) {
    ReadChunked(*stream, after, maxBody, out);
    return out;
  }
  const size_t length = size_t(f.length);
  std::string bodyBytes(after.substr(0, length));
  // ReadFull's outcome is not checked; any shortfall is judged by the size of the body alone.
  if (bodyBytes.size() < length) ReadFull(*stream, bodyBytes, length, TickMs() + kHttpBodyMs);
  out.result = int(length);
  if (bodyBytes.size() < length) {
    WriteRunLogF("HTTP: body cut at %d of %d bytes.", int(bodyBytes.size()), int(length));
    out.result = kHttpIncomplete;
    // Example: a length of 100 with 60 bytes arrived gives result -5 and a 100-byte body whose
    // last 40 bytes are zero.
    bodyBytes.resize(length);  // what did not arrive reads as zero bytes
  }
  out.body = std::move(bodyBytes);
  return out;
}

}  // namespace hv
