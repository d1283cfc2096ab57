// hvtel: the telephony application server and its command-line tools.
#include <cstdio>
#include <cstring>

#include "host/gui/gui_front_end.h"
#include "host/script_runner.h"
#include "host/serve.h"

#include "host/cmd_check.h"
#include "host/register_builtins.h"

namespace {

int Usage() {
  std::fputs(
      "usage: hvtel [--headless] [--home DIR] [--sound DEVICE]   run the server (windows unless --headless)\n"
      "       hvtel --quit | --show | --reload [--home DIR]\n"
      "       hvtel --keys LINE TEXT [--home DIR]\n"
      "       hvtel [--home DIR] board COMMAND   the far ends of the simulated boards (board --help)\n"
      "       hvtel run [--log-level N] [--keys TEXT] FILE   compile FILE and run it on a virtual line\n"
      "       hvtel check [--warnings] [--parent PARENT] FILE...   compile scripts and list their messages\n"
      "       hvtel --version\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  hv::RegisterAllBuiltins();
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("hvtel 0.1");
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "check") == 0) return hv::RunCheckCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return hv::RunScriptCommand(argc - 2, argv + 2);
  const int rc = hv::HostCommand(argc - 1, argv + 1, &hv::MakeGuiFrontEnd);
  if (rc >= 0) return rc;
  return Usage();
}
