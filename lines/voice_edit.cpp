/*
 * Trims silence from a voice file and mixes two voice files. TrimVoiceFile takes the speech span
 * from TagWaveUnits' analysis, writes it with a fresh header to a temporary file through
 * WriteNewFile and renames that over the source. MixVoiceFiles loads both files to 16-bit samples
 * with TagVocFile, adds the shorter into the longer with clipping, re-encodes the result and
 * writes it with ReplaceFile.
 */
#include "lines/voice_edit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "base/text.h"
#include "lines/sample_codec.h"
#include "lines/voc_file.h"
#include "lines/voice_io.h"
#include "lines/wave_file.h"
#include "lines/wave_units.h"

namespace hv {
namespace {

constexpr int64_t kTrimMinimumSize = 1000;

// Creates or truncates path, then writes a followed by b; the path is used as given, so callers
// pass it already converted.
bool WriteNewFile(const std::string& path, std::span<const uint8_t> a, std::span<const uint8_t> b) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::span<const uint8_t> part : {a, b}) {
    const uint8_t* p = part.data();
    size_t n = part.size();
    while (ok && n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0)
        ok = false;
      else {
        p += w;
        n -= size_t(w);
      }
    }
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

int TrimVoiceFile(std::string_view path) {
  const int64_t size = FileSize(path);
  // A missing file gives -1 here and is rejected along with short ones.
  if (size < kTrimMinimumSize) return -2;
  TagWaveUnits analysis;
  if (analysis.Analyse(path) != 0) return -2;
  const auto& units = analysis.units();
  if (units.empty()) return -2;

  // Unit positions are in samples; PCM16 has 2 bytes per sample, other codings 1. Example: units
  // from sample 400 to 8400 in PCM16 cut bytes 800 to 16800 of the data.
  const uint64_t per_sample = analysis.coding() == SampleCoding::kPcm16 ? 2 : 1;
  const uint64_t from = uint64_t(units.front().first) * per_sample;
  const uint64_t to = uint64_t(units.back().end) * per_sample;
  const WaveLayout& layout = analysis.layout();
  if (to <= from || to > layout.data_length) return -3;

  const std::span<const uint8_t> cut =
      std::span<const uint8_t>(analysis.file()).subspan(size_t(layout.data_offset + from), size_t(to - from));
  const std::vector<uint8_t> header = MakeWaveHeader(FormatOf(analysis.coding()), uint32_t(cut.size()), 18);
  const std::string source = NativePath(path);
  const std::string temp = source + ".tmp";
  if (!WriteNewFile(temp, header, cut)) {
    ::unlink(temp.c_str());
    return -4;
  }
  // rename() replaces the source in one step: it is never missing.
  if (std::rename(temp.c_str(), source.c_str()) != 0) {
    ::unlink(temp.c_str());
    return -4;
  }
  return int(units.size()) - 1;
}

int MixVoiceFiles(std::string_view path1, double gain1, int offset_ms, std::string_view path2, double gain2,
                  std::string_view out_path) {
  const std::string name1(path1), name2(path2), out_name(out_path);
  WriteRunLog(StrFormat("Mix:%s - %s", name1.c_str(), name2.c_str()));
  TagVocFile first(path1, gain1);
  WriteRunLog("Mix 1.");
  TagVocFile second(path2, gain2);
  WriteRunLog("Mix 2.");
  if (first.status() != 0 || second.status() != 0) {
    WriteRunLog(HV_GBK("Mix: 至少有一个文件不正确."));
    return -1;
  }
  // Equal lengths count as the second not shorter, so the first goes into the second from sample 0
  // and offset_ms is ignored.
  const bool second_shorter = second.samples().size() < first.samples().size();
  TagVocFile& into = second_shorter ? first : second;
  const TagVocFile& added = second_shorter ? second : first;
  // 8 samples per millisecond: an offset of 500 ms starts at sample 4000.
  const int64_t start = second_shorter ? int64_t(offset_ms) * 8 : 0;
  int64_t count = int64_t(added.samples().size());
  if (count > 80000) count -= 6000;
  std::vector<int16_t>& dst = into.samples();
  const std::vector<int16_t>& src = added.samples();
  // A negative start skips the added file's first -start samples: start -4000 begins with j = 4000
  // at i = 0.
  for (int64_t j = std::max<int64_t>(0, -start); j < count; ++j) {
    const int64_t i = start + j;
    if (i >= int64_t(dst.size())) break;
    dst[size_t(i)] = int16_t(std::clamp(int(dst[size_t(i)]) + int(src[size_t(j)]), -kEditClip, kEditClip));
  }

  const SampleCoding coding = into.source_tag() == kWaveFormatPcm ? SampleCoding::kPcm16 : SampleCoding::kALaw;
  const std::vector<uint8_t> data = EncodeSamples(coding, dst);
  const std::vector<uint8_t> header = MakeWaveHeader(FormatOf(coding), uint32_t(data.size()), 16);
  const std::span<const uint8_t> parts[] = {header, data};
  if (!ReplaceFile(out_path, parts)) {
    WriteRunLog(StrFormat(HV_GBK("'%s' 无法创建!").c_str(), out_name.c_str()));
    return -2;
  }
  WriteRunLog("Mix 3.");
  return 1;
}

}  // namespace hv
