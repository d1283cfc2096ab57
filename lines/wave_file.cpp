/*
 * Reads and writes the RIFF/WAVE framing around voice data. ParseWave walks the chunks through a
 * caller-supplied read function, so files and memory buffers share one parser. The span overload
 * wraps a buffer in such a function. MakeWaveHeader builds the header that goes in front of
 * data_length bytes of voice.
 */
#include "lines/wave_file.h"

#include <algorithm>
#include <cstring>

namespace hv {

bool StartsWithRiff(std::span<const uint8_t> head) {
  return head.size() >= 4 && std::memcmp(head.data(), "RIFF", 4) == 0;
}

std::optional<WaveLayout> ParseWave(const ReadAtFn& read, uint64_t file_size) {
  uint8_t head[12];
  if (file_size < 12 || read(0, head, 12) != 12) return std::nullopt;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  WaveLayout layout;
  bool have_format = false;
  uint64_t pos = 12;
  // Chunks before "fmt " and between it and "data" are skipped. A "data" chunk that comes before
  // "fmt " fails the parse, and so does reaching the end without "data".
  while (pos + 8 <= file_size) {
    uint8_t chunk[8];
    if (read(pos, chunk, 8) != 8) return std::nullopt;
    const uint32_t size = ReadLe32(chunk + 4);
    const uint64_t body = pos + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // Only the first 16 bytes of the format are read, so 18- and 20-byte chunks parse alike.
      if (size < 16) return std::nullopt;
      uint8_t f[16];
      if (read(body, f, 16) != 16) return std::nullopt;
      layout.format.tag = ReadLe16(f);
      layout.format.channels = ReadLe16(f + 2);
      layout.format.rate = ReadLe32(f + 4);
      layout.format.byte_rate = ReadLe32(f + 8);
      layout.format.block_align = ReadLe16(f + 12);
      layout.format.bits = ReadLe16(f + 14);
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return std::nullopt;
      layout.data_offset = body;
      layout.data_size_pos = pos + 4;
      // A length field larger than what is left of the file is cut short at the file's end.
      layout.data_length = std::min<uint64_t>(size, file_size - body);
      return layout;
    }
    // Chunks are padded to an even length.
    pos = body + size + (size & 1u);
  }
  return std::nullopt;
}

std::optional<WaveLayout> ParseWave(std::span<const uint8_t> file) {
  auto read = [file](uint64_t offset, uint8_t* buf, size_t n) -> size_t {
    if (offset >= file.size()) return 0;
    const size_t k = std::min<uint64_t>(n, file.size() - offset);
    std::memcpy(buf, file.data() + offset, k);
    return k;
  };
  return ParseWave(read, file.size());
}

std::vector<uint8_t> MakeWaveHeader(const WaveFormat& format, uint32_t data_length, uint32_t fmt_size) {
  // Sizes below 16 are raised, so the format fields always fit.
  if (fmt_size < 16) fmt_size = 16;
  std::vector<uint8_t> h(12 + 8 + fmt_size + 8, 0);
  uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  // For fmt_size 18 the header is 12 + 8 + 18 + 8 = 46 bytes, so the RIFF length is 38 +
  // data_length.
  WriteLe32(p + 4, uint32_t(h.size() - 8) + data_length);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  WriteLe32(p + 16, fmt_size);
  WriteLe16(p + 20, format.tag);
  WriteLe16(p + 22, format.channels);
  WriteLe32(p + 24, format.rate);
  WriteLe32(p + 28, format.byte_rate);
  WriteLe16(p + 32, format.block_align);
  WriteLe16(p + 34, format.bits);
  uint8_t* d = p + 20 + fmt_size;
  std::memcpy(d, "data", 4);
  WriteLe32(d + 4, data_length);
  return h;
}

}  // namespace hv
