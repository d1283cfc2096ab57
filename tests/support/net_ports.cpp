#include "support/net_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace hv::testing {

namespace {

// A socket bound to a port the system picks; the port is *port (0 on failure).
int BindAnyPort(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  *port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    *port = ntohs(a.sin_port);
  }
  return fd;
}

}  // namespace

int FreePort() {
  int port = 0;
  ::close(BindAnyPort(&port));
  return port;
}

std::vector<int> FreePorts(int n) {
  // Every socket stays bound until all are chosen, so that no port comes twice.
  std::vector<int> ports, fds;
  for (int i = 0; i < n; ++i) {
    ports.push_back(0);
    fds.push_back(BindAnyPort(&ports.back()));
  }
  for (int fd : fds) ::close(fd);
  return ports;
}

bool Listening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string slot, local, remote, state;
    words >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) {
      return true;
    }
  }
  return false;
}

}  // namespace hv::testing
