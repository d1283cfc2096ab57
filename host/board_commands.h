// The far-end harness of the simulated boards from the command line:
//   hvtel --home DIR board ring LINE [CALLER [CALLEE]]
// and its siblings (UsageText lists them). The client sends "board ..." over
// the control socket; the server answers from the simulated boards of its
// board card. LINE is a line number of the server, or the name of the
// device that carries it ("dxxxB1C1", "dtiB1T2", "msiB1C1").
#pragma once

#include <string>
#include <string_view>

namespace hv {

class ControlCommands;

// Registers "board" in the control socket's command table.
void RegisterBoardControlCommands(ControlCommands& commands);

// The server side: the answer to "board REST" (one line; "ok ..." or
// "error: ..."; several lines are joined with kBoardLineSeparator).
std::string HandleBoardCommand(std::string_view rest);
inline constexpr char kBoardLineSeparator = '\x1e';

// The client side: sends `hvtel board ARGS...` to the server of `home` and
// prints its answer. Exit status: 0 ok, 1 refused or no server, 2 usage.
int RunBoardClient(const std::string& home, int argc, char** argv);

const char* BoardUsageText();

}  // namespace hv
