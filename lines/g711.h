// G.711 companding: 8-bit A-law and mu-law <-> 16-bit linear samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hv {

int16_t ALawToLinear(uint8_t code);
int16_t MuLawToLinear(uint8_t code);
uint8_t LinearToALaw(int16_t sample);
uint8_t LinearToMuLaw(int16_t sample);

// Whole buffers: out must hold n samples (decode) or n bytes (encode).
void DecodeALaw(const uint8_t* in, size_t n, int16_t* out);
void DecodeMuLaw(const uint8_t* in, size_t n, int16_t* out);
void EncodeALaw(const int16_t* in, size_t n, uint8_t* out);
void EncodeMuLaw(const int16_t* in, size_t n, uint8_t* out);

// The code of silence (a zero sample) in each law.
inline constexpr uint8_t kALawSilence = 0xD5;
inline constexpr uint8_t kMuLawSilence = 0xFF;

}  // namespace hv
