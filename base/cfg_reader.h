// Text rules of the configuration files: the run configuration
// ("HvTelRun.cfg"), read by the configuration reader and again by the line
// loader, and the window geometry store. One line at a time:
//   - at most 511 bytes of a line are seen; the rest of a longer line is
//     skipped (it never counts as a line of its own); a CR before the line
//     feed belongs to the line end;
//   - every space and tab is removed, and the line ends at a zero byte;
//   - if the first '/' of the line is followed by another '/', the line is
//     cut there (a comment); a later "//" does not count;
//   - the text before the first '=' is the key, the text after it the value;
//     a line without '=' is no entry.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

inline constexpr size_t kCfgLineMax = 511;

// Applies the space, zero-byte and comment rules to one line (without its
// line end).
std::string NormalizeCfgLine(std::string_view raw);

struct CfgEntry {
  std::string key;
  std::string value;
};
// Splits a normalised line at its first '='; nullopt when it has none.
std::optional<CfgEntry> SplitCfgLine(std::string_view line);

// A key that starts with a digit makes the line a line-range line.
inline bool IsLineRangeKey(std::string_view key) { return !key.empty() && key[0] >= '0' && key[0] <= '9'; }

// atol of a 32-bit host: optional blanks and sign, then leading digits; no
// digits give 0; values beyond the int range saturate.
int CfgAtol(std::string_view text);

// Reads a configuration file line by line, normalised.
class CfgFileReader {
 public:
  explicit CfgFileReader(const std::string& path);
  ~CfgFileReader();
  CfgFileReader(const CfgFileReader&) = delete;
  CfgFileReader& operator=(const CfgFileReader&) = delete;

  // False when the file could not be opened or is a directory.
  bool IsOpen() const { return file_ != nullptr; }
  // The next line, normalised (possibly empty); false at the end of the file.
  bool Next(std::string& line);

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace hv
