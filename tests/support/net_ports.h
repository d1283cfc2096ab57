// Loopback ports for tests and benchmarks on a shared machine: never a fixed
// port, always one the system has just handed out.
#pragma once

#include <vector>

namespace hv::testing {

// A port no socket uses now (the system's pick for a loopback socket).
int FreePort();
// n different such ports.
std::vector<int> FreePorts(int n);
// Whether a TCP socket listens on the port (on any local address).
bool Listening(int port);

}  // namespace hv::testing
