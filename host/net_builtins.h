// The network built-ins of scripts: TCP (with the network byte order
// helpers), UDP and HTTP.
#pragma once

namespace hv {

class BuiltinRegistry;

// TcpOpen, TcpServer, TcpAccept, TcpWrite, TcpRead, TcpTest, TcpClose,
// TcpCloseAll, IntToNetstr, NetstrToInt.
void RegisterTcpBuiltins(BuiltinRegistry& r);
// UdpOpen, UdpClose, UdpSend, UdpRecv, UdpTest.
void RegisterUdpBuiltins(BuiltinRegistry& r);
// Http, HttpServerOpen, HttpServerRecv, HttpServerSend, HttpServerClose.
void RegisterHttpBuiltins(BuiltinRegistry& r);

}  // namespace hv
