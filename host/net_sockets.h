// The sockets of the script built-ins (TCP, UDP, HTTP): the process-wide
// table that hands scripts ids instead of descriptors, the per-line sets that
// close what a script left open, and the waits that end on a stop or a
// hang-up.
//
// A script handle is an id of the table, never a descriptor: Linux reuses a
// closed descriptor at once, so a stale handle in a script variable (or in
// another line's shared data) would reach whatever socket or file got the
// number next. Ids count up from 1 and are never given out twice while the
// process runs.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "script/telbasic.h"

namespace hv {

class ScriptLine;

enum class SocketKind : uint8_t {
  kTcp,         // a connection (TcpOpen, TcpAccept, HttpServerRecv)
  kTcpListen,   // TcpServer
  kHttpListen,  // HttpServerOpen: HttpServerRecv accepts on it first
  kUdp,
};

// One socket of the table. Its descriptor is non-blocking and close-on-exec;
// `blocking` is what the script sees: reads and writes on such a socket wait
// (in slices, see NetWait) as on a blocking socket.
class NetSocket {
 public:
  NetSocket(int fd, SocketKind kind, bool blocking) : fd_(fd), kind_(kind), blocking_(blocking) {}
  ~NetSocket();  // closes the descriptor
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  int fd() const { return fd_; }
  SocketKind kind() const { return kind_; }
  bool blocking() const { return blocking_; }

 private:
  const int fd_;
  const SocketKind kind_;
  const bool blocking_;
};

class SocketTable {
 public:
  // Takes the descriptor (made non-blocking here); its new id (> 0), or -1
  // when no id is left (the descriptor is closed then).
  int Add(int fd, SocketKind kind, bool blocking);
  // The socket of an id; null for an id that is not open.
  std::shared_ptr<NetSocket> Find(int id) const;
  // Removes the id and shuts the socket down, which ends another line's wait
  // on it; the descriptor is closed when the last operation using it returns.
  // False for an id that is not open.
  bool Close(int id);
  // Open ids (tests check that nothing is left behind).
  size_t Count() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<int, std::shared_ptr<NetSocket>> open_;
  int64_t next_ = 1;
};

// The process-wide table.
SocketTable& TheSockets();

// Ids a line's script opened; what is still in the set when the set ends is
// closed.
class SocketSet {
 public:
  SocketSet() = default;
  ~SocketSet() { CloseAll(); }
  SocketSet(const SocketSet&) = delete;
  SocketSet& operator=(const SocketSet&) = delete;

  void Add(int id) { ids_.insert(id); }
  bool Remove(int id) { return ids_.erase(id) != 0; }
  void CloseAll();
  size_t size() const { return ids_.size(); }

 private:
  std::set<int> ids_;
};

// The line's TCP and UDP sockets (LineFamily::kSockets), closed with the
// script instance.
class LineSockets : public FamilyState {
 public:
  SocketSet tcp;  // TcpOpen, TcpServer, TcpAccept: what TcpCloseAll closes
  SocketSet udp;  // UdpOpen
};

// The line's HTTP server sockets (LineFamily::kHttp): listening sockets and
// the connections HttpServerRecv returned.
class LineHttpSockets : public FamilyState {
 public:
  SocketSet open;
};

// Closes an id in the table and drops it from every set of the line that
// holds it. False when the id was not open.
bool CloseHandle(TagTelBasic& body, int id);

// A handle argument: the integer slot of the variable, read as it is (so a
// handle belongs in an integer variable).
inline int HandleArg(const TagVar& v) { return v.ival; }

// What ends a socket wait before its time: the line is told to stop (abort
// flag, a stop or reload request, the close sequence) or the call is hung up
// while the wait goes on. A wait that begins after the hang-up (OnDisconn(),
// a script that hung up itself) is not cut short by it.
class NetWait {
 public:
  explicit NetWait(TagTelBasic& body);
  bool Interrupted() const;

  enum Result { kReady = 1, kTimedOut = 0, kInterrupted = -1 };
  // Waits until the descriptor polls ready for `events` (POLLIN, POLLOUT), the
  // clock reaches `deadline` (kNoDeadline: never) or the wait is interrupted.
  // A socket error counts as ready: the read or write that follows reports it.
  Result Wait(int fd, short events, int64_t deadline) const;
  // Sleeps until the clock reaches `deadline`; false when interrupted.
  bool SleepUntil(int64_t deadline) const;

 private:
  TagTelBasic& instance_;
  ScriptLine* line_;
  int stateAtStart_;
};

// Longest single poll of a wait, in milliseconds: how late a wait sees a stop.
inline constexpr int kNetSliceMs = 20;

// The readability test of the built-ins: 1 when data, a pending connection or
// a closed peer waits, 0 when nothing does, -1 for a socket that is not open
// (PollReadable: a failed poll).
int PollReadable(int fd);
int TestReadable(int id, std::shared_ptr<NetSocket>* out = nullptr);

// A host as scripts give it: a dotted IPv4 address, or a name that is looked
// up (IPv4). False after the run log line "IpAddr Err1: %s".
bool ResolveHost(std::string_view host, in_addr* out);
// "a.b.c.d".
std::string DottedAddress(const in_addr& a);

// Connects a new TCP socket to addr:port within limitMs. A refused or unreachable peer is tried again every
// kConnectRetryMs until the limit (so it shows as the time-out, and a script
// that retries in a loop does not spin). Results: 0 with the connected,
// non-blocking descriptor in *fd_out; -3 no socket; -5 a poll failure; -9
// time-out (run log "TcpConnect Timeout: %s:%d, sec=%d"); 1 when the wait was
// interrupted (nothing is left open).
inline constexpr int64_t kConnectRetryMs = 500;
int ConnectTcp(const in_addr& addr, int port, int64_t limitMs, const NetWait& wait, int* fd_out);

}  // namespace hv
