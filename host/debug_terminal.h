// The terminal debugger, for servers without windows: hvtel --home DIR debug
// LINE connects to the server's control socket (owner-only, with a peer
// check) and debugs one line's script with commands familiar from gdb. It is
// the second view of the debugger engine (host/debug_engine.h), beside the
// window's pages; a line has one debugger at a time.
//
// The wire, after the request line "debug LINE": the client sends one
// command per line; every line the server sends begins with one byte that
// says what it is (below), then GBK text. Stops are sent when they happen,
// also while the client waits at its prompt.
#pragma once

#include <string>

namespace hv {

class ControlCommands;

inline constexpr char kDebugOutput = '|';   // a line to show
inline constexpr char kDebugReady = '>';    // the server waits for the next command
inline constexpr char kDebugEnd = '.';      // the session ended (detached, reloaded, closing): why
inline constexpr char kDebugRefused = '!';  // no session: why

// The "debug LINE" session command.
void RegisterDebugControlCommands(ControlCommands& commands);

// hvtel --home DIR debug LINE: the client, on the terminal (standard input
// and output, UTF-8). Ctrl-C pauses the line; end of input detaches. Returns
// the process's exit status: 0 after a session, 1 when refused or cut off.
int RunDebugClient(const std::string& home, const std::string& line);

}  // namespace hv
