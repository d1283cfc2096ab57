// Text layer: the system's text is 8-bit GBK (code page 936). Source files are
// UTF-8; every Chinese text the system writes is converted to GBK once, on first
// use, through HV_GBK. Conversion to UTF-8 happens only at the edges (terminal,
// Qt, speech) with Utf8FromGbk.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// GBK bytes -> UTF-8. Bytes that are not valid GBK become U+FFFD; never fails.
std::string Utf8FromGbk(std::string_view gbk);

// UTF-8 -> GBK. Characters GBK lacks become '?'; never fails.
std::string GbkFromUtf8(std::string_view utf8);

// Text from one double-byte code page to another (iconv names, such as
// "CP950" for Big5 and "CP936" for GBK). A character that cannot be read or
// converted becomes `bad`, a broken pair (lead byte and its trail byte) as a
// whole; never fails.
std::string ConvertCodePage(std::string_view text, const char* from, const char* to, std::string_view bad);

// Case changes are ASCII-only, byte by byte; locale is never consulted.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

}  // namespace hv

// A system text written in UTF-8 in the source, converted to GBK exactly once
// (thread-safe, on first use) and then returned by reference on every call.
//   WriteRunLog(HV_GBK("连通"));
#define HV_GBK(utf8_literal)                                                 \
  ([]() -> const std::string& {                                              \
    static const std::string hv_gbk_text_ = ::hv::GbkFromUtf8(utf8_literal); \
    return hv_gbk_text_;                                                     \
  }())
