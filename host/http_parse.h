// The texts and parsers of the HTTP built-ins, apart from any socket: the
// split of a URL, the request head and the server's default response head,
// the fields of a head, how the bytes after a head are framed, and the chunk
// decoder. They take bytes from a peer as they come: a size is read as a
// 64-bit number, checked and held to the caller's limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace hv::http {

// Longest head that is read (request or response).
inline constexpr size_t kHeadLimit = 16384;

struct Url {
  bool tls = false;  // "https://"
  std::string host;
  int port = 80;       // 443 for https without a port; 0 when the port text is no port
  std::string target;  // the request target: the path on, or the whole URL when it has no path
};

// Everything up to and including the first "//" is skipped; the authority is
// the text up to the first "/" (or the end); a ":" in it separates the host
// from a decimal port.
Url SplitUrl(std::string_view url);

// Upper case (ASCII); a method of 80 characters or more is cut to its first 20.
std::string RequestMethod(std::string_view method);

// True when the text holds a CR or an LF: such a method, URL or content type
// would add lines of its own to the request.
bool HasLineBreak(std::string_view text);

// The request head: the request line, Host, Connection, User-Agent and
// Accept lines, then the blank line, or (a body that is not empty) the
// Content-type and Content-Length lines and the blank line.
std::string RequestHead(std::string_view method, std::string_view target, std::string_view host, int port,
                        std::string_view type, size_t bodyLength);

// The server's head when the script gives none, stamped with `now` (UTC).
std::string DefaultResponseHead(std::time_t now, size_t bodyLength);

// A head given by the script without its blank line gets a Content-Length
// line (when it has none) and the blank line; a head that has its blank line
// is sent as it is.
std::string CompleteResponseHead(std::string_view head, size_t bodyLength);

// Position just past the first "\r\n\r\n" at or after `from`; npos when none.
size_t HeadEnd(std::string_view bytes, size_t from = 0);

// The value of the first field `name` (any case) of a head, without the
// blanks around it; nothing when there is no such field.
std::optional<std::string_view> FieldValue(std::string_view head, std::string_view name);

// The body size a head announces with Content-Length.
struct BodySize {
  enum Status { kAbsent, kOk, kBad, kTooLarge };
  Status status = kAbsent;
  int64_t bytes = 0;
};
// Only decimal digits make a size; a sign, other characters or nothing is
// kBad; a size beyond `max` (or beyond 64 bits) is kTooLarge.
BodySize ContentLength(std::string_view head, int64_t max);

// A Transfer-Encoding field that names chunked.
bool IsChunked(std::string_view head);

// Drops an interim "100 Continue" response from the front of the received
// bytes (up to its blank line, or all of them when its blank line has not
// arrived). True when one was dropped.
bool DropContinue(std::string& received);

// How a received head frames what follows it.
struct Framing {
  enum Status {
    kFramed = 0,
    kNoBlankLine = 1,    // no "\r\n\r\n" at all: every byte is head
    kNoSecondHead = -2,  // more bytes than the body followed, without a second head
    kTooLarge = -3,      // the body would be larger than the limit
    kBadSize = -4,       // Content-Length is no size
  };
  Status status = kFramed;
  size_t headBytes = 0;  // the head (with a second head that followed it); the body starts there
  bool chunked = false;
  int64_t length = 0;  // not chunked: the body length (0 without Content-Length)
};
// `received` is what the head read brought. When more bytes follow the head
// than its body length, they begin with a second head (an interim response
// followed by the final one), which then frames the body. Chunked bodies are
// recognised only with allowChunked (responses).
Framing FrameMessage(std::string_view received, int64_t maxBody, bool allowChunked);

// The chunk decoder: takes the bytes of a chunked body as they arrive.
class ChunkDecoder {
 public:
  enum Status { kMore = 0, kDone = 1, kBad = -1, kTooLarge = -3 };
  // Size lines are hexadecimal, at most 8 characters; a size line not yet
  // complete is held back while it is at most kHeldMax bytes.
  static constexpr size_t kSizeLineMax = 8;
  static constexpr size_t kHeldMax = 10;

  explicit ChunkDecoder(int64_t maxBody) : max_(maxBody) {}

  // Decodes the next bytes; after kDone, kBad or kTooLarge more bytes change
  // nothing.
  Status Push(std::string_view bytes);
  Status status() const { return status_; }
  // The partial size line held back for the next Push.
  std::string_view held() const { return held_; }
  // The data of the chunks complete so far (a chunk still arriving is left out).
  std::string TakeBody();
  size_t CompleteBytes() const { return committed_; }

 private:
  Status Fail(Status s) { return status_ = s; }

  int64_t max_;
  Status status_ = kMore;
  std::string body_;
  size_t committed_ = 0;  // body_ bytes of complete chunks
  std::string held_;
  bool inChunk_ = false;
  int64_t dataLeft_ = 0;  // data bytes the current chunk still needs
  int crlfLeft_ = 0;      // bytes of the CR LF that ends it
};

}  // namespace hv::http
