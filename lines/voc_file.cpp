#include "lines/voc_file.h"

#include <algorithm>
#include <cstdlib>

#include "base/runlog.h"
#include "base/text.h"
#include "lines/sample_codec.h"
#include "lines/voice_io.h"
#include "lines/wave_file.h"

namespace hv {
namespace {

constexpr size_t kMinimumSize = 160;  // files of 159 bytes or less are refused

int16_t Clip(int64_t v) { return int16_t(std::clamp<int64_t>(v, -kEditClip, kEditClip)); }

// Checks a WAV header; writes the reason to the run log when it fails.
bool CheckWaveFormat(const WaveFormat& f) {
  if (f.rate != kVoiceRate) {
    WriteRunLog(HV_GBK("采样率不是8000"));
    return false;
  }
  if (f.channels != 1) return false;
  if (f.tag == kWaveFormatALaw || f.tag == kWaveFormatMuLaw) {
    if (f.bits != 8) {
      WriteRunLog(HV_GBK("数据位不是8Bit"));
      return false;
    }
    return true;
  }
  if (f.tag == kWaveFormatPcm) {
    if (f.bits != 16) {
      WriteRunLog(HV_GBK("PCM数据位不是16Bit"));
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

TagVocFile::TagVocFile(std::string_view path, double gain) {
  const std::string name(path);
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, file)) {
    WriteRunLog(StrFormat("'%s' open err", name.c_str()));
    return;
  }
  WriteRunLog(StrFormat("fLen=%d", int(file.size())));
  if (file.size() < kMinimumSize) {
    WriteRunLog(StrFormat(HV_GBK("'%s' 太小!").c_str(), name.c_str()));
    return;
  }
  std::span<const uint8_t> data(file);
  SampleCoding coding = SampleCoding::kALaw;
  source_tag_ = kWaveFormatALaw;
  if (StartsWithRiff(file)) {
    auto layout = ParseWave(file);
    if (!layout || !CheckWaveFormat(layout->format)) {
      WriteRunLog(StrFormat(HV_GBK("'%s' 文件头不正确!").c_str(), name.c_str()));
      return;
    }
    coding = CodingOf(layout->format);
    source_tag_ = layout->format.tag;
    data = data.subspan(size_t(layout->data_offset), size_t(layout->data_length));
  } else {
    WriteRunLog(HV_GBK("不是Wave文件"));
  }
  samples_ = DecodeSamples(coding, data);
  WriteRunLog(StrFormat("len=%d, vType=%d", int(samples_.size()), int(source_tag_)));
  if (gain < kAutoGainBelow) {
    const int count = ApplyAutoGain(samples_);
    WriteRunLog(StrFormat("AutoGainCount=%d: %s", count, name.c_str()));
  } else if (gain != 1.0) {
    for (int16_t& s : samples_) s = Clip(int64_t(double(s) * gain));
  }
  status_ = 0;
}

// Frames of 160 samples. While the position is below 80000 samples and a
// frame's sum of absolute values is at most 65535, the voice threshold is three
// times the running mean of those frame sums (kept within 200 .. 65535). A
// frame above the threshold is voice: the first one starts a stretch and the
// stretch's loudest frame sum m is kept. After more than 26 quiet frames the
// stretch gets a factor from a = m / 160: 2/3 when a > 9829, none when a <= 0
// or a > 3276, else 6553 / a (at most 10).
int ApplyAutoGain(std::span<int16_t> s) {
  constexpr size_t kFrame = 160;
  int64_t total = 0;
  int64_t frames = 0;
  int64_t threshold = 200;
  bool in_voice = false;
  size_t start = 0;
  int64_t loudest = 0;
  int quiet = 0;
  int changed = 0;
  for (size_t pos = 0; pos + kFrame <= s.size(); pos += kFrame) {
    int64_t sum = 0;
    for (size_t i = pos; i < pos + kFrame; ++i) sum += std::abs(int(s[i]));
    if (pos < 80000 && sum <= 65535) {
      total += sum;
      ++frames;
      threshold = std::clamp<int64_t>(3 * total / frames, 200, 65535);
    }
    if (sum > threshold) {
      if (!in_voice) {
        in_voice = true;
        start = pos;
        loudest = 0;
      }
      loudest = std::max(loudest, sum);
      quiet = 0;
      continue;
    }
    if (!in_voice || ++quiet <= 26) continue;
    const int64_t a = loudest / int64_t(kFrame);
    int64_t num = 1, den = 1;
    if (a > 9829) {
      num = 2;
      den = 3;
    } else if (a > 0 && a <= 3276) {
      num = std::min<int64_t>(6553 / a, 10);
    }
    if (num != den) {
      for (size_t i = start; i < pos + kFrame; ++i) s[i] = Clip(int64_t(s[i]) * num / den);
      ++changed;
    }
    in_voice = false;
    quiet = 0;
  }
  return changed;
}

}  // namespace hv
