// TLS for Http with an https:// URL (OpenSSL): the client side of one
// connection over a connected socket. The server's certificate chain is
// verified against the system's store (and the file HTTP_CA_FILE names, when
// set), and its name or address against the host of the URL.
#pragma once

#include <memory>
#include <string>

#include "host/http_io.h"

struct ssl_st;

namespace hv {

class TlsStream final : public ByteStream {
 public:
  // The handshake within the deadline; null with the reason in *error.
  static std::unique_ptr<TlsStream> Connect(int fd, const std::string& host, const NetWait& wait, int64_t deadline,
                                            std::string* error);
  ~TlsStream() override;  // sends the closing alert if it can at once; the descriptor is the caller's
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  int64_t SendAll(std::string_view bytes, int64_t deadline) override;
  int64_t Receive(char* buf, size_t n, int64_t deadline) override;
  int fd() const override { return fd_; }

 private:
  TlsStream(ssl_st* ssl, int fd, const NetWait& wait) : ssl_(ssl), fd_(fd), wait_(wait) {}
  // After a call that returned `ret`: waits for what OpenSSL asked for (a
  // NetWait result), or kZeroReturn (the peer closed) or kBroken.
  static constexpr int kZeroReturn = 10;
  static constexpr int kBroken = 11;
  int WaitFor(int ret, int64_t deadline);

  ssl_st* ssl_;
  int fd_;
  const NetWait& wait_;
  bool broken_ = false;  // no closing alert after a failure
};

}  // namespace hv
