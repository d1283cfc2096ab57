// printf-style formatting into a std::string for log lines and texts.
#pragma once

#include <cstdio>
#include <string>

namespace hv {

template <typename... Args>
std::string StrFormat(const char* fmt, Args... args) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n < 0) return {};
  if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::string out(size_t(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, args...);
  out.resize(size_t(n));
  return out;
}

}  // namespace hv
