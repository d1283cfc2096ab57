// hvtel: the telephony application server and its command-line tools.
#include <cstdio>
#include <cstring>

#include "host/cmd_check.h"
#include "host/gui/gui_front_end.h"
#include "host/register_builtins.h"
#include "host/script_runner.h"
#include "host/serve.h"
#include "host/usage.h"
#include "host/version.h"

int main(int argc, char** argv) {
  // Help and version are answered before the built-ins are registered, so they need none of that
  // setup.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(hv::ProgramHelp(), stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("hvtel %s\n", hv::VersionText());
    return 0;
  }
  hv::RegisterAllBuiltins();
  // The check and run subcommands receive only the arguments after their own name.
  if (argc >= 2 && std::strcmp(argv[1], "check") == 0) return hv::RunCheckCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return hv::RunScriptCommand(argc - 2, argv + 2);
  const int rc = hv::HostCommand(argc - 1, argv + 1, &hv::MakeGuiFrontEnd);
  // A negative result from HostCommand falls through to the usage error, whose value becomes the
  // exit code.
  if (rc >= 0) return rc;
  return hv::UsageError();
}
