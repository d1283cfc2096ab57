/*
 * Moves bytes over a socket for the HTTP code. PlainStream sends and receives without blocking,
 * and waits through NetWait whenever the socket would block. ReadHead and ReadFull append to the
 * caller's buffer in receives of at most kReceiveBytes. They turn the stream's results into
 * ReadEnd values.
 */
#include "host/http_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "host/http_parse.h"

namespace hv {

int64_t PlainStream::SendAll(std::string_view bytes, int64_t deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT makes every wait go
    // through NetWait, where a stop or hang-up ends it.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    // Only would-block and EINTR lead to waiting; any other error ends the send with -1.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (wait_.Wait(fd_, POLLOUT, deadline) != NetWait::kReady) return -1;
  }
  return int64_t(done);
}

int64_t PlainStream::Receive(char* buf, size_t n, int64_t deadline) {
  for (;;) {
    const ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
    // A result of 0 means the peer closed and matches kClosed.
    if (got >= 0) return got;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return kFailed;
    const NetWait::Result r = wait_.Wait(fd_, POLLIN, deadline);
    if (r == NetWait::kTimedOut) return kTimedOut;
    if (r == NetWait::kInterrupted) return kInterrupted;
  }
}

namespace {

ReadEnd EndOf(int64_t r) {
  switch (r) {
    case ByteStream::kClosed: return ReadEnd::kClosed;
    case ByteStream::kTimedOut: return ReadEnd::kTimedOut;
    case ByteStream::kInterrupted: return ReadEnd::kInterrupted;
    default: return ReadEnd::kFailed;
  }
}

// One receive appended to buf (at most `room` bytes): > 0 bytes, or a result.
int64_t ReceiveInto(ByteStream& s, std::string& buf, size_t room, int64_t deadline) {
  const size_t have = buf.size();
  buf.resize(have + room);
  const int64_t got = s.Receive(buf.data() + have, room, deadline);
  // The buffer shrinks back to the bytes actually received, so a negative result leaves it as it
  // was.
  buf.resize(have + size_t(std::max<int64_t>(got, 0)));
  return got;
}

}  // namespace

ReadEnd ReadHead(ByteStream& s, std::string& buf, int64_t deadline) {
  size_t searched = 0;
  for (;;) {
    // Reaching kHeadLimit without a blank line also ends as kDone; FrameMessage then finds no
    // blank line.
    if (http::HeadEnd(buf, searched) != std::string::npos || buf.size() >= http::kHeadLimit) return ReadEnd::kDone;
    // The search resumes three bytes before the end, so a "\r\n\r\n" split across receives is
    // still found.
    searched = buf.size() < 3 ? 0 : buf.size() - 3;
    // The room is capped so the buffer never grows past kHeadLimit.
    const int64_t got = ReceiveInto(s, buf, std::min(kReceiveBytes, http::kHeadLimit - buf.size()), deadline);
    if (got <= 0) return EndOf(got);
  }
}

ReadEnd ReadFull(ByteStream& s, std::string& buf, size_t want, int64_t deadline) {
  while (buf.size() < want) {
    const int64_t got = ReceiveInto(s, buf, std::min(kReceiveBytes, want - buf.size()), deadline);
    if (got <= 0) return EndOf(got);
  }
  return ReadEnd::kDone;
}

}  // namespace hv
