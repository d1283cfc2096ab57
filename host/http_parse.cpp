/*
 * Handles HTTP message text without any I/O. It splits URLs, builds request and response heads,
 * finds the end of a head and its fields, and reads Content-Length and Transfer-Encoding. It also
 * drops interim "100 Continue" heads, decides how a response body is framed, and decodes chunked
 * bodies piece by piece. Field names are compared without regard to ASCII case. ChunkDecoder keeps
 * its state between Push calls, so bytes may arrive split anywhere. TakeBody returns only chunks
 * whose trailing two bytes were consumed.
 */
#include "host/http_parse.h"

#include <algorithm>
#include <cstdio>

namespace hv::http {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

// ASCII only, independent of the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Searches for the word anywhere in the text, ignoring case; "gzip, Chunked" contains "chunked".
bool HasWord(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (SameWord(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Url SplitUrl(std::string_view url) {
  Url u;
  // The scheme is matched without regard to case; https defaults to port 443 unless a port is
  // given.
  if (url.size() >= 8 && SameWord(url.substr(0, 8), "https://")) {
    u.tls = true;
    u.port = 443;
  }
  std::string_view rest = url;
  // Whatever precedes the first "//" is skipped, whatever the scheme; with no "//" the whole text
  // is host and path.
  if (const size_t slashes = rest.find("//"); slashes != std::string_view::npos) rest.remove_prefix(slashes + 2);
  const size_t path = rest.find('/');
  const std::string_view authority = rest.substr(0, path);
  // With no path the target is the whole URL text.
  u.target = path == std::string_view::npos ? std::string(url) : std::string(rest.substr(path));
  const size_t colon = authority.find(':');
  u.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    // A decimal port as atoi reads it; what is not a port (0, above 65535) stays 0.
    int64_t port = 0;
    for (char c : authority.substr(colon + 1)) {
      // Reading stops at the first non-digit or once the value passes 65535. Example: "h:8080x"
      // gives 8080; "h:70000" reaches 70000 and becomes 0; "h:" gives 0.
      if (c < '0' || c > '9' || port > 65535) break;
      port = port * 10 + (c - '0');
    }
    u.port = port >= 1 && port <= 65535 ? int(port) : 0;
  }
  return u;
}

std::string RequestMethod(std::string_view method) {
  // A method of 80 bytes or more is cut to its first 20; shorter ones are kept whole, then
  // upper-cased.
  std::string m(method.size() >= 80 ? method.substr(0, 20) : method);
  for (char& c : m) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return m;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string RequestHead(std::string_view method, std::string_view target, std::string_view host, int port,
                        std::string_view type, size_t bodyLength) {
  std::string head;
  head.reserve(160 + method.size() + target.size() + host.size() + type.size());
  // Host always carries the port, even the default one, for example "Host: h:443".
  head.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ").append(host);
  head.append(":").append(std::to_string(port));
  head.append("\r\nConnection: close\r\nUser-Agent: HalvornHttp/1.0\r\nAccept: */*\r\n");
  // An empty body sends neither Content-type nor Content-Length.
  if (bodyLength == 0) {
    head.append("\r\n");
  } else {
    head.append("Content-type: ").append(type).append("\r\nContent-Length: ");
    head.append(std::to_string(bodyLength)).append("\r\n\r\n");
  }
  return head;
}

// Builds a fixed 200 head that carries the given time in UTC as Last-Modified and the body length.
std::string DefaultResponseHead(std::time_t now, size_t bodyLength) {
  std::string head =
      "HTTP/1.1 200 OK\r\nServer: HalvornZarith/1.7\r\nAccept-Ranges: bytes\r\nConnection: close\r\n"
      "Content-Type: */*\r\n";
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[96];
  // strftime returns the count of bytes written, and only that many are appended.
  const size_t n = std::strftime(stamp, sizeof stamp, "Last-Modified: %a, %d %b %Y %T GMT", &utc);
  head.append(stamp, n);
  head.append("\r\nContent-Length: ").append(std::to_string(bodyLength)).append("\r\n\r\n");
  return head;
}

std::string CompleteResponseHead(std::string_view head, size_t bodyLength) {
  std::string out(head);
  // A head that already holds a blank line is returned unchanged, whatever fields it has.
  if (HeadEnd(out) != std::string::npos) return out;
  // Exactly one blank line ends the head, however the script ended its last line.
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out.append("\r\n");
  if (!FieldValue(out, "Content-Length"))
    out.append("Content-Length: ").append(std::to_string(bodyLength)).append("\r\n");
  out.append("\r\n");
  return out;
}

size_t HeadEnd(std::string_view bytes, size_t from) {
  if (from > bytes.size()) return std::string_view::npos;
  const size_t at = bytes.find(kBlankLine, from);
  // The offset just past the blank line, which is the length of the head.
  return at == std::string_view::npos ? at : at + kBlankLine.size();
}

std::optional<std::string_view> FieldValue(std::string_view head, std::string_view name) {
  // The first line is the request or status line.
  size_t pos = head.find('\n');
  // The loop stops when the last '\n' is the final byte.
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    const size_t start = pos + 1;
    const size_t end = head.find('\n', start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    const size_t colon = line.find(':');
    // Only the first field with a matching name is returned.
    if (colon != std::string_view::npos && SameWord(Trim(line.substr(0, colon)), name)) {
      return Trim(line.substr(colon + 1));
    }
    pos = end;
  }
  return std::nullopt;
}

BodySize ContentLength(std::string_view head, int64_t max) {
  BodySize size;
  const auto value = FieldValue(head, "Content-Length");
  if (!value) return size;
  if (value->empty()) {
    size.status = BodySize::kBad;
    return size;
  }
  int64_t n = 0;
  for (char c : *value) {
    // The value is already trimmed, so any sign, space or other character inside it makes the size
    // bad.
    if (c < '0' || c > '9') {
      size.status = BodySize::kBad;
      return size;
    }
    // Checked before multiplying, so n * 10 + 9 always fits in int64.
    if (n > (INT64_MAX - 9) / 10) {
      size.status = BodySize::kTooLarge;
      return size;
    }
    n = n * 10 + (c - '0');
  }
  // bytes is filled in even when the size is over the limit.
  size.status = n > max ? BodySize::kTooLarge : BodySize::kOk;
  size.bytes = n;
  return size;
}

bool IsChunked(std::string_view head) {
  const auto value = FieldValue(head, "Transfer-Encoding");
  return value && HasWord(*value, "chunked");
}

bool DropContinue(std::string& received) {
  const std::string_view first = std::string_view(received).substr(0, received.find("\r\n"));
  // Only the first line is checked; the whole interim head is erased, or every byte if its blank
  // line has not arrived.
  if (first.find("100 Continue") == std::string_view::npos) return false;
  const size_t end = HeadEnd(received);
  received.erase(0, end == std::string::npos ? received.size() : end);
  return true;
}

Framing FrameMessage(std::string_view received, int64_t maxBody, bool allowChunked) {
  Framing f;
  const size_t end = HeadEnd(received);
  if (end == std::string_view::npos) {
    f.status = Framing::kNoBlankLine;
    // Without a blank line every received byte counts as head.
    f.headBytes = received.size();
    f.chunked = allowChunked && IsChunked(received);
    return f;
  }
  // Frames the body by the head [from, to).
  auto frameBy = [&](size_t from, size_t to) {
    const std::string_view head = received.substr(from, to - from);
    f.headBytes = to;
    f.chunked = allowChunked && IsChunked(head);
    f.length = 0;
    if (f.chunked) return;
    const BodySize size = ContentLength(head, maxBody);
    if (size.status == BodySize::kBad) f.status = Framing::kBadSize;
    if (size.status == BodySize::kTooLarge) f.status = Framing::kTooLarge;
    if (size.status == BodySize::kOk) f.length = size.bytes;
  };
  frameBy(0, end);
  // For chunked bodies the bytes after the head are left to the decoder.
  if (f.status != Framing::kFramed || f.chunked) return f;
  // More bytes than the declared length after the first head mean another head follows, for
  // example a 0-length interim head followed by the final one. The body is then framed by that
  // second head.
  if (int64_t(received.size() - end) > f.length) {
    const size_t second = HeadEnd(received, end);
    if (second == std::string_view::npos) {
      f.status = Framing::kNoSecondHead;
      return f;
    }
    frameBy(end, second);
    f.headBytes = second;
  }
  return f;
}

ChunkDecoder::Status ChunkDecoder::Push(std::string_view bytes) {
  // Once done, bad or too large, later pushes change nothing and return the same status.
  if (status_ != kMore) return status_;
  std::string joined;
  // A size line left unfinished by the last push is joined with the new bytes.
  if (!held_.empty()) {
    joined = std::move(held_);
    held_.clear();
    joined.append(bytes);
    bytes = joined;
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (!inChunk_) {
      const size_t eol = bytes.find("\r\n", pos);
      if (eol == std::string_view::npos) {
        if (bytes.size() - pos > kHeldMax) return Fail(kBad);
        held_.assign(bytes.substr(pos));
        return kMore;
      }
      const std::string_view line = bytes.substr(pos, eol - pos);
      if (line.size() > kSizeLineMax) return Fail(kBad);
      int64_t size = 0;
      size_t digits = 0;
      // Hex digits are read up to the first non-hex character, so "1a;x" gives 26 and the rest of
      // the line is ignored.
      for (; digits < line.size() && HexDigit(line[digits]) >= 0; ++digits) size = size * 16 + HexDigit(line[digits]);
      if (digits == 0) return Fail(kBad);
      pos = eol + 2;
      // A zero-size chunk ends the body; bytes after its size line are not read.
      if (size == 0) return status_ = kDone;
      // The limit covers the whole body, not each chunk alone.
      if (int64_t(body_.size()) + size > max_) return Fail(kTooLarge);
      inChunk_ = true;
      dataLeft_ = size;
      crlfLeft_ = 2;
      body_.reserve(body_.size() + size_t(size));
      continue;
    }
    const size_t avail = bytes.size() - pos;
    if (dataLeft_ > 0) {
      const size_t n = size_t(std::min<int64_t>(dataLeft_, int64_t(avail)));
      body_.append(bytes.substr(pos, n));
      pos += n;
      dataLeft_ -= int64_t(n);
      continue;
    }
    // The two bytes after a chunk's data are skipped without checking that they are CRLF.
    const size_t n = std::min<size_t>(size_t(crlfLeft_), avail);
    pos += n;
    crlfLeft_ -= int(n);
    if (crlfLeft_ == 0) {
      inChunk_ = false;
      committed_ = body_.size();
    }
  }
  return kMore;
}

std::string ChunkDecoder::TakeBody() {
  // Data of a chunk not yet finished is dropped.
  body_.resize(committed_);
  return std::move(body_);
}

}  // namespace hv::http
