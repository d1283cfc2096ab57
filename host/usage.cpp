/*
 * Holds the command-line help and the short usage message for bad arguments. Both texts are string
 * literals written out separately, so a change to the options has to be made in each by hand.
 */
#include "host/usage.h"

#include <cstdio>

namespace hv {

// Adjacent literals join into one static string. The returned pointer stays valid for the whole
// run and is never freed.
const char* ProgramHelp() {
  // The option descriptions are aligned at a fixed column, and the exit-status table lists 0, 1,
  // 2, 3 and 255. The 2 for bad arguments is the value UsageError returns, so the two must stay in
  // step.
  return "Usage: hvtel [--headless] [--home DIR] [--sound DEVICE]\n"
         "  or:  hvtel --quit | --show | --reload [--home DIR]\n"
         "  or:  hvtel --keys LINE KEYS [--home DIR]\n"
         "  or:  hvtel [--home DIR] debug LINE\n"
         "  or:  hvtel [--home DIR] board COMMAND...\n"
         "  or:  hvtel run [--log-level N] [--keys TEXT] FILE\n"
         "  or:  hvtel check [--warnings] [--parent PARENT] FILE...\n"
         "Run the telephony application server for interactive voice response: open\n"
         "every telephone line, compile the script that HvTelRun.cfg names for each\n"
         "line and run it on the line's own thread, call after call.\n"
         "\n"
         "Server:\n"
         "      --headless        run without windows (also the case without a display);\n"
         "                        message boxes go to the run log and to stderr\n"
         "      --home DIR        the program directory, default: the directory of the\n"
         "                        executable; the server changes into it\n"
         "      --sound DEVICE    sound device of the virtual lines: null (silence in\n"
         "                        real time, the default without a sound card), alsa,\n"
         "                        alsa:PCM\n"
         "\n"
         "Requests to the server running in DIR:\n"
         "      --quit            close it in order and wait for its end (SIGTERM and\n"
         "                        SIGINT close it too)\n"
         "      --show            bring its window up\n"
         "      --reload          compile every script again; a line in a call keeps its\n"
         "                        script until the call ends\n"
         "      --keys LINE KEYS  type KEYS into the keys cell of line LINE\n"
         "\n"
         "Other commands:\n"
         "  debug LINE            debug the script of line LINE of the server in DIR on\n"
         "                        this terminal (IS_DISP_SENTE = YES): breakpoints,\n"
         "                        step, next, finish, print, backtrace... (help lists\n"
         "                        them); only the server's user may\n"
         "  board COMMAND...      drive the far ends of the simulated telephony boards\n"
         "                        (hvtel board --help lists the commands)\n"
         "  run FILE              compile FILE and run it once on a virtual line in the\n"
         "                        working directory, without a server; --keys TEXT types\n"
         "                        into its keys cell first, --log-level N is the run log\n"
         "                        level\n"
         "  check FILE...         compile scripts as line 0 would and list their\n"
         "                        messages; --warnings adds the warnings, --parent\n"
         "                        PARENT checks child scripts that use the variables\n"
         "                        of their caller PARENT\n"
         "\n"
         "      --help            display this help and exit\n"
         "      --version         output version information and exit\n"
         "\n"
         "Files:\n"
         "  Everything lives in DIR: the run configuration HvTelRun.cfg (line ranges and\n"
         "  settings), the scripts, the run log (LOG_FILE, default msg_log.txt), the\n"
         "  start-up and shutdown trace RawLog.txt, the line list LinesList.txt, the\n"
         "  compile logs errmsgLINE.txt, the scripts' output _stdoutLINE.txt and the\n"
         "  control socket hvtel.sock. One server runs per directory.\n"
         "\n"
         "Monitoring:\n"
         "  MONITOR_MAX_CONN and MONITOR_PORT open the remote monitor (hvmon).\n"
         "  METRICS_PORT opens an HTTP endpoint /metrics in the Prometheus text format\n"
         "  on METRICS_BIND (default 127.0.0.1). LOG_JOURNAL = YES also writes the run\n"
         "  log to stderr with syslog priorities, for the systemd journal.\n"
         "\n"
         "Exit status:\n"
         "  0    an orderly close, or a request done\n"
         "  1    DIR cannot be used (no change into it, no lock on it, no control socket\n"
         "       in it), or no server answered a request\n"
         "  2    bad arguments (a bad --sound included)\n"
         "  3    headless, and the system did not start (the run log says why)\n"
         "  255  another server runs in DIR\n";
}

// Prints to stderr only, so a bad command line writes nothing to stdout. The caller returns the
// result as the exit status.
int UsageError(const char* what) {
  // With what set, a line naming the problem comes first. For example, UsageError("unknown option
  // --x") prints "hvtel: unknown option --x" and then the four usage lines. With the default null,
  // only the usage lines are printed.
  if (what) std::fprintf(stderr, "hvtel: %s\n", what);
  // These lines condense the usage forms at the top of ProgramHelp, run and check included.
  std::fputs(
      "usage: hvtel [--headless] [--home DIR] [--sound DEVICE]\n"
      "       hvtel --quit | --show | --reload | --keys LINE KEYS [--home DIR]\n"
      "       hvtel [--home DIR] debug LINE | board COMMAND... | run FILE | check FILE...\n"
      "Try 'hvtel --help' for more.\n",
      stderr);
  // This matches the help's "bad arguments" exit status.
  return 2;
}

}  // namespace hv
