// WAV (RIFF) headers of voice files: parsing what a file holds and building the
// headers the system writes. Voice is always 8000 samples/s, mono.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace hv {

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatALaw = 6;
inline constexpr uint16_t kWaveFormatMuLaw = 7;
inline constexpr uint32_t kVoiceRate = 8000;

// The "fmt " chunk (its first 16 bytes; the extra size of an 18-byte chunk is
// always written as 0).
struct WaveFormat {
  uint16_t tag = kWaveFormatPcm;
  uint16_t channels = 1;
  uint32_t rate = kVoiceRate;
  uint32_t byte_rate = 2 * kVoiceRate;
  uint16_t block_align = 2;
  uint16_t bits = 16;

  static WaveFormat Pcm16() { return {kWaveFormatPcm, 1, kVoiceRate, 2 * kVoiceRate, 2, 16}; }
  static WaveFormat Pcm8() { return {kWaveFormatPcm, 1, kVoiceRate, kVoiceRate, 1, 8}; }
  static WaveFormat ALaw() { return {kWaveFormatALaw, 1, kVoiceRate, kVoiceRate, 1, 8}; }
  static WaveFormat MuLaw() { return {kWaveFormatMuLaw, 1, kVoiceRate, kVoiceRate, 1, 8}; }
  bool operator==(const WaveFormat&) const = default;
};

// Where the voice data of a file is.
struct WaveLayout {
  WaveFormat format;
  uint64_t data_offset = 0;    // first byte of voice data
  uint64_t data_length = 0;    // bytes of voice data (never past the end of the file)
  uint64_t data_size_pos = 0;  // offset of the "data" chunk's length field
};

// Reads up to n bytes at offset into buf; returns how many were read.
using ReadAtFn = std::function<size_t(uint64_t offset, uint8_t* buf, size_t n)>;

// True when the bytes start with "RIFF".
bool StartsWithRiff(std::span<const uint8_t> head);

// Parses a RIFF/WAVE header: the "fmt " chunk, then any number of other chunks,
// then "data". Nothing when the header is not a complete WAVE header.
std::optional<WaveLayout> ParseWave(const ReadAtFn& read, uint64_t file_size);
std::optional<WaveLayout> ParseWave(std::span<const uint8_t> file);

// A header: "RIFF", length, "WAVE", a "fmt " chunk of fmt_size bytes (16, 18
// or 20; bytes past the first 16 are zero), "data", data_length. The RIFF
// length is the header size - 8 + data_length.
std::vector<uint8_t> MakeWaveHeader(const WaveFormat& format, uint32_t data_length, uint32_t fmt_size = 18);

// Little-endian helpers.
inline uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t ReadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void WriteLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace hv
