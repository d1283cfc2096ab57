// Where the bytes of a voice come from (an open file or a memory image) and
// what they hold (coding and voice data range).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "lines/sample_codec.h"
#include "lines/voc_mem.h"
#include "lines/wave_file.h"

namespace hv {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to n bytes at offset; returns how many were read.
  virtual size_t ReadAt(uint64_t offset, uint8_t* buf, size_t n) = 0;
};

// Null when the file cannot be opened.
std::unique_ptr<ByteSource> OpenFileSource(std::string_view path);
std::unique_ptr<ByteSource> OpenMemorySource(std::shared_ptr<const MemStruct> image);

struct VoiceData {
  WaveLayout layout;
  SampleCoding coding = SampleCoding::kNone;
};

// What a voice holds: a VOX image is ADPCM from byte 0; a file starting with
// "RIFF" is a WAV file (nothing when its header is broken); anything else is
// raw A-law from byte 0. The coding is kNone for WAV formats that cannot be
// played.
std::optional<VoiceData> DescribeVoice(ByteSource& source, bool is_vox);

}  // namespace hv
