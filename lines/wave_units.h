// Voice activity analysis of a voice file: the runs of loud 20-sample frames
// ("units") that make up its speech.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lines/sample_codec.h"
#include "lines/wave_file.h"

namespace hv {

struct TagVocUnit {
  int64_t energy = 0;  // sum of the absolute sample values of its frames
  int frames = 0;      // number of 20-sample frames
  int64_t first = 0;   // first sample
  int64_t end = 0;     // first + frames * 20
};

class TagWaveUnits {
 public:
  static constexpr size_t kFrame = 20;
  static constexpr int kLoudMean = 450;  // a frame is loud at this mean |sample|
  static constexpr int kMinFrames = 21;  // shorter runs are no units

  // Reads and decodes the file (WAV A-law, mu-law or 16-bit PCM; anything
  // else as raw A-law) and finds its units. 0; -1 when it cannot be opened
  // ("Open '%s' Error!"); -2 when smaller than 160 bytes ("'%s' 太小!"); -3
  // when its WAV header is broken or its format cannot be decoded.
  int Analyse(std::string_view path);

  static std::vector<TagVocUnit> FindUnits(std::span<const int16_t> samples);

  const std::string& name() const { return name_; }
  const std::vector<TagVocUnit>& units() const { return units_; }
  // The analysed file's bytes and where its voice data is.
  const std::vector<uint8_t>& file() const { return file_; }
  const WaveLayout& layout() const { return layout_; }
  SampleCoding coding() const { return coding_; }

 private:
  std::string name_;
  std::vector<TagVocUnit> units_;
  std::vector<uint8_t> file_;
  WaveLayout layout_;
  SampleCoding coding_ = SampleCoding::kNone;
};

}  // namespace hv
