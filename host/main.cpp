// hvtel: the telephony application server and its command-line tools.
#include <cstdio>
#include <cstring>

#include "host/cmd_check.h"
#include "host/script_runner.h"

namespace {

int Usage() {
  std::fputs(
      "usage: hvtel --version\n"
      "       hvtel check [--warnings] FILE...   compile scripts and list their messages\n"
      "       hvtel run [--log-level N] FILE     compile FILE and run it on line 0\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("hvtel 0.1");
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "check") == 0) return hv::RunCheckCommand(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return hv::RunScriptCommand(argc - 2, argv + 2);
  return Usage();
}
