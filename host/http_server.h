// The script's own HTTP server: a listening socket per HttpServerOpen, one
// request received at a time (HttpServerRecv), one response sent
// (HttpServerSend). Everything runs on the calling line's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "script/telbasic.h"

namespace hv {

inline constexpr int kHttpServerBacklog = 10;
inline constexpr int64_t kHttpServerReadMs = 20000;  // each reading of a request (head, then body)
inline constexpr int64_t kHttpServerSendMs = 20000;  // sending a response

// A listening socket on the port (all local addresses): its handle, or -1
// after the error box of the failed step.
int HttpServerOpen(TagTelBasic& body, int port);

struct ServerRequest {
  // The connection handle; -1 nothing pending (or no request came), -2 not a
  // socket, -3 a body larger than HTTP_MAX_BODY, -4 Content-Length is no
  // size, -5 the body stopped before its end. On a failure the connection is
  // closed.
  int result = -1;
  std::string address;              // the client's dotted address when a connection was accepted
  std::optional<std::string> head;  // set once a head came
  std::optional<std::string> body;  // set with a connection handle
};
// A request on a listening handle (a connection is accepted first) or on a
// connection handle. Never waits for a client; once one is there, waits for
// its request.
ServerRequest HttpServerReceive(TagTelBasic& body, int handle);

// Sends the response (the head completed, or the default head when the
// script gives none) and closes the connection when the head says "close":
// the bytes of the body sent (of the head without a body), 0 when there was
// nothing to send (the connection is closed), -1 on failure (closed too).
int HttpServerReply(TagTelBasic& body, int connection, std::string_view head, std::string_view responseBody);

}  // namespace hv
