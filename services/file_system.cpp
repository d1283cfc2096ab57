/*
 * Finds files by a plain path or by a case-insensitive wildcard in the last path component,
 * formats file times as text, and maps host errno values to the numeric codes the file built-ins
 * return. FindFiles picks its mode from the final component: it either stats that path directly or
 * lists the parent directory, filtering names through WildcardMatch and Match. Describe turns each
 * stat result into a FoundFile.
 */
#include "services/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/text.h"

namespace hv {
namespace {

// ASCII letters compare without case; '?' takes any one character and '*' any run, even an empty
// one. On a mismatch after a '*', that star swallows one more name character and matching resumes:
// "a*c" against "abc" fails 'c' against 'b', then retries from 'c' and succeeds.
bool Match(std::string_view p, std::string_view n) {
  // Iterative match with one backtrack point for the last '*'.
  size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || AsciiLower(p[pi]) == AsciiLower(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Stars left at the end match the empty rest, so "ab*" takes "ab".
  return pi == p.size();
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

FoundFile Describe(std::string name, const struct stat& st) {
  FoundFile f;
  f.name = std::move(name);
  f.size = int64_t(st.st_size);
  f.modified = st.st_mtime;
  f.isDir = S_ISDIR(st.st_mode);
  return f;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (Match(pattern, name)) return true;
  // "*.*" and "name.*" also take names without that extension.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" && name.find('.') == std::string_view::npos) {
    // "*.*" fails on "README" because it needs a dot, then "*" matches it.
    return Match(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

std::vector<FoundFile> FindFiles(const std::string& pattern) {
  std::vector<FoundFile> found;
  std::string path = pattern;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return found;
  const size_t slash = path.rfind('/');
  const std::string part = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st;
  // A name without wildcards is stat'ed as given and named by its last component; a directory is
  // returned too, with isDir set.
  if (!HasWildcard(part)) {
    if (::stat(path.c_str(), &st) == 0) found.push_back(Describe(part, st));
    return found;
  }
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !WildcardMatch(part, name)) continue;
    // Entries whose stat fails are dropped; a flag of 0 makes fstatat follow symbolic links.
    if (::fstatat(dfd, e->d_name, &st, 0) == 0) found.push_back(Describe(std::string(name), st));
  }
  ::closedir(d);
  // readdir order is unspecified, so names are sorted bytewise, which is case-sensitive.
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

std::string FileTimeText(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[64];
  // Seconds are rounded down to even, so 13:05:07 prints as 13:05:06.
  std::snprintf(text, sizeof text, "%4d%02d%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2);
  return text;
}

int HostErrorCode(int err) {
  // Zero stays 0 so success passes through; any unlisted errno gives 31.
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;   // file not found
    case ENOTDIR: return 3;  // path not found
    case EMFILE:
    case ENFILE: return 4;  // too many open files
    case EACCES:
    case EPERM:
    case EISDIR: return 5;  // access denied
    case ENOMEM: return 8;
    case EROFS: return 19;  // write protected
    case EBUSY:
    case ETXTBSY: return 32;  // in use
    case EXDEV: return 17;    // not the same device
    case EEXIST: return 183;  // already exists
    case ENOSPC:
    case EDQUOT: return 112;  // disk full
    case EINVAL: return 87;   // invalid parameter
    case ENAMETOOLONG: return 206;
    case ENOTEMPTY: return 145;  // directory not empty
    case ELOOP: return 1921;     // cannot be resolved
    case EIO: return 1117;       // I/O device error
    default: return 31;          // general failure
  }
}

}  // namespace hv
