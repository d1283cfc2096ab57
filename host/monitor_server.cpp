/*
 * Runs a TCP monitor server on two threads that share `conns_` under `mu_`. The listen thread
 * accepts, filters by the allow list and admits clients. The serve thread snapshots the
 * connections each round and polls them together with an eventfd. It answers each full request
 * with one frame and drops clients that stall or idle. `CellChanged`, called from the records,
 * marks cells on every connection, and the destructor unhooks, wakes and joins both threads before
 * closing the descriptors.
 */
#include "host/monitor_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/clock.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "host/init_tcp.h"

namespace hv {
namespace {

constexpr int kListenPollMs = 120;
constexpr int kServePollMs = 80;
constexpr size_t kStatusTextMax = 511;
// Connects and disconnects logged per minute; the rest are counted.
constexpr int kClientLogBurst = 20;
constexpr int64_t kClientLogWindowMs = 60000;

// Accept failures (out of descriptors) logged per minute.
LogRateLimit& AcceptErrorLog() {
  static LogRateLimit limit(5, 60000);
  return limit;
}

// EINTR counts with EAGAIN/EWOULDBLOCK, so an interrupted call is simply retried on the next loop
// round instead of being treated as a failure.
bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

}  // namespace

std::string MonConnPanelText(int count, bool english) {
  if (english) return StrFormat("MonitorServer Running, Conn Num: %d", count);
  return StrFormat(HV_GBK("远程监控服务已经启动, 当前连接数: %d").c_str(), count);
}

// Lines are clamped to 1..kMaxMonitorLines, so a count of 0 becomes 1 and every later line check
// uses that range.
TagRemoteCtrl::TagRemoteCtrl(int lines, int port, int max_conn, TagMonitor* records, RemoteCtrlOptions options)
    : lines_(std::clamp(lines, 1, kMaxMonitorLines)),
      max_conn_(max_conn),
      records_(records),
      options_(std::move(options)),
      client_log_(kClientLogBurst, kClientLogWindowMs) {
  // With max_conn zero or negative no socket or thread is made, but the change hook below is still
  // installed, so CellChanged runs over an empty map.
  if (max_conn_ > 0) {
    int fd = -1;
    if (InitTcp(port, 10, &fd, options_.bind_address) == 0) {
      wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      // On failure only the listening socket is closed; listening_ stays false and an opened
      // wake_fd_ is left for the destructor to close.
      if (wake_fd_ < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        WriteRunLogAlways(StrFormat("Error #%d occurred while starting the monitor server!!", errno));
        ::close(fd);
      } else {
        listen_fd_ = fd;
        port_ = BoundPort(fd);
        listening_ = true;
        WriteRunLog(StrFormat("hTcpSocket=%d...", fd));
        // Both threads start only after listen_fd_ and wake_fd_ are set, because each reads them
        // from its first loop.
        listen_thread_ = std::thread([this] { ListenTcpThread(); });
        serve_thread_ = std::thread([this] { RemoteCtrlThread(); });
        WriteRunLog("MonitorServer Running.");
        UpdatePanel();
      }
    }
  }
  if (records_) records_->SetChangeHook(this);
}

TagRemoteCtrl::~TagRemoteCtrl() {
  // No writer may reach this object once the hook is gone.
  if (records_) records_->SetChangeHook(nullptr);
  stop_.store(true, std::memory_order_release);
  // The eventfd is written and never read back, so it stays readable and every later poll on it in
  // either thread returns at once.
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  if (listen_thread_.joinable()) listen_thread_.join();
  if (serve_thread_.joinable()) serve_thread_.join();
  {
    std::lock_guard lock(mu_);
    // Connections are marked disconnected before the map is cleared, so any other holder of the
    // shared pointer sees it as closed.
    for (auto& [fd, conn] : conns_) conn->SetDisconnected();
    conns_.clear();
  }
  // When the listen thread ran, it has already closed the socket and set -1, so this closes it
  // only if no listen thread was started.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (const int held = client_log_.TakeHeld(); held > 0)
    WriteRunLogF("Monitor: %d client connects and disconnects not logged", held);
  WriteRunLog("~TagRemoteCtrl.");
}

void TagRemoteCtrl::CellChanged(int line, int column, int font, int background) {
  // Out-of-range cells are ignored before the lock is taken.
  if (line < 0 || line >= lines_ || column < 0 || column >= kStatusColumns) return;
  std::lock_guard lock(mu_);
  for (auto& [fd, conn] : conns_) conn->MarkCell(line, column, font, background);
}

void TagRemoteCtrl::SetStatusText(std::string_view text) {
  // find returns npos when there is no NUL, so the text is cut at the first NUL or at 511 bytes,
  // whichever is first; "ab\0cd" keeps "ab".
  text = text.substr(0, std::min(text.find('\0'), kStatusTextMax));
  std::lock_guard lock(status_mu_);
  status_text_.assign(text);
}

int TagRemoteCtrl::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return int(conns_.size());
}

void TagRemoteCtrl::UpdatePanel() {
  if (!options_.conn_panel) return;
  // Serialised, so that the last text shown holds the current count.
  std::lock_guard lock(panel_mu_);
  options_.conn_panel(MonConnPanelText(ConnectionCount(), options_.english));
}

// Returns early once wake_fd_ turns readable, then reports stop_, so a pause here ends as soon as
// the destructor signals.
bool TagRemoteCtrl::WaitStop(int ms) {
  pollfd p{wake_fd_, POLLIN, 0};
  ::poll(&p, 1, ms);
  return stop_.load(std::memory_order_acquire);
}

void TagRemoteCtrl::ListenTcpThread() {
  WriteRunLog(StrFormat("TagRemoteCtrl::ListenTcpThread(hd=%d)...", listen_fd_));
  while (!stop_.load(std::memory_order_acquire)) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // A time-out, a poll error or a stop request all go back to the loop test, which ends the
    // thread once stop_ is set.
    if (::poll(fds, 2, kListenPollMs) <= 0 || stop_.load(std::memory_order_acquire)) continue;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int size = int(len);
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      int err = errno;
      // The listening socket is non-blocking, so a connection that vanished between poll and
      // accept shows up here and is skipped silently.
      if (WouldBlock(err) || err == ECONNABORTED) continue;  // the client gave up before we took it
      int held = 0;
      if (AcceptErrorLog().Allow(&held)) {
        WriteRawLog("accept(): INVALID_SOCKET.");
        WriteRunLogAlways(StrFormat("Error #%d occurred while accept() socket!!", err));
        if (held > 0) WriteRunLogAlways(StrFormat("(%d more accept() errors not logged)", held));
      }
      WaitStop(kListenPollMs);  // e.g. out of descriptors: do not spin
      continue;
    }
    char ip[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    // One rate decision covers every log line of this client, so its connect lines are either all
    // written or all counted as held.
    const bool log = LogClientEvent();
    if (log) {
      WriteRunLog(StrFormat("accept(hd=0x%x), sizof=%d...", unsigned(listen_fd_), size));
      WriteRunLog(StrFormat("remoteAddr: '%s:%d'", ip, int(ntohs(addr.sin_port))));
      WriteRunLog(StrFormat("accept(): OK, subSkt=0x%x.", unsigned(fd)));
    }
    // The address is passed in host byte order; a refused client is closed before any connection
    // object exists.
    if (!options_.allow.Allows(ntohl(addr.sin_addr.s_addr))) {
      if (log) WriteRunLog(StrFormat("Monitor refused: %s is not in MONITOR_ALLOW", ip));
      ::close(fd);
      continue;
    }
    if (log) WriteRunLog(StrFormat("ListenConnect(hd=%d, ip=%s)...", fd, ip));
    Admit(fd, ip, log);
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
  WriteRunLog("TagRemoteCtrl::ListenTcpThread() End.");
}

bool TagRemoteCtrl::LogClientEvent() {
  if (RunLogLevel() == 0) return false;  // the lines would not be written anyway
  int held = 0;
  // A refused event raises the held count; the next allowed event first writes how many were
  // skipped.
  if (!client_log_.Allow(&held)) return false;
  if (held > 0) WriteRunLog(StrFormat("Monitor: %d client connects and disconnects not logged", held));
  return true;
}

void TagRemoteCtrl::Admit(int socket, const std::string& peer, bool log) {
  if (log) WriteRunLog(peer);
  // A client reconnecting from the same address replaces its old connection.
  std::vector<std::shared_ptr<TagRemoteConn>> same;
  {
    std::lock_guard lock(mu_);
    for (auto& [fd, conn] : conns_)
      if (conn->Peer() == peer) same.push_back(conn);
  }
  // Old connections are dropped outside mu_ because Disconnect and UpdatePanel lock mu_
  // themselves.
  for (auto& conn : same) Disconnect(conn, log ? LogLine::kYes : LogLine::kNo);

  bool added = false;
  {
    std::lock_guard lock(mu_);
    // A socket number already in the map or a full table (for example 3 of max_conn 3) means the
    // new socket is closed with no panel update.
    if (!conns_.count(uint32_t(socket)) && int(conns_.size()) < max_conn_) {
      auto conn = std::make_shared<TagRemoteConn>(lines_, socket, records_, peer);
      // Setting last_request here starts the idle timer at the connect, not at the first request.
      conn->last_request = TickMs();
      conns_.emplace(uint32_t(socket), std::move(conn));
      added = true;
    }
  }
  if (!added) {
    ::close(socket);
    return;
  }
  UpdatePanel();
  if (log) WriteRunLog(StrFormat("Monitor Conneted: %s, hd=%d", peer.c_str(), socket));
}

void TagRemoteCtrl::Disconnect(const std::shared_ptr<TagRemoteConn>& conn, LogLine log) {
  bool removed = false;
  {
    std::lock_guard lock(mu_);
    auto it = conns_.find(uint32_t(conn->Socket()));
    // Only this very object is removed, so a stale pointer cannot remove a newer connection filed
    // under the same socket number.
    if (it != conns_.end() && it->second == conn) {
      if (log == LogLine::kYes || (log == LogLine::kIfAllowed && LogClientEvent()))
        WriteRunLog(StrFormat("Monitor Disconneted: %s", conn->Peer().c_str()));
      conn->SetDisconnected();
      conns_.erase(it);  // the socket closes when the last holder lets go
      removed = true;
    }
  }
  // UpdatePanel runs after mu_ is released because ConnectionCount locks mu_ again.
  if (removed) UpdatePanel();
}

void TagRemoteCtrl::Flush(TagRemoteConn& conn) {
  // Partial sends advance out_done: a 1000-byte frame with 600 sent resumes at byte 600 on the
  // next call.
  while (conn.out_done < conn.out.size()) {
    ssize_t n = ::send(conn.Socket(), conn.out.data() + conn.out_done, conn.out.size() - conn.out_done,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      conn.out_done += size_t(n);
      continue;
    }
    if (n < 0 && WouldBlock(errno)) {
      // out_since records only the first would-block, so the send time-out counts from when the
      // client first stopped taking data.
      if (conn.out_since < 0) conn.out_since = TickMs();
      return;
    }
    // A zero return or any other error ends the connection; the map entry is removed later by the
    // serve loop.
    conn.SetDisconnected();
    return;
  }
  conn.out.clear();
  conn.out_done = 0;
  conn.out_since = -1;
}

void TagRemoteCtrl::Serve(TagRemoteConn& conn, short revents, bool& synced, std::string& status) {
  if (!conn.out.empty()) {
    // A frame the client has not taken yet: no new request is read before it
    // is gone, and a client that stops reading is dropped.
    if (revents) Flush(conn);
    // With send_timeout_ms 5000 and a stall since t=1000, the client is dropped on the first round
    // after t=6000, even without poll events.
    if (!conn.out.empty() && conn.out_since >= 0 && TickMs() - conn.out_since > options_.send_timeout_ms)
      conn.SetDisconnected();
    return;
  }
  // Error and hang-up events also lead to recv, which then reports them as 0 or an error and
  // disconnects.
  if (!(revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) return;
  char request[kRequestBytes];
  ssize_t n = ::recv(conn.Socket(), request, sizeof request, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && !WouldBlock(errno))) {
    conn.SetDisconnected();
    return;
  }
  if (n != ssize_t(kRequestBytes)) return;  // a short request is dropped
  conn.last_request = TickMs();
  // synced is per poll round, so the records are synced and the status text copied once however
  // many clients asked in that round.
  if (!synced) {
    if (records_) records_->SyncAllRunInfo();
    std::lock_guard lock(status_mu_);
    status = status_text_;
    synced = true;
  }
  // The new frame resets the send bookkeeping and is pushed at once; whatever remains waits for
  // POLLOUT.
  conn.BuildFrame(conn.out, status);
  conn.out_done = 0;
  conn.out_since = -1;
  Flush(conn);
}

void TagRemoteCtrl::RemoteCtrlThread() {
  WriteRunLog("RemoteCtrlThread()...");
  std::vector<std::shared_ptr<TagRemoteConn>> conns;
  std::vector<pollfd> fds;
  std::string status;
  while (!stop_.load(std::memory_order_acquire)) {
    conns.clear();
    {
      std::lock_guard lock(mu_);
      // The snapshot keeps each connection alive while it is polled and served without holding
      // mu_.
      for (auto& [fd, conn] : conns_) conns.push_back(conn);
    }
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    // Index 0 is the wake fd, so connection i is at fds[i+1]; a pending frame polls for POLLOUT
    // instead of new requests.
    for (auto& conn : conns) fds.push_back(pollfd{conn->Socket(), short(conn->out.empty() ? POLLIN : POLLOUT), 0});
    int timeout = kServePollMs;
    for (auto& conn : conns)
      if (!conn->out.empty()) timeout = std::min(timeout, 20);  // keep an eye on the send time-out
    ::poll(fds.data(), fds.size(), timeout);
    if (stop_.load(std::memory_order_acquire)) break;
    bool synced = false;
    for (size_t i = 0; i < conns.size(); ++i)
      if (conns[i]->Connected()) Serve(*conns[i], fds[i + 1].revents, synced, status);
    // A client that has sent no request for the idle limit gives its slot up.
    const int64_t now = TickMs();
    // Only idle clients with no pending frame are timed out here; a stalled send is left to the
    // send time-out.
    for (auto& conn : conns) {
      if (options_.idle_timeout_ms > 0 && conn->Connected() && conn->out.empty() &&
          now - conn->last_request >= options_.idle_timeout_ms)
        conn->SetDisconnected();
    }
    // Dropping happens after serving, so connections that failed in Serve and idle ones leave the
    // map in the same round.
    for (auto& conn : conns)
      if (!conn->Connected()) Disconnect(conn, LogLine::kIfAllowed);
  }
  WriteRunLog("RemoteCtrlThread() End.");
}

}  // namespace hv
