// hvtel: the telephony application server and its command-line tools.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

int Usage() {
  std::fputs(
      "usage: hvtel [--version]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("hvtel 0.1");
    return 0;
  }
  return Usage();
}
