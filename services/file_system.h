// The host's file system as the file built-ins see it: wildcard searches in
// the manner of the host the scripts were written for (the last part of a
// path may hold * and ?, matched without regard to ASCII case; "*.*" takes
// every name), file times as text, and the host error codes that FileMove
// gives back.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

struct FoundFile {
  std::string name;  // the name within its directory
  int64_t size = 0;
  std::time_t modified = 0;
  bool isDir = false;
};

// Whether a name matches a wildcard pattern (ASCII case ignored; a pattern
// ending in ".*" also takes a name without that extension).
bool WildcardMatch(std::string_view pattern, std::string_view name);
// Everything the pattern (a host path) names, sorted by name: the one entry
// of a path without wildcards, or the matching entries of its directory.
std::vector<FoundFile> FindFiles(const std::string& pattern);

// "%4d%02d%02d %02d:%02d:%02d" of a file time in the local time zone, at the
// two-second resolution of the host's file dates (10:20:35 reads 10:20:34).
std::string FileTimeText(std::time_t t);

// The host error code of an errno value (2 file not found, 3 path not found,
// 5 access denied, 112 disk full, ...), as FileMove reports failures.
int HostErrorCode(int err);

// A size for a script integer (clamped to 32 bits).
inline int32_t ClampToInt32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v)); }

}  // namespace hv
