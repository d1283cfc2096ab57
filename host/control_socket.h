// The control socket of a running server: a Unix-domain stream socket
// "hvtel.sock" in the program directory, owner-only (mode 0600), answering
// only clients of the server's own user or root (SO_PEERCRED). Another
// process (hvtel --quit, --show, --reload, --keys) connects, sends one
// request line and reads one answer line; the commands are the table of
// host/control_commands.h. Connections are served side by side: a client
// that sends nothing delays no other and is dropped after 5 s.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/control_commands.h"

namespace hv {

class HostCore;

inline constexpr char kControlSocketName[] = "hvtel.sock";

class ControlServer {
 public:
  // Listens on `name` in the working directory (a stale socket is replaced:
  // the caller holds the instance lock).
  ControlServer(HostCore& host, std::string name = kControlSocketName,
                const ControlCommands& commands = TheControlCommands());
  ~ControlServer();  // stops listening and removes the socket file
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  bool Listening() const { return listenFd_ >= 0; }
  // Why it does not listen (empty while it does).
  const std::string& Error() const { return error_; }
  // Stops answering, ends the sessions and removes the socket file
  // (idempotent).
  void Close();

  // Clients waiting to be served and sessions running (tests).
  int ClientCount() const { return clients_.load(); }

 private:
  struct Conn;
  struct Session;
  void Serve();
  void Accept(std::vector<Conn>& conns);
  // Reads what the client sent; runs its request once the line is whole.
  // False when the connection is done with.
  bool Receive(Conn& conn);
  bool Dispatch(Conn& conn, std::string_view line);
  bool Answer(Conn& conn, std::string text);
  bool Flush(Conn& conn);
  void StartSession(Conn& conn, const ControlEntry& entry, std::string_view line);
  void ReapSessions(bool all);

  HostCore& host_;
  const std::string name_;
  const ControlCommands& commands_;
  std::string error_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> clients_{0};
  std::mutex sessionsMu_;
  std::vector<std::unique_ptr<Session>> sessions_;
  std::thread thread_;
};

// Connects to the control socket of the server whose program directory is
// `home` ("" for the working directory): 0 with the socket in *fd; -1 no
// server listens there; -2 the connection failed (*error says why).
int ConnectControl(const std::string& home, int* fd, std::string* error = nullptr);

// Sends one request to that server and stores its answer line. 0; -1 no
// server answers there; -2 the connection or the exchange failed (*error
// says why) or the answer did not come in time.
int SendControlCommand(const std::string& home, std::string_view command, std::string* answer,
                       std::string* error = nullptr);

}  // namespace hv
