// The Http built-in: one HTTP/1.1 request (https:// over TLS) and its whole
// response, on the calling line's thread. No redirects, no connection reuse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "script/telbasic.h"

namespace hv {

// Time limits of one exchange (clock milliseconds).
inline constexpr int64_t kHttpConnectMs = 4000;    // connect, and again the TLS handshake
inline constexpr int64_t kHttpSendMs = 8000;       // sending the request
inline constexpr int64_t kHttpHeadMs = 8000;       // each reading of the response head
inline constexpr int64_t kHttpBodyMs = 8000;       // the rest of a body of known length
inline constexpr int64_t kHttpChunkReadMs = 4000;  // each read of a chunked body
inline constexpr int64_t kHttpChunkedMs = 800000;  // the whole chunked body (200 reads of 4 s)
inline constexpr int kHttpHeadReads = 205;         // head readings while "100 Continue" comes

// Results besides the body length (and the head reading's 0 or -1).
inline constexpr int kHttpConnectFailed = -1;  // also: a CR or LF in the request texts, a stop
inline constexpr int kHttpSendFailed = -2;     // also: no second head where one had to be
inline constexpr int kHttpTooLarge = -3;       // the body is larger than HTTP_MAX_BODY
inline constexpr int kHttpBadSize = -4;        // Content-Length is no size
inline constexpr int kHttpIncomplete = -5;     // the body stopped before its end (time-out, close)

struct HttpRequest {
  std::string_view method;
  std::string_view url;
  std::string_view body;
  std::string_view type;
};

struct HttpResponse {
  int result = kHttpConnectFailed;
  std::optional<std::string> head;  // set when a head was received
  std::optional<std::string> body;  // set when the exchange got that far
};

// `body` is the script body the call belongs to (its line's stop and hang-up
// end the waits).
HttpResponse HttpExchange(TagTelBasic& body, const HttpRequest& request);

}  // namespace hv
