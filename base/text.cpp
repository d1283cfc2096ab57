#include "base/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace hv {
namespace {

// iconv descriptors are not thread-safe; each conversion opens its own. The
// open is cheap next to what callers do with converted text (edges only).
enum class InputKind { kSingleBytes, kUtf8, kPairs };

// Length of the input sequence to drop after an invalid or unconvertible one.
size_t SkipLength(InputKind kind, const char* at, size_t left) {
  const auto lead = static_cast<unsigned char>(at[0]);
  if (kind == InputKind::kPairs)
    return (lead >= 0x81 && left >= 2 && static_cast<unsigned char>(at[1]) >= 0x40) ? 2 : 1;
  if (kind == InputKind::kSingleBytes) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string Convert(const char* to, const char* from, std::string_view in, std::string_view bad, InputKind kind) {
  std::string out;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  out.reserve(in.size() * 2 + 4);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, size_t(dst - buf));
    if (r == size_t(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated sequence at the end): replace one byte and go on.
      out.append(bad);
      size_t skip = std::min(left, SkipLength(kind, src, left));
      src += skip;
      left -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, size_t(dst - buf));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8FromGbk(std::string_view gbk) {
  return Convert("UTF-8", "CP936", gbk, "\xEF\xBF\xBD", InputKind::kSingleBytes);
}

std::string GbkFromUtf8(std::string_view utf8) { return Convert("CP936", "UTF-8", utf8, "?", InputKind::kUtf8); }

std::string ConvertCodePage(std::string_view text, const char* from, const char* to, std::string_view bad) {
  return Convert(to, from, text, bad, InputKind::kPairs);
}

}  // namespace hv
