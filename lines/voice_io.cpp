/*
 * Small POSIX file helpers for the voice code: path conversion, whole-file reads, size and
 * modification-time queries, replacement through a temporary file and rename, and printf-style
 * formatting into std::string through VFormat.
 */
#include "lines/voice_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "base/text.h"

namespace hv {
namespace {

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    // Short writes continue from where they stopped; EINTR retries.
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

std::string VFormat(const char* format, va_list ap) {
  va_list copy;
  // vsnprintf consumes the va_list, and ap may be needed for a second pass, so the first pass
  // works on a copy.
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // Output under 512 bytes takes one pass. A 700-byte result gives n = 700 and is formatted again
  // into a 701-byte buffer; the extra byte holds the terminating NUL, which the resize then drops.
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string out(size_t(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, ap);
  out.resize(size_t(n));
  return out;
}

}  // namespace

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool ReadWholeFile(std::string_view path, std::vector<uint8_t>& out) {
  // On failure out may still hold the bytes read before the error.
  out.clear();
  int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  uint8_t buf[8192];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  ::close(fd);
  return ok;
}

int64_t FileSize(std::string_view path) {
  struct stat st {};
  if (::stat(NativePath(path).c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool IsUpToDateWith(std::string_view path, std::string_view other) {
  struct stat a {
  }, b{};
  if (::stat(NativePath(path).c_str(), &a) != 0 || !S_ISREG(a.st_mode)) return false;
  if (::stat(NativePath(other).c_str(), &b) != 0) return false;
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
  // Equal times count as up to date.
  return a.st_mtim.tv_nsec >= b.st_mtim.tv_nsec;
}

bool ReplaceFile(std::string_view path, std::span<const std::span<const uint8_t>> parts) {
  const std::string target = NativePath(path);
  // The temporary name sits beside the target, so the rename stays within one directory; mkostemp
  // fills in the X's.
  std::string temp = target + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp creates the file with mode 0600; this widens it to 0644.
  bool ok = ::fchmod(fd, 0644) == 0;
  for (const auto& part : parts) {
    if (!ok) break;
    ok = WriteAll(fd, part.data(), part.size());
  }
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool ReplaceFile(std::string_view path, std::span<const uint8_t> bytes) {
  const std::span<const uint8_t> parts[] = {bytes};
  return ReplaceFile(path, parts);
}

std::string StrFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = VFormat(format, ap);
  va_end(ap);
  return s;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(suffix[i])) return false;
  }
  return true;
}

}  // namespace hv
