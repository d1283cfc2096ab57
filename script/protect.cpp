/*
 * Scrambles and descrambles script images by XOR with a byte stream seeded from the 4-byte header
 * value, so one routine serves both directions. The header value is stored in the image just after
 * the mark byte.
 */
#include "script/protect.h"

namespace hv {

uint8_t ProtectKey(uint32_t h) {
  // Sums the four bytes with weights 1, 3, 5 and 7, keeping the low 8 bits; for example, h = 1
  // gives 1, then 0xA4 after the XOR.
  const uint8_t k = uint8_t((h & 0xFF) + 3 * ((h >> 8) & 0xFF) + 5 * ((h >> 16) & 0xFF) + 7 * (h >> 24));
  return uint8_t(k ^ 0xA5);
}

void ApplyProtectStream(char* data, size_t n, uint32_t headerValue) {
  // A byte-wide linear congruential stream (multiplier 5, odd increment): its
  // period is the full 256 values.
  uint8_t k = ProtectKey(headerValue);
  for (size_t i = 0; i < n; ++i) {
    data[i] = char(uint8_t(data[i]) ^ k);
    k = uint8_t(k * 5 + 0x3B);
  }
}

uint32_t ProtectHeaderValue(std::string_view image) {
  if (image.size() < kProtectHeaderSize) return 0;
  uint32_t v = 0;
  // Bytes 1 to 4 are little-endian: bytes 01 02 03 04, read from index 4 down, give 0x04030201.
  for (int i = 4; i >= 1; --i) v = (v << 8) | uint8_t(image[size_t(i)]);
  return v;
}

std::string ProtectScript(std::string_view plain, uint32_t headerValue) {
  std::string out;
  out.reserve(kProtectHeaderSize + plain.size());
  out.push_back(kProtectedMark);
  for (int i = 0; i < 4; ++i) out.push_back(char((headerValue >> (8 * i)) & 0xFF));
  out.append(plain);
  ApplyProtectStream(out.data() + kProtectHeaderSize, plain.size(), headerValue);
  return out;
}

std::optional<std::string> UnprotectScript(std::string_view image) {
  if (!IsProtectedImage(image) || image.size() < kProtectHeaderSize) return std::nullopt;
  std::string text(image.substr(kProtectHeaderSize));
  ApplyProtectStream(text.data(), text.size(), ProtectHeaderValue(image));
  return text;
}

}  // namespace hv
