// Turning voice data of every supported coding into 16-bit samples and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lines/vox.h"
#include "lines/wave_file.h"

namespace hv {

enum class SampleCoding { kNone, kALaw, kMuLaw, kPcm16, kPcm8, kVox };

// The coding of a WAV format, or kNone when the system cannot play it
// (anything but 8000 samples/s mono A-law, mu-law, 8- or 16-bit PCM).
SampleCoding CodingOf(const WaveFormat& format);

// Bytes per sample, as a fraction: samples = bytes * num / den.
inline size_t SamplesInBytes(SampleCoding c, size_t bytes) {
  switch (c) {
    case SampleCoding::kPcm16: return bytes / 2;
    case SampleCoding::kVox: return bytes * 2;
    case SampleCoding::kNone: return 0;
    default: return bytes;
  }
}

// Streaming decoder; keeps the ADPCM state between calls for VOX data. A
// trailing odd byte of 16-bit data is ignored.
class SampleDecoder {
 public:
  explicit SampleDecoder(SampleCoding coding) : coding_(coding) {}
  SampleCoding coding() const { return coding_; }
  void Reset() { vox_.Reset(); }
  // Decodes n bytes into out (room for SamplesInBytes(coding, n)); returns the
  // number of samples written.
  size_t Decode(const uint8_t* in, size_t n, int16_t* out);

 private:
  SampleCoding coding_;
  OkiAdpcmDecoder vox_;
};

std::vector<int16_t> DecodeSamples(SampleCoding coding, std::span<const uint8_t> bytes);

// Encodes samples as A-law, mu-law, 16-bit or 8-bit PCM (kVox and kNone give nothing).
std::vector<uint8_t> EncodeSamples(SampleCoding coding, std::span<const int16_t> samples);

// The WAV format written for a coding (kNone and kVox give 16-bit PCM).
WaveFormat FormatOf(SampleCoding coding);

}  // namespace hv
