// libFuzzer target: the chunk decoder. The body is decoded once whole and
// once cut into the pieces the first bytes of the input name; both must end
// the same way with the same body, within the size limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/http_parse.h"

namespace {

constexpr int64_t kMaxBody = 4096;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Result {
  hv::http::ChunkDecoder::Status status;
  std::string body;
};

Result Decode(std::string_view bytes, const std::vector<size_t>& cuts) {
  hv::http::ChunkDecoder d(kMaxBody);
  size_t from = 0;
  for (size_t cut : cuts) {
    if (cut <= from || cut >= bytes.size()) continue;
    d.Push(bytes.substr(from, cut - from));
    Check(d.held().size() <= hv::http::ChunkDecoder::kHeldMax);
    from = cut;
  }
  const auto status = d.Push(bytes.substr(from));
  const size_t complete = d.CompleteBytes();
  std::string body = d.TakeBody();
  Check(body.size() == complete && int64_t(body.size()) <= kMaxBody);
  return {status, std::move(body)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Four bytes of cut positions, in ascending order, then the body.
  const std::string_view bytes(reinterpret_cast<const char*>(data + 4), size - 4);
  std::vector<size_t> cuts;
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    at += data[i];
    cuts.push_back(at);
  }
  const Result whole = Decode(bytes, {});
  const Result pieces = Decode(bytes, cuts);
  Check(whole.status == pieces.status);
  Check(whole.body == pieces.body);
  return 0;
}
