// The metrics endpoint: a small HTTP/1.1 listener of its own (independent of
// the scripts' HTTP server) that answers GET /metrics with the text that
// `render` gives (the registry in the exposition format of Prometheus).
//
// One thread serves up to 16 clients at once, each with 5 s to send its
// request head (at most 8 KiB) and take the answer; every answer closes its
// connection. Other paths get 404, other methods 405.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace hv {

class MetricsServer {
 public:
  static constexpr int kMaxClients = 16;
  static constexpr int kClientTimeoutMs = 5000;
  static constexpr size_t kHeadMax = 8192;

  // Listens on bind_address (dotted IPv4) and port (0: any free port). A
  // failure leaves it not listening, with the reason in Error().
  MetricsServer(std::string bind_address, int port, std::function<std::string()> render);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  bool Listening() const { return listen_fd_ >= 0; }
  int Port() const { return port_; }  // the bound port; 0 when not listening
  const std::string& Error() const { return error_; }

 private:
  struct Client;
  void Run();
  // Reads what the client sent; once its head is complete, the answer is
  // queued. False when the client is done with (closed, failed).
  bool Receive(Client& c);
  bool Send(Client& c);
  std::string Answer(const std::string& head);

  const std::function<std::string()> render_;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  int port_ = 0;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace hv
