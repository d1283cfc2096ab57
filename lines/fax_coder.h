// TagCvtFax: the run-length code table of "huffman.cod" and the coder of one
// fax scan line (the one-dimensional Modified Huffman code of Group 3 fax).
//
// "huffman.cod" (little-endian): a u16 record count N, N records of 38 bytes
// and the EOL record. A record is a u16 the coder does not use, the lengths
// of the white and of the black code in bits (u16 each), then 16 bytes of
// white and 16 bytes of black code bits, one byte per bit, first transmitted
// bit first. Record r (0-63) holds the terminating codes of run length r,
// record 63 + k (k = 1-27) the make-up codes of run length 64 k; the white
// code of the EOL record is the EOL. A table with fewer than 91 records, a
// code longer than 16 bits or a file shorter than its count says is refused.
//
// A scan line is 1728 pixels (216 bytes, pixel 0 in the most significant bit
// of byte 0, a set bit black). Its runs are coded white first; the bits are
// packed least significant bit first and the line is filled so that its EOL
// ends on a byte boundary and the line with its EOL holds at least 24 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace hv {

// A file of the fax code: the code table, the fonts, the text and the fax
// file, opened by a path as the script wrote it (null when it cannot be).
struct FaxFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FaxFile = std::unique_ptr<std::FILE, FaxFileCloser>;
FaxFile OpenFaxFile(std::string_view path, const char* mode);

class TagCvtFax {
 public:
  static constexpr int kLinePixels = 1728;
  static constexpr int kLineBytes = kLinePixels / 8;
  static constexpr int kMinRecords = 91;  // terminating codes 0-63 and make-up codes 64-1728
  static constexpr int kMaxCodeBits = 16;
  // Status values.
  static constexpr int kReady = 0;
  static constexpr int kMissing = -1;  // no file, or a table that is refused
  static constexpr int kNoMemory = -2;
  // CodeLine results.
  static constexpr int kLineWritten = 0;
  static constexpr int kLineUnaligned = 5;  // the line did not end on a byte boundary

  // Loads the table from the file (a path as the script wrote it).
  explicit TagCvtFax(std::string_view codeFile);

  int Status() const { return status_; }

  // Where coded lines go (not owned); resets the line count.
  void SetOutput(std::FILE* out) {
    out_ = out;
    lines_ = 0;
  }
  // Codes one scan line of kLineBytes bytes and writes it.
  int CodeLine(const uint8_t* line);
  // Scan lines written since SetOutput.
  int LinesWritten() const { return lines_; }

 private:
  // A code: bit i is the i-th transmitted bit.
  struct Code {
    uint32_t bits = 0;
    uint8_t length = 0;
  };
  static constexpr size_t kBufferBytes = 300;  // of which kUsedBytes take bits
  static constexpr size_t kUsedBytes = 200;
  static constexpr int kFlushBits = 1280;  // written once this many bits wait
  static constexpr size_t kFlushBytes = 160;

  void Load(std::string_view codeFile);
  void Append(const Code& code);
  void EmitRun(int run, int colour);

  int status_ = kMissing;
  std::vector<std::array<Code, 2>> runs_;  // [record][0 white, 1 black]
  Code eol_;
  std::FILE* out_ = nullptr;
  int lines_ = 0;
  std::array<uint8_t, kBufferBytes> buffer_{};
  int position_ = 0;  // bits in buffer_
};

}  // namespace hv
