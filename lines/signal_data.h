// The bytes SetSigRawData sends, read from its arguments (data, n):
//  1. a text of at least 7 characters that begins with two hexadecimal
//     digits is read as pairs of hexadecimal digits (spaces skipped, a last
//     single digit is a byte by itself), and the count of bytes replaces n;
//     any other character makes that reading fail;
//  2. otherwise the data must be a text of at least n characters;
//  3. a count of 0 or less means the whole text; the hexadecimal bytes are
//     sent when that reading succeeded, else the text's own characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv {

struct SigRawBytes {
  bool ok = false;    // false: the arguments do not fit the rules (result -1)
  size_t count = 0;   // bytes to send
  std::string bytes;  // the first bytes of them, at most `keep`
};

// Only the first `keep` bytes are kept: a longer count is refused by the
// line anyway, and nothing is copied for it.
SigRawBytes SigRawDataBytes(bool isText, std::string_view text, int n, size_t keep);

// Pairs of hexadecimal digits with spaces skipped; false at any other
// character. count receives the number of bytes, out the first `keep`.
bool ReadHexBytes(std::string_view text, std::string& out, size_t& count, size_t keep);

}  // namespace hv
