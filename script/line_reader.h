// Cuts a script file's text into statement lines: physical lines end at CR, LF
// or CR LF; a physical line longer than 1024 bytes is cut and the rest read as
// a line of its own; a line ending in '\' (then only blanks) is continued by
// the next physical line within the same 1024 bytes. Any byte, zero included,
// is line text; the reader never reads outside the text it was given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv {

inline constexpr size_t kMaxLineLen = 1024;

struct SourceLine {
  std::string_view text;  // valid until the next call of Next (or the text's end of life)
  int lineNo = 0;         // physical line number (from 1) of the statement's last line
};

class LineReader {
 public:
  // The text must outlive the reader.
  explicit LineReader(std::string_view text) : text_(text) { joined_.reserve(kMaxLineLen); }

  // The next statement line; false at the end of the text.
  bool Next(SourceLine& out);

  // Physical lines read so far (the number of the last line read).
  int LinesRead() const { return lineNo_; }

 private:
  // Reads the next physical line, at most cap bytes of it; false at the end.
  bool ReadPhysical(size_t cap, std::string_view& piece);

  std::string_view text_;
  size_t pos_ = 0;
  int lineNo_ = 0;
  std::string joined_;  // a continued statement, at most kMaxLineLen bytes
};

}  // namespace hv
