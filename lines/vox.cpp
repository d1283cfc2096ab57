/*
 * Codes and decodes 4-bit ADPCM voice, and turns a headerless VOX file into a 16-bit PCM WAV
 * companion. The decoder and the encoder each keep a running 12-bit sample and a step index, and
 * both move them through the same ApplyNibble. As a result, the encoder's state after each nibble
 * matches what a fresh decoder reaches on the same nibbles. EnsureVoxCompanion reads the whole VOX
 * file, decodes it with a fresh decoder, and writes the header and samples as one file.
 */
#include "lines/vox.h"

#include <algorithm>

#include "base/runlog.h"
#include "lines/voice_io.h"
#include "lines/wave_file.h"

namespace hv {
namespace {

constexpr int kSteps[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,   45,   50,   55,   60,  66,  73,
                            80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209,  230,  253,  279,  307, 337, 371,
                            408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
// The step index moves by the nibble's magnitude: 0..3 lower it by one and larger values raise it.
// ApplyNibble clamps the index to 0..48, the valid indexes of kSteps.
constexpr int kIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// One nibble's move of the coder's running sample and step index, shared by
// the decoder and the encoder so that both stay in step.
void ApplyNibble(int& sample, int& index, uint8_t nibble) {
  // With index 0 (step 16), nibble 5 gives diff 2 + 16 + 4 = 22 and nibble 13 gives -22. In both
  // cases the index rises by 4.
  const int step = kSteps[index];
  int diff = step >> 3;
  if (nibble & 4) diff += step;
  if (nibble & 2) diff += step >> 1;
  if (nibble & 1) diff += step >> 2;
  if (nibble & 8) diff = -diff;
  sample = std::clamp(sample + diff, -2048, 2047);
  index = std::clamp(index + kIndexChange[nibble & 7], 0, 48);
}

}  // namespace

int16_t OkiAdpcmDecoder::DecodeNibble(uint8_t nibble) {
  ApplyNibble(sample_, index_, nibble);
  return static_cast<int16_t>(sample_ * kScale);
}

uint8_t OkiAdpcmEncoder::EncodeSample(int16_t sample) {
  const int s = int(sample);
  // Rounds half away from zero while scaling down: sample 25 gives (25 + 5) / 10 = 3, and -25
  // gives (-25 - 5) / 10 = -3.
  const int target = std::clamp(
      (s + (s < 0 ? -OkiAdpcmDecoder::kScale : OkiAdpcmDecoder::kScale) / 2) / OkiAdpcmDecoder::kScale, -2048, 2047);
  const int step = kSteps[index_];
  int diff = target - sample_;
  uint8_t nibble = 0;
  if (diff < 0) {
    nibble = 8;
    diff = -diff;
  }
  // Bits are chosen greedily from the full step down to a quarter step, matching the terms
  // ApplyNibble adds, so the decoder lands nearest the target.
  if (diff >= step) {
    nibble |= 4;
    diff -= step;
  }
  if (diff >= step >> 1) {
    nibble |= 2;
    diff -= step >> 1;
  }
  if (diff >= step >> 2) nibble |= 1;
  ApplyNibble(sample_, index_, nibble);
  return nibble;
}

std::vector<uint8_t> OkiAdpcmEncoder::Encode(std::span<const int16_t> samples) {
  // Rounds up, so three samples give two bytes.
  std::vector<uint8_t> out((samples.size() + 1) / 2);
  for (size_t i = 0; i < samples.size(); i += 2) {
    const uint8_t high = EncodeSample(samples[i]);
    const uint8_t low = EncodeSample(i + 1 < samples.size() ? samples[i + 1] : int16_t(0));
    out[i / 2] = uint8_t(high << 4 | low);
  }
  return out;
}

void OkiAdpcmDecoder::Decode(const uint8_t* in, size_t n, int16_t* out) {
  for (size_t i = 0; i < n; ++i) {
    *out++ = DecodeNibble(uint8_t(in[i] >> 4));
    *out++ = DecodeNibble(uint8_t(in[i] & 0x0F));
  }
}

std::vector<int16_t> DecodeVox(std::span<const uint8_t> bytes) {
  std::vector<int16_t> out(bytes.size() * 2);
  OkiAdpcmDecoder dec;
  dec.Decode(bytes.data(), bytes.size(), out.data());
  return out;
}

bool IsVoxName(std::string_view name) { return EndsWithNoCase(name, ".vox"); }

std::string VoxCompanionName(std::string_view vox_name) { return std::string(vox_name) + ".wav"; }

int EnsureVoxCompanion(std::string_view vox_name) {
  const std::string companion = VoxCompanionName(vox_name);
  if (IsUpToDateWith(companion, vox_name)) return 0;
  std::vector<uint8_t> vox;
  if (!ReadWholeFile(vox_name, vox)) return -1;
  const std::vector<int16_t> samples = DecodeVox(vox);
  std::vector<uint8_t> data(samples.size() * 2);
  // Samples are stored little-endian, as WAV PCM data is laid out.
  for (size_t i = 0; i < samples.size(); ++i) WriteLe16(&data[2 * i], uint16_t(samples[i]));
  const std::vector<uint8_t> header = MakeWaveHeader(WaveFormat::Pcm16(), uint32_t(data.size()), 18);
  const std::span<const uint8_t> parts[] = {header, data};
  if (!ReplaceFile(companion, parts)) {
    WriteRunLog(StrFormat("Cannot write '%s'", companion.c_str()));
    return -2;
  }
  return 0;
}

}  // namespace hv
