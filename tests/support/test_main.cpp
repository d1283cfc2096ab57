// The main of every test program: the program's built-ins are registered
// first, as the server does at its start.
#include <gtest/gtest.h>

#include "host/register_builtins.h"

int main(int argc, char** argv) {
  hv::RegisterAllBuiltins();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
