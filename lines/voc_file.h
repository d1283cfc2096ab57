// A voice file decoded to 16-bit samples for editing (mixing), with a gain or
// automatic gain applied.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// Below this a gain asks for automatic gain.
inline constexpr double kAutoGainBelow = 0.0001;
// Edited samples are held to this range.
inline constexpr int kEditClip = 32467;

class TagVocFile {
 public:
  // Loads a WAV file (8000 samples/s; A-law, mu-law or 16-bit PCM) or a raw
  // A-law file and multiplies it by `gain` (automatic gain below 0.0001).
  // Failures are written to the run log and leave status() at -1.
  TagVocFile(std::string_view path, double gain);

  int status() const { return status_; }  // 0 loaded, -1 not
  const std::vector<int16_t>& samples() const { return samples_; }
  std::vector<int16_t>& samples() { return samples_; }
  // kWaveFormatALaw, kWaveFormatMuLaw or kWaveFormatPcm.
  uint16_t source_tag() const { return source_tag_; }

 private:
  int status_ = -1;
  std::vector<int16_t> samples_;
  uint16_t source_tag_ = 0;
};

// Automatic gain over 160-sample frames (see voc_file.cpp); returns the number
// of voice stretches whose level was changed.
int ApplyAutoGain(std::span<int16_t> samples);

}  // namespace hv
