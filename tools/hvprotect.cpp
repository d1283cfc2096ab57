// hvprotect IN OUT: writes the protected form of the script file IN to OUT.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "script/protect.h"

// Reads all of file IN as bytes and refuses it when it cannot be read, is empty or
// IsProtectedImage already accepts it; otherwise it writes ProtectScript's image of it, seeded
// from std::random_device, to OUT, truncating earlier contents. Returns 2 for a wrong argument
// count, 1 for any failure, 0 on success; write errors surface after close.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hvprotect IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "hvprotect: cannot open %s\n", argv[1]);
    return 1;
  }
  const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "hvprotect: cannot read %s\n", argv[1]);
    return 1;
  }
  if (plain.empty()) {
    std::fprintf(stderr, "hvprotect: %s is empty\n", argv[1]);
    return 1;
  }
  if (hv::IsProtectedImage(plain)) {
    std::fprintf(stderr, "hvprotect: %s is already protected\n", argv[1]);
    return 1;
  }
  std::random_device rd;
  const std::string image = hv::ProtectScript(plain, uint32_t(rd()));
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(image.data(), std::streamsize(image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "hvprotect: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
