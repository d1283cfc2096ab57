// The remote monitor server: up to MONITOR_MAX_CONN clients poll the line
// display over TCP; each 5-byte request is answered with one frame of the
// cells changed since that client's previous frame (see monitor_conn.h) and
// the counts line of the main window.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/ip_allow.h"
#include "base/log_rate.h"
#include "base/status.h"
#include "host/monitor_conn.h"

namespace hv {

struct RemoteCtrlOptions {
  bool english = false;  // language of the connection panel text
  // Receives the MonConnPanel text (GBK) after start and after every connect
  // and disconnect, on the server's threads: the host hands it to the window
  // thread. It must not call back into the server. Empty: nothing is shown.
  std::function<void(const std::string& text)> conn_panel;
  std::string bind_address;    // dotted IPv4; empty: all local addresses
  Ipv4AllowList allow;         // clients from other addresses are closed at once
  int send_timeout_ms = 5000;  // a frame not taken by the client within this drops it
  int idle_timeout_ms = 0;     // a client that sends no request this long is dropped; 0: never
};

class TagRemoteCtrl final : public CellChangeHook {
 public:
  // Listens on `port` (0: any free port) when max_conn is positive, and
  // becomes the change hook of `records` (which must outlive the server).
  TagRemoteCtrl(int lines, int port, int max_conn, TagMonitor* records, RemoteCtrlOptions options = {});
  ~TagRemoteCtrl() override;
  TagRemoteCtrl(const TagRemoteCtrl&) = delete;
  TagRemoteCtrl& operator=(const TagRemoteCtrl&) = delete;

  // Change hook of the status records: marks the cell for every client.
  void CellChanged(int line, int column, int font, int background) override;
  // The counts line sent at the end of every frame (at most 511 bytes kept).
  void SetStatusText(std::string_view text);

  bool Listening() const { return listening_; }
  int Port() const { return port_; }  // the bound port; 0 when not listening
  int ConnectionCount() const;

 private:
  void ListenTcpThread();
  void RemoteCtrlThread();
  void Admit(int socket, const std::string& peer, bool log);
  // Whether the lines of one more connect or disconnect are written (a
  // client connecting in a loop must not fill the disk).
  bool LogClientEvent();
  // Removes the connection if it is still there, with its log line: never,
  // always (part of a connect already logged), or if the rate allows.
  enum class LogLine { kNo, kYes, kIfAllowed };
  void Disconnect(const std::shared_ptr<TagRemoteConn>& conn, LogLine log);
  void Serve(TagRemoteConn& conn, short revents, bool& synced, std::string& status);
  void Flush(TagRemoteConn& conn);
  void UpdatePanel();
  bool WaitStop(int ms);

  const int lines_;
  const int max_conn_;
  TagMonitor* const records_;
  const RemoteCtrlOptions options_;
  int port_ = 0;
  bool listening_ = false;

  mutable std::mutex mu_;  // guards conns_
  std::map<uint32_t, std::shared_ptr<TagRemoteConn>> conns_;
  std::mutex status_mu_;
  std::string status_text_;
  std::mutex panel_mu_;
  LogRateLimit client_log_;

  std::atomic<bool> stop_{false};
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // readable once stop_ is set
  std::thread listen_thread_;
  std::thread serve_thread_;
};

// "MonitorServer Running, Conn Num: %d" or its Chinese form (GBK).
std::string MonConnPanelText(int count, bool english);

}  // namespace hv
