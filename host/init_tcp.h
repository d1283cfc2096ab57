// Opening a listening TCP socket, shared by the monitor server and the
// script-level TCP server functions.
#pragma once

#include <string>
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

// Accepts one connection on a listening socket, with the run log lines
// "accept(hd=0x%x), sizof=%d...", "remoteAddr: '%s:%d'" and "accept(): OK,
// subSkt=0x%x.". The new descriptor is non-blocking and close-on-exec; *peer
// (if given) takes the client's dotted address. -1 on failure with errno in
// *err: a client that gave up, or nothing pending, is not logged; any other
// failure writes the raw trace "accept(): INVALID_SOCKET." and the line
// "Error #%d occurred while accept() socket!!".
int AcceptTcp(int listen_fd, std::string* peer, int* err);

}  // namespace hv
