// Headerless ".VOX" prompts: 4-bit OKI ADPCM at 8000 samples/s, two samples a
// byte (high nibble first), and their decoded companion WAV files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// Streaming decoder. Each running sample is held to the 12-bit range of the
// ADPCM coder and scaled by 10 into a 16-bit sample.
class OkiAdpcmDecoder {
 public:
  static constexpr int kStartIndex = 16;
  static constexpr int kScale = 10;

  void Reset() {
    sample_ = 0;
    index_ = kStartIndex;
  }
  int16_t DecodeNibble(uint8_t nibble);
  // n bytes -> 2n samples.
  void Decode(const uint8_t* in, size_t n, int16_t* out);

 private:
  int sample_ = 0;
  int index_ = kStartIndex;
};

std::vector<int16_t> DecodeVox(std::span<const uint8_t> bytes);

// Streaming encoder, the inverse of OkiAdpcmDecoder: each 16-bit sample is
// scaled down by 10 into the coder's 12-bit range and coded as the nibble
// that brings the decoder's running sample nearest to it.
class OkiAdpcmEncoder {
 public:
  uint8_t EncodeSample(int16_t sample);  // one nibble
  // 2n samples -> n bytes (high nibble first); an odd last sample is coded
  // with a zero sample after it.
  std::vector<uint8_t> Encode(std::span<const int16_t> samples);

 private:
  int sample_ = 0;
  int index_ = OkiAdpcmDecoder::kStartIndex;
};

// True for a name ending in ".VOX" in any case.
bool IsVoxName(std::string_view name);

// The decoded companion of a VOX file: its name with ".wav" appended.
std::string VoxCompanionName(std::string_view vox_name);

// Makes sure the companion exists and is not older than the VOX file, decoding
// it when needed (16-bit PCM WAV, 18-byte "fmt " chunk). The new file is
// written beside the old one and renamed into place, so a reader never sees a
// partial companion. Returns 0 (the companion is usable), -1 when the VOX file
// cannot be read, -2 when the companion cannot be written.
int EnsureVoxCompanion(std::string_view vox_name);

}  // namespace hv
