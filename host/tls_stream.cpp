/*
 * Client-side TLS over a connected non-blocking socket, using OpenSSL. Connect takes a reference
 * to a shared client context, makes a session on the descriptor, and loops on the handshake. Each
 * step waits in WaitFor for whatever OpenSSL asked for, until the deadline. SendAll and Receive
 * follow the same pattern, and every OpenSSL call runs inside a SigpipeHold. A failure marks the
 * stream broken, so the destructor frees the session without sending the closing alert.
 */
#include "host/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>

#include <ctime>
#include <mutex>

#include "base/runcfg.h"

namespace hv {
namespace {

// The client context, made again when HTTP_CA_FILE changes (tests); every
// connection holds a reference of its own.
SSL_CTX* ClientContext(std::string* error) {
  // The mutex guards shared and sharedCa, which persist across calls and threads.
  static std::mutex mu;
  static SSL_CTX* shared = nullptr;
  static std::string sharedCa;
  std::lock_guard lock(mu);
  const std::string ca = TheRunCfg().http_ca_file;
  // The context is rebuilt only when the configured CA file differs from the one shared was built
  // with. If building fails, the previous context stays shared and the next call tries again.
  if (!shared || sharedCa != ca) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
      *error = "no TLS context";
      return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    // Servers that answer "Connection: close" often end without the closing
    // alert; the framing of the response says whether it is complete.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (!ca.empty() && SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) != 1) {
      *error = "HTTP_CA_FILE '" + ca + "' cannot be read";
      SSL_CTX_free(ctx);
      return nullptr;
    }
    // This drops only this function's reference; sessions made from the old context hold their
    // own.
    if (shared) SSL_CTX_free(shared);
    shared = ctx;
    sharedCa = ca;
  }
  // The caller receives its own reference and must free it, as Connect does right after SSL_new.
  SSL_CTX_up_ref(shared);
  return shared;
}

// OpenSSL writes to the socket with write(): a peer that has gone would raise
// SIGPIPE. While one of its calls runs, the signal is held back on this thread
// and one it raised is taken away again.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Recorded before blocking, so a SIGPIPE already pending from elsewhere is not consumed by the
    // destructor.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~SigpipeHold() {
    if (!wasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec none{0, 0};
        // A zero timeout takes the pending signal without waiting. This must happen before the old
        // mask is restored, or unblocking would deliver the signal.
        sigtimedwait(&pipe, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t old_;
  bool wasPending_ = false;
};

std::string ErrorText(SSL* ssl) {
  // A failed certificate check is reported ahead of the error queue. An empty queue, after Connect
  // cleared it, means the peer ended the connection.
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) return std::string("certificate: ") + X509_verify_cert_error_string(verify);
  const unsigned long e = ERR_get_error();
  if (e == 0) return "connection closed during the handshake";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

}  // namespace

std::unique_ptr<TlsStream> TlsStream::Connect(int fd, const std::string& host, const NetWait& wait, int64_t deadline,
                                              std::string* error) {
  ERR_clear_error();
  SSL_CTX* ctx = ClientContext(error);
  if (!ctx) return nullptr;
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);
  if (!ssl) {
    *error = "no TLS session";
    return nullptr;
  }
  // An address is checked against the certificate's IP entries; a name is
  // also sent for the server to choose its certificate by.
  in_addr address{};
  bool set = false;
  // Only dotted IPv4 literals take the address path. Anything else, an IPv6 literal included, is
  // treated as a name for SNI and hostname checking.
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) {
    set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    set = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  }
  // A failed SSL_set_fd is reported with the same bad-host message.
  if (!set || SSL_set_fd(ssl, fd) != 1) {
    *error = "bad host name '" + host + "'";
    SSL_free(ssl);
    return nullptr;
  }
  // From here the stream owns the session, so every later return frees it through the destructor.
  std::unique_ptr<TlsStream> stream(new TlsStream(ssl, fd, wait));
  for (;;) {
    int r = 0;
    {
      SigpipeHold hold;
      r = SSL_connect(ssl);
    }
    if (r == 1) return stream;
    // On a non-blocking socket, SSL_connect keeps returning want-read or want-write until the
    // handshake completes; each one becomes a wait on the socket.
    const int w = stream->WaitFor(r, deadline);
    if (w == NetWait::kReady) continue;
    *error = w == NetWait::kTimedOut      ? "handshake timed out"
             : w == NetWait::kInterrupted ? "handshake interrupted"
                                          : ErrorText(ssl);
    // Set so that the destructor skips the closing alert after a failed handshake.
    stream->broken_ = true;
    return nullptr;
  }
}

TlsStream::~TlsStream() {
  if (!broken_) {
    SigpipeHold hold;
    // Sends the closing alert once without waiting for the peer's; the descriptor stays open.
    SSL_shutdown(ssl_);
  }
  SSL_free(ssl_);
}

int TlsStream::WaitFor(int ret, int64_t deadline) {
  switch (SSL_get_error(ssl_, ret)) {
    case SSL_ERROR_WANT_READ: return wait_.Wait(fd_, POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE: return wait_.Wait(fd_, POLLOUT, deadline);
    case SSL_ERROR_ZERO_RETURN: return kZeroReturn;
    // SSL_ERROR_SYSCALL, SSL_ERROR_SSL and every other code land here and mark the stream broken.
    default: broken_ = true; return kBroken;
  }
}

int64_t TlsStream::SendAll(std::string_view bytes, int64_t deadline) {
  // Empty input returns 0 without any OpenSSL call.
  size_t done = 0;
  while (done < bytes.size()) {
    // Clearing the thread's error queue keeps errors from earlier calls out of SSL_get_error's
    // answer.
    ERR_clear_error();
    size_t n = 0;
    int r = 0;
    {
      SigpipeHold hold;
      r = SSL_write_ex(ssl_, bytes.data() + done, bytes.size() - done, &n);
    }
    if (r == 1) {
      // A write that succeeds may report fewer bytes than asked; the loop continues from done.
      done += n;
      continue;
    }
    // A timeout, an interruption, a peer close or a failure all give -1, without saying how many
    // bytes went out.
    if (WaitFor(r, deadline) != NetWait::kReady) return -1;
  }
  return int64_t(done);
}

int64_t TlsStream::Receive(char* buf, size_t n, int64_t deadline) {
  for (;;) {
    ERR_clear_error();
    size_t got = 0;
    int r = 0;
    {
      SigpipeHold hold;
      r = SSL_read_ex(ssl_, buf, n, &got);
    }
    // A successful read returns at least one byte; a clean close by the peer comes back as kClosed
    // rather than 0.
    if (r == 1) return int64_t(got);
    const int w = WaitFor(r, deadline);
    if (w == NetWait::kReady) continue;
    if (w == NetWait::kTimedOut) return kTimedOut;
    if (w == NetWait::kInterrupted) return kInterrupted;
    // kBroken, and any other result, becomes kFailed.
    return w == kZeroReturn ? kClosed : kFailed;
  }
}

}  // namespace hv
