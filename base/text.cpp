#include "base/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace hv {
namespace {

// iconv descriptors are not thread-safe; each conversion opens its own. The
// open is cheap next to what callers do with converted text (edges only).
// Length of the input sequence to drop after an invalid or unconvertible one.
size_t SkipLength(bool utf8_input, unsigned char lead) {
  if (!utf8_input) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string Convert(const char* to, const char* from, std::string_view in, std::string_view bad) {
  const bool utf8_input = std::string_view(from) == "UTF-8";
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
      size_t skip = std::min(left, SkipLength(utf8_input, static_cast<unsigned char>(*src)));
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

std::string Utf8FromGbk(std::string_view gbk) { return Convert("UTF-8", "CP936", gbk, "\xEF\xBF\xBD"); }

std::string GbkFromUtf8(std::string_view utf8) { return Convert("CP936", "UTF-8", utf8, "?"); }

}  // namespace hv
