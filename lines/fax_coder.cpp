#include "lines/fax_coder.h"

#include <cstring>
#include <new>

#include "base/paths.h"

namespace hv {
namespace {

constexpr size_t kRecordBytes = 38;
constexpr size_t kCodeOffset = 6;  // the two code bit arrays follow the three u16

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The colour of a pixel: 1 black, 0 white.
int Pixel(const uint8_t* line, int i) { return (line[i >> 3] >> (7 - (i & 7))) & 1; }

// The first pixel at or after `from` whose colour is not `colour` (the line's
// length when there is none). Whole bytes of the run's colour are skipped.
int RunEnd(const uint8_t* line, int from, int colour) {
  const uint8_t same = colour ? 0xFF : 0x00;
  int i = from;
  while (i < TagCvtFax::kLinePixels) {
    if ((i & 7) == 0 && line[i >> 3] == same) {
      i += 8;
      continue;
    }
    if (Pixel(line, i) != colour) return i;
    ++i;
  }
  return TagCvtFax::kLinePixels;
}

}  // namespace

FaxFile OpenFaxFile(std::string_view path, const char* mode) {
  return FaxFile(std::fopen(HostPath(path).c_str(), mode));
}

TagCvtFax::TagCvtFax(std::string_view codeFile) {
  try {
    Load(codeFile);
  } catch (const std::bad_alloc&) {
    runs_.clear();
    status_ = kNoMemory;
  }
}

void TagCvtFax::Load(std::string_view codeFile) {
  status_ = kMissing;
  FaxFile f = OpenFaxFile(codeFile, "rbe");
  if (!f) return;
  uint8_t head[2];
  if (std::fread(head, 1, 2, f.get()) != 2) return;
  const size_t count = Le16(head);
  if (count < size_t(kMinRecords)) return;  // the make-up codes would be missing
  std::vector<uint8_t> bytes((count + 1) * kRecordBytes);
  if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return;

  auto read_code = [](const uint8_t* record, int colour, Code* out) {
    const int length = Le16(record + 2 + 2 * colour);
    if (length > kMaxCodeBits) return false;
    const uint8_t* bits = record + kCodeOffset + size_t(colour) * kMaxCodeBits;
    out->length = uint8_t(length);
    out->bits = 0;
    for (int i = 0; i < length; ++i) {
      if (bits[i]) out->bits |= 1u << i;
    }
    return true;
  };
  runs_.resize(count);
  for (size_t r = 0; r < count; ++r) {
    const uint8_t* record = bytes.data() + r * kRecordBytes;
    if (!read_code(record, 0, &runs_[r][0]) || !read_code(record, 1, &runs_[r][1])) {
      runs_.clear();
      return;
    }
  }
  if (!read_code(bytes.data() + count * kRecordBytes, 0, &eol_)) {
    runs_.clear();
    return;
  }
  status_ = kReady;
}

void TagCvtFax::Append(const Code& code) {
  // The buffer has room: fewer than kFlushBits + 32 bits wait before a code,
  // and the 32 bits of a shifted code reach at most 4 bytes past them.
  const uint64_t v = uint64_t(code.bits) << (position_ & 7);
  uint8_t* at = buffer_.data() + (position_ >> 3);
  for (int k = 0; k < 4; ++k) at[k] |= uint8_t(v >> (8 * k));
  position_ += code.length;
}

void TagCvtFax::EmitRun(int run, int colour) {
  if (run >= 64) {
    Append(runs_[size_t(63 + run / 64)][size_t(colour)]);
    run %= 64;
  }
  Append(runs_[size_t(run)][size_t(colour)]);
  if (position_ >= kFlushBits) {
    if (out_) std::fwrite(buffer_.data(), 1, kFlushBytes, out_);
    std::memmove(buffer_.data(), buffer_.data() + kFlushBytes, kUsedBytes - kFlushBytes);
    std::memset(buffer_.data() + (kUsedBytes - kFlushBytes), 0, buffer_.size() - (kUsedBytes - kFlushBytes));
    position_ -= kFlushBits;
  }
}

int TagCvtFax::CodeLine(const uint8_t* line) {
  if (status_ != kReady) return kLineUnaligned;
  buffer_.fill(0);
  position_ = 0;
  int colour = 0;
  int start = 0;
  for (;;) {
    const int end = RunEnd(line, start, colour);
    EmitRun(end - start, colour);
    if (end >= kLinePixels) break;
    colour ^= 1;
    start = end;
  }
  // Fill bits so that the EOL (12 bits) ends on a byte boundary, and enough of
  // them that the line with its EOL takes at least 24 bytes.
  position_ += (12 - position_ % 8) % 8;
  if (position_ < 184) position_ += 8 * ((184 - position_) / 8);
  Append(eol_);
  if (position_ % 8 != 0) return kLineUnaligned;
  if (out_) std::fwrite(buffer_.data(), 1, size_t(position_ / 8), out_);
  ++lines_;
  return kLineWritten;
}

}  // namespace hv
