// The server process and the commands that talk to a running one.
//
//   hvtel [--headless] [--home DIR] [--sound DEVICE]   run the server (with
//                                      its windows unless --headless or no display)
//   hvtel --quit   [--home DIR]    close a running server in order and wait for its end
//   hvtel --show   [--home DIR]    bring its window up (nothing when headless)
//   hvtel --reload [--home DIR]    the reload command
//   hvtel --keys LINE KEYS [--home DIR]   type keys into a line's keys cell
//   hvtel [--home DIR] debug LINE   debug a line's script on this terminal
//                                   (host/debug_terminal.h)
//
// DIR is the program directory (default: the directory of the executable):
// the server changes into it; the configuration, logs, line list, instance
// guard (a lock on DIR itself) and control socket live there.
#pragma once

#include <string>

#include "host/front_end.h"

namespace hv {

struct ServeOptions {
  std::string home;   // empty: the executable's directory
  std::string sound;  // sound device choice (SelectSoundDevice); empty: automatic
  bool headless = false;
  // The windows; null (or a factory that finds no display) runs headless.
  FrontEndFactory frontEnd = nullptr;
};

// Exit statuses of the server process.
inline constexpr int kExitUnusableHome = 1;  // cannot change into, lock or create the control socket in DIR
inline constexpr int kExitNotStarted = 3;    // headless, and the system did not start (see the run log)
inline constexpr int kExitRunning = 255;     // another server runs in DIR

// Runs the server until it is told to quit. 0 after an orderly end, else one
// of the statuses above (2: a bad --sound). A second SIGTERM or SIGINT ends
// the process at once by the signal.
int RunServer(const ServeOptions& options);

// Parses the host's own command line (argv[0] excluded). Returns -1 when the
// arguments are not the host's (the caller tries its other commands), else
// the process's exit code.
// gui: the front end of the program (null: always headless).
int HostCommand(int argc, char** argv, FrontEndFactory gui = nullptr);

// The executable's directory.
std::string ExecutableDirectory();

// Sends one command to the server of `home` and stores its answer line: 0;
// else the exit status of a client (1 no answer, 2 the request is too long),
// with a line on stderr.
int AskServer(const std::string& home, const std::string& command, std::string* answer);

}  // namespace hv
