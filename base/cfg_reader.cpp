/*
 * Reads configuration files one line at a time and normalises each line. CfgFileReader::Next
 * collects the raw bytes up to the line feed, keeping only the first kCfgLineMax of them, and
 * hands them to NormalizeCfgLine, which drops blanks, stops at a zero byte and cuts a leading "//"
 * comment. Callers then divide a normalised line with SplitCfgLine and read numeric values with
 * CfgAtol.
 */
#include "base/cfg_reader.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>

namespace hv {

std::string NormalizeCfgLine(std::string_view raw) {
  std::string line;
  line.reserve(raw.size());
  for (char c : raw) {
    if (c == '\0') break;
    if (c == ' ' || c == '\t') continue;
    line += c;
  }
  // Blanks are already gone here, so "a / / b" has become "a//b" and is cut to "a". Only the first
  // '/' is tested: in "a/b//c" it is followed by 'b', so the whole line stays.
  size_t slash = line.find('/');
  if (slash != std::string::npos && slash + 1 < line.size() && line[slash + 1] == '/') {
    line.resize(slash);
  }
  return line;
}

std::optional<CfgEntry> SplitCfgLine(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return CfgEntry{std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))};
}

int CfgAtol(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at INT_MAX + 1 keeps a long digit string from overflowing int64_t. It still lets
    // "-2147483648" come out as exactly INT_MIN, while "2147483648" clamps to INT_MAX below.
    if (value > int64_t{INT_MAX} + 1) value = int64_t{INT_MAX} + 1;  // saturated
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

CfgFileReader::CfgFileReader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
  // A directory opens, and reads as an empty file: it is no configuration.
  struct stat st;
  if (file_ && (::fstat(::fileno(file_), &st) != 0 || S_ISDIR(st.st_mode))) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

CfgFileReader::~CfgFileReader() {
  if (file_) std::fclose(file_);
}

bool CfgFileReader::Next(std::string& line) {
  if (!file_) return false;
  std::string raw;
  bool any = false;
  bool cut = false;
  int c;
  while ((c = std::getc(file_)) != EOF) {
    any = true;
    if (c == '\n') break;
    // raw may hold kCfgLineMax + 1 bytes, so a CR that is the 512th byte can still be dropped as
    // the line end. Later bytes are read and discarded up to the line feed, so the tail of a long
    // line never becomes a line of its own.
    if (raw.size() <= kCfgLineMax) {
      raw += static_cast<char>(c);  // one byte more than kept, for a CR
    } else {
      cut = true;
    }
  }
  // An empty line ("\n") still returns true with an empty line; only a read that finds no byte at
  // all ends the file.
  if (!any) return false;
  // On a cut line the last kept byte is not the line end, so a '\r' there is kept and then trimmed
  // away with the surplus byte.
  if (!cut && !raw.empty() && raw.back() == '\r') raw.pop_back();
  if (raw.size() > kCfgLineMax) raw.resize(kCfgLineMax);
  line = NormalizeCfgLine(raw);
  return true;
}

}  // namespace hv
