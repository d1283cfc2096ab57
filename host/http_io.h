// The byte streams the HTTP built-ins talk over (a socket, or TLS over one)
// and the bounded readings of heads and bodies. Every wait goes through
// NetWait: it ends at its deadline, or at once when the line is stopped or
// hung up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/net_sockets.h"

namespace hv {

class ByteStream {
 public:
  // Results of Receive besides a count of bytes.
  static constexpr int64_t kClosed = 0;
  static constexpr int64_t kFailed = -1;
  static constexpr int64_t kTimedOut = -2;
  static constexpr int64_t kInterrupted = -3;

  virtual ~ByteStream() = default;
  // Sends every byte before the deadline: the count sent, or -1 (socket
  // failure, time-out, interrupted).
  virtual int64_t SendAll(std::string_view bytes, int64_t deadline) = 0;
  // Waits until bytes arrive (or the deadline), then takes at most n of them:
  // the count, or one of the results above.
  virtual int64_t Receive(char* buf, size_t n, int64_t deadline) = 0;
  // The descriptor underneath (for log lines).
  virtual int fd() const = 0;
};

// A plain socket; the descriptor belongs to the caller.
class PlainStream final : public ByteStream {
 public:
  PlainStream(int fd, const NetWait& wait) : fd_(fd), wait_(wait) {}
  int64_t SendAll(std::string_view bytes, int64_t deadline) override;
  int64_t Receive(char* buf, size_t n, int64_t deadline) override;
  int fd() const override { return fd_; }

 private:
  int fd_;
  const NetWait& wait_;
};

// How a bounded reading ended.
enum class ReadEnd { kDone, kClosed, kFailed, kTimedOut, kInterrupted };

// Appends to buf until it holds "\r\n\r\n" or
// http::kHeadLimit bytes, the peer closes or fails, or the deadline passes.
ReadEnd ReadHead(ByteStream& s, std::string& buf, int64_t deadline);
// Appends to buf until it holds `want` bytes.
ReadEnd ReadFull(ByteStream& s, std::string& buf, size_t want, int64_t deadline);

// The bytes taken by one receive of the readings.
inline constexpr size_t kReceiveBytes = 16384;

}  // namespace hv
