/*
 * Converts 16-bit linear WAV into A-law WAV in memory. It checks the RIFF/WAVE tags, parses the
 * layout, encodes the data in blocks, and only then writes header and data together through
 * ReplaceFile.
 */
#include "lines/alaw_convert.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "lines/voice_io.h"
#include "lines/voice_source.h"

namespace hv {
namespace {

constexpr size_t kBlockSamples = 1000;

bool IsRiffWave(ByteSource& src) {
  uint8_t head[12];
  // A short read, as with a file under 12 bytes, counts as not RIFF/WAVE.
  return src.ReadAt(0, head, sizeof head) == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
         std::memcmp(head + 8, "WAVE", 4) == 0;
}

}  // namespace

uint8_t ContinuousALaw(int16_t sample) {
  constexpr float kA = 87.6f;
  const float lnA1 = 1.0f + std::log(kA);
  const float x = std::fabs(float(sample)) / 32767.0f;
  // Worked values: 0 gives code 0 and then 0x55. 32767 gives y = 1 and code 127, which becomes
  // 0x2A. -32767 gives 127 + 128 = 255, which becomes 0xAA.
  const float y = x <= 1.0f / kA ? kA * x / lnA1 : (1.0f + std::log(kA * x)) / lnA1;
  int code = int(127.0f * y);
  if (code > 127) code = 127;
  if (sample < 0) code += 128;
  return uint8_t(code ^ 0x55);
}

WaveFormat ALawFileFormat(uint16_t channels, uint32_t rate) {
  return WaveFormat{kWaveFormatALaw, channels, rate, rate, 1, 8};
}

int ConvertPcmWavToAlaw(std::string_view source, std::string_view target) {
  auto src = OpenFileSource(source);
  if (!src) return -1;
  if (!IsRiffWave(*src)) return -2;
  auto read = [&src](uint64_t off, uint8_t* buf, size_t n) { return src->ReadAt(off, buf, n); };
  const auto layout = ParseWave(read, src->Size());
  if (!layout) return -2;
  if (layout->format.tag != kWaveFormatPcm || layout->format.bits != 16) return -3;

  std::vector<uint8_t> data;
  data.reserve(size_t(layout->data_length / 2));
  uint8_t block[2 * kBlockSamples];
  // Reads are whole samples only. With a data_length of 5001, reads of 2000, 2000 and 1000 bytes
  // stop at done = 5000, and the odd last byte is dropped. A short read of zero ends early, and
  // interleaved channels keep their order.
  for (uint64_t done = 0; done + 1 < layout->data_length;) {
    const size_t want = size_t(std::min<uint64_t>(sizeof block, (layout->data_length - done) & ~uint64_t(1)));
    const size_t got = src->ReadAt(layout->data_offset + done, block, want) & ~size_t(1);
    if (got == 0) break;
    for (size_t i = 0; i < got; i += 2) data.push_back(ContinuousALaw(int16_t(ReadLe16(block + i))));
    done += got;
  }
  const WaveFormat format = ALawFileFormat(layout->format.channels, layout->format.rate);
  // 18 is the fmt chunk size: 12 + 8 + 18 + 8 gives the 46-byte header.
  const std::vector<uint8_t> header = MakeWaveHeader(format, uint32_t(data.size()), 18);
  const std::span<const uint8_t> parts[] = {header, data};
  return ReplaceFile(target, parts) ? 0 : -2;
}

}  // namespace hv
