// The control socket of a running server: a Unix-domain stream socket
// "hvtel.sock" in the program directory. Another process (hvtel --quit,
// --show, --reload, --keys) connects, sends one command line and reads one
// answer line:
//   quit              close the system in order          -> "ok"
//   show              bring the window up (headless: nothing) -> "ok"
//   reload            the reload command (StartRun)        -> "ok" / "error ..."
//   keys LINE TEXT    type TEXT into the keys cell of LINE -> "ok" / "error ..."
// Text after "keys LINE " is taken as it is (GBK bytes).
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace hv {

class HostCore;

inline constexpr char kControlSocketName[] = "hvtel.sock";
inline constexpr char kLockFileName[] = "hvtel.lock";

class ControlServer {
 public:
  // Listens on `name` in the working directory (a stale socket file is
  // replaced: the caller holds the instance lock).
  ControlServer(HostCore& host, std::string name = kControlSocketName);
  ~ControlServer();  // stops listening and removes the socket file
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  bool Listening() const { return listenFd_ >= 0; }
  // Stops answering and removes the socket file (idempotent).
  void Close();

 private:
  void Serve();
  std::string Handle(std::string_view command);

  HostCore& host_;
  const std::string name_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends one command to the server whose program directory is `home` ("" for
// the working directory) and stores its answer line. 0; -1 no server answers
// there; -2 the exchange failed.
int SendControlCommand(const std::string& home, std::string_view command, std::string* answer);

// The single-instance guard: an exclusive flock on "hvtel.lock" in the
// working directory, held until the process ends. False when another process
// holds it.
bool AcquireInstanceLock();
// Waits until no process holds the lock of `home` (a server has ended), at
// most timeoutMs. True when it is free.
bool WaitInstanceEnded(const std::string& home, int timeoutMs);

}  // namespace hv
