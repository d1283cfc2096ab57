// The commands of the control socket (host/control_socket.h), as tables. A
// request is one line of at most kControlLineMax bytes: a command word, then
// a space and its arguments. A family of commands is a table of entries
// registered by a function of its own; RegisterAllControlCommands lists the
// families, so a new command needs no change to the socket's I/O.
//
// The host's own commands:
//   quit              close the system in order             -> "ok"
//   show              bring the window up (headless: nothing) -> "ok"
//   reload            the reload command (StartRun)         -> "ok" / "error: ..."
//   keys LINE KEYS    type KEYS into the keys cell of LINE  -> "ok" / "error: ..."
// KEYS are GBK bytes: printable ASCII and GBK characters, as the grid's keys
// cell takes them; control bytes (line feeds, zero bytes) are refused.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class HostCore;

// Longest request line, line feed excluded.
inline constexpr size_t kControlLineMax = 4096;

struct ControlRequest {
  HostCore& host;
  std::string_view args;  // the text after the command word and its space
  uid_t peerUid;          // the client's credentials (SO_PEERCRED)
  pid_t peerPid;
};

// A plain command: runs on the socket's thread (it must not block) and
// returns its answer line ("ok" or "error: ...").
using ControlAnswerFn = std::string (*)(const ControlRequest& request);
// A session command (an interactive client): runs on a thread of its own
// with the connected socket `fd`, answering as it likes, until the client
// leaves or the server closes (its socket is then shut down: reads end). The
// server closes fd after it returns.
using ControlSessionFn = void (*)(const ControlRequest& request, int fd);

struct ControlEntry {
  const char* name;
  ControlAnswerFn answer = nullptr;
  ControlSessionFn session = nullptr;
};

class ControlCommands {
 public:
  // A name registered twice, or an entry with no function or two, is a
  // programming error: it is reported and the process stops.
  void Register(std::span<const ControlEntry> table);
  const ControlEntry* Find(std::string_view name) const;

 private:
  std::vector<ControlEntry> entries_;
};

// The process-wide table: every family, registered on first use.
const ControlCommands& TheControlCommands();

// quit, show, reload, keys.
void RegisterHostControlCommands(ControlCommands& commands);

// The offset of the first byte of `keys` that is no key (a control byte, a
// byte that starts or ends no GBK character); npos when all are keys.
size_t FindNonKey(std::string_view keys);

}  // namespace hv
