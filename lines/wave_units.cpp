/*
 * Reads a voice file, decodes its voice data to 16-bit samples and finds its units. Analyse takes
 * the layout and coding from a RIFF header, or else takes the whole file as raw A-law. FindUnits
 * then scans the samples in 20-sample frames.
 */
#include "lines/wave_units.h"

#include <cstdlib>

#include "base/runlog.h"
#include "base/text.h"
#include "lines/voice_io.h"

namespace hv {

int TagWaveUnits::Analyse(std::string_view path) {
  name_ = std::string(path);
  units_.clear();
  if (!ReadWholeFile(path, file_)) {
    WriteRunLog(StrFormat("Open '%s' Error!", name_.c_str()));
    return -1;
  }
  if (file_.size() < 160) {
    WriteRunLog(StrFormat(HV_GBK("'%s' 太小!").c_str(), name_.c_str()));
    return -2;
  }
  if (StartsWithRiff(file_)) {
    auto layout = ParseWave(file_);
    if (!layout) return -3;
    layout_ = *layout;
    coding_ = CodingOf(layout_.format);
    if (coding_ != SampleCoding::kALaw && coding_ != SampleCoding::kMuLaw && coding_ != SampleCoding::kPcm16) {
      return -3;
    }
  } else {
    // Without a RIFF header, every byte of the file counts as A-law voice.
    layout_ = WaveLayout{};
    layout_.format = WaveFormat::ALaw();
    layout_.data_length = file_.size();
    coding_ = SampleCoding::kALaw;
  }
  const std::vector<int16_t> samples = DecodeSamples(
      coding_, std::span<const uint8_t>(file_).subspan(size_t(layout_.data_offset), size_t(layout_.data_length)));
  units_ = FindUnits(samples);
  return 0;
}

std::vector<TagVocUnit> TagWaveUnits::FindUnits(std::span<const int16_t> samples) {
  std::vector<TagVocUnit> units;
  TagVocUnit run;
  auto close_run = [&] {
    if (run.frames >= kMinFrames) units.push_back(run);
    run = TagVocUnit{};
  };
  for (size_t pos = 0; pos + kFrame <= samples.size(); pos += kFrame) {
    int64_t sum = 0;
    for (size_t i = pos; i < pos + kFrame; ++i) sum += std::abs(int(samples[i]));
    // A frame is loud when its absolute samples sum to at least 450 * 20 = 9000; a quieter frame
    // ends the current run.
    if (sum >= int64_t(kLoudMean) * int64_t(kFrame)) {
      if (run.frames == 0) run.first = int64_t(pos);
      ++run.frames;
      run.energy += sum;
      run.end = run.first + int64_t(run.frames) * int64_t(kFrame);
    } else if (run.frames > 0) {
      close_run();
    }
  }
  // Keeps a run that reaches the last frame. A run of 21 frames from sample 40 gives first 40 and
  // end 40 + 21 * 20 = 460, while a run of 20 frames gives no unit.
  close_run();
  return units;
}

}  // namespace hv
