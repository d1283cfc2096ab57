/*
 * Converts between 8-bit A-law or mu-law codes and 16-bit samples. Decoding is a lookup in two
 * 256-entry tables built at compile time from ALawDecode and MuLawDecode. Encoding finds the
 * segment of the sample's magnitude with Segment, packs the segment and four mantissa bits and
 * applies a mask chosen by the sign.
 */
#include "lines/g711.h"

#include <array>

namespace hv {
namespace {

// Example: 0xD5 ^ 0x55 = 0x80, so t = 0, segment 0 gives t = 8 and the set top bit keeps it
// positive: 8.
constexpr int16_t ALawDecode(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    t += 0x108;
    t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

// Example: 0xFF inverts to 0, so t = 0x84 with no shift and the clear top bit gives 0x84 - 0x84 =
// 0.
constexpr int16_t MuLawDecode(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

template <int16_t (*F)(uint8_t)>
constexpr std::array<int16_t, 256> MakeTable() {
  std::array<int16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[size_t(i)] = F(uint8_t(i));
  return t;
}

constexpr auto kALawTable = MakeTable<ALawDecode>();
constexpr auto kMuLawTable = MakeTable<MuLawDecode>();

// Segment of a magnitude: the first end point it does not exceed.
int Segment(int value, const int16_t* ends) {
  for (int i = 0; i < 8; ++i) {
    if (value <= ends[i]) return i;
  }
  return 8;
}

constexpr int16_t kALawSegEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int16_t kMuLawSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

}  // namespace

int16_t ALawToLinear(uint8_t code) { return kALawTable[code]; }
int16_t MuLawToLinear(uint8_t code) { return kMuLawTable[code]; }

uint8_t LinearToALaw(int16_t sample) {
  int value = sample >> 3;  // 13 significant bits
  int mask;
  if (value >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    // Taking -value - 1 makes the smallest value, -4096, give 4095, so the magnitude stays within
    // the last end; sample -8 gives 0 and the code 0x55.
    value = -value - 1;
  }
  const int seg = Segment(value, kALawSegEnd);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int code = seg << 4;
  code |= (seg < 2) ? (value >> 1) & 0x0F : (value >> seg) & 0x0F;
  return static_cast<uint8_t>(code ^ mask);
}

// Example: sample 0 becomes 33 after the bias, segment 0, code 0 and 0xFF after the mask; 32767 is
// clipped to 8159, becomes 8192, exceeds every end and yields 0x80.
uint8_t LinearToMuLaw(int16_t sample) {
  constexpr int kBias = 0x84 >> 2;
  constexpr int kClip = 8159;
  int value = sample >> 2;  // 14 significant bits
  int mask;
  if (value < 0) {
    value = -value;
    mask = 0x7F;
  } else {
    mask = 0xFF;
  }
  if (value > kClip) value = kClip;
  value += kBias;
  const int seg = Segment(value, kMuLawSegEnd);
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  const int code = (seg << 4) | ((value >> (seg + 1)) & 0x0F);
  return static_cast<uint8_t>(code ^ mask);
}

void DecodeALaw(const uint8_t* in, size_t n, int16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = kALawTable[in[i]];
}
void DecodeMuLaw(const uint8_t* in, size_t n, int16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = kMuLawTable[in[i]];
}
void EncodeALaw(const int16_t* in, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = LinearToALaw(in[i]);
}
void EncodeMuLaw(const int16_t* in, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = LinearToMuLaw(in[i]);
}

}  // namespace hv
