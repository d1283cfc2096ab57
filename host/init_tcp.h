// Opening a listening TCP socket, shared by the monitor server and the
// script-level TCP server functions.
#pragma once

#include <string_view>

namespace hv {

// Creates a TCP socket (close-on-exec, SO_REUSEADDR), binds it to the port
// and listens with the backlog. Binds to all local addresses, or to
// bind_address (dotted IPv4) when one is given. Port 0 takes a free port.
// Result 0 with the socket in *socket_out; -3 socket, -4 bind, -5 listen
// failure, each after its error box.
int InitTcp(int port, int backlog, int* socket_out, std::string_view bind_address = {});

// The local port a socket is bound to; 0 on failure.
int BoundPort(int socket);

}  // namespace hv
