// libFuzzer target: an HTTP response as the client receives it. The bytes go
// through what the client does with them apart from the socket: interim
// responses dropped, the head framed, a chunked body decoded in the pieces
// the input names; and the texts built from the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/http_parse.h"

namespace {

constexpr int64_t kMaxBody = 65536;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv::http;
  if (size == 0) return 0;
  // The first byte chooses how the body after the head is cut into pieces.
  const size_t step = data[0] % 64 + 1;
  std::string received(reinterpret_cast<const char*>(data + 1), size - 1);
  if (received.size() > kHeadLimit) received.resize(kHeadLimit);  // a head read takes no more

  for (int reads = 0; reads < 205 && DropContinue(received); ++reads) {
  }
  const Framing f = FrameMessage(received, kMaxBody, true);
  Check(f.headBytes <= received.size());
  Check(f.length >= 0 && f.length <= kMaxBody);
  if (f.status == Framing::kFramed && f.chunked) {
    ChunkDecoder decoder(kMaxBody);
    const std::string_view rest = std::string_view(received).substr(f.headBytes);
    for (size_t at = 0; at < rest.size() && decoder.status() == ChunkDecoder::kMore; at += step) {
      decoder.Push(rest.substr(at, step));
      Check(decoder.held().size() <= ChunkDecoder::kHeldMax);
    }
    Check(int64_t(decoder.TakeBody().size()) <= kMaxBody);
  }

  const std::string_view text(received);
  const Url u = SplitUrl(text);
  Check(u.port >= 0 && u.port <= 65535);
  const std::string head = RequestHead(RequestMethod(text), u.target, u.host, u.port, text, received.size());
  Check(HeadEnd(head) != std::string::npos);
  const std::string completed = CompleteResponseHead(text, received.size());
  Check(HeadEnd(completed) != std::string::npos);
  ContentLength(text, kMaxBody);
  IsChunked(text);
  return 0;
}
