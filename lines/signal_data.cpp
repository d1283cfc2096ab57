/*
 * Works out the bytes that SetSigRawData sends. SigRawDataBytes first tries ReadHexBytes on a text
 * that starts with two hexadecimal digits, and uses the text's own characters when that reading
 * fails or does not apply.
 */
#include "lines/signal_data.h"

#include <algorithm>

namespace hv {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr size_t kHexMinLength = 7;

}  // namespace

bool ReadHexBytes(std::string_view text, std::string& out, size_t& count, size_t keep) {
  out.clear();
  count = 0;
  int high = -1;  // first digit of a pair seen
  for (char c : text) {
    if (c == ' ') continue;
    const int v = HexValue(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
      continue;
    }
    // Bytes beyond keep are still counted, so the caller learns the full length without copying
    // it; "0A ff" gives 0x0A then 0xFF.
    if (count < keep) out.push_back(char(high * 16 + v));
    ++count;
    high = -1;
  }
  if (high >= 0) {
    // A lone trailing digit is a byte by itself, so "123" gives 0x12 and 0x03.
    if (count < keep) out.push_back(char(high));
    ++count;
  }
  return true;
}

SigRawBytes SigRawDataBytes(bool isText, std::string_view text, int n, size_t keep) {
  SigRawBytes r;
  if (isText && text.size() >= kHexMinLength && HexValue(text[0]) >= 0 && HexValue(text[1]) >= 0 &&
      ReadHexBytes(text, r.bytes, r.count, keep)) {
    r.ok = true;
    return r;
  }
  if (!isText || (n > 0 && text.size() < size_t(n))) return r;
  r.ok = true;
  // Example: with n = 0 and the text "hello" the count is 5; with n = 3 the count is 3 and only
  // "hel" is kept.
  r.count = n > 0 ? size_t(n) : text.size();
  r.bytes.assign(text.substr(0, std::min(r.count, keep)));
  return r;
}

}  // namespace hv
