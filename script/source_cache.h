// The process-wide cache of script file contents: a file is read from disk
// once and shared, read-only, by every line that compiles it.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace hv {

struct FileBuffNode {
  uint32_t timestamp = 0;    // packed date (high 16 bits) and time (low 16 bits); 1 when read unchecked
  uint32_t size = 0;         // bytes of text
  bool isProtected = false;  // the file was in the protected form
  std::string text;          // the bytes as read (descrambled when asked), zero-terminated
  // A checked read also compares these: the packed time counts in steps of
  // two seconds, and a file rewritten within them (a page converted again
  // into the same script) must not be taken for the copy cached before.
  int64_t mtimeNs = 0;     // modification time, nanoseconds since the epoch
  uint64_t diskBytes = 0;  // size of the file on disk
};

// Shared ownership: a buffer stays valid for as long as a caller holds it,
// even after ClearCache or a re-read of the file replaced it in the cache.
using FileBuff = std::shared_ptr<const FileBuffNode>;

class TagMemHvs {
 public:
  TagMemHvs() = default;
  TagMemHvs(const TagMemHvs&) = delete;
  TagMemHvs& operator=(const TagMemHvs&) = delete;

  // The text of a file, or null: empty name, file absent, not a regular file,
  // unreadable, empty, or a protected file with no text.
  // - name is the cache key exactly as given; '\' is read as '/' when the
  //   file is opened.
  // - checkTimestamp: the file's current timestamp is read first (absent
  //   file: null) and a cached copy with another timestamp (or another exact
  //   modification time or size) is read again;
  //   otherwise a cached copy is used as it is and a new one is stored with
  //   timestamp 1.
  // - allowDescramble: a protected file comes back without its header and
  //   descrambled; otherwise its bytes come back as they are. isProtected
  //   tells either way.
  // A file is read as raw bytes, up to the size it had when it was opened: a
  // file that grows meanwhile is read to that size, one that shrinks to its
  // new end; size is what was read.
  FileBuff GetFile(std::string_view name, bool allowDescramble, bool checkTimestamp);

  // Drops every cached file; buffers held by callers stay valid.
  void ClearCache();

  // Number of cached files and of reads from disk so far.
  size_t CachedCount() const;
  uint64_t DiskReads() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, bool>, FileBuff> files_;  // (name, descrambled) -> contents
  uint64_t diskReads_ = 0;
};

// The process-wide script cache.
TagMemHvs& TheScriptCache();

// A file time (seconds since the epoch) as local date and time packed into
// 16-bit date ((year - 1980) << 9 | month << 5 | day) and 16-bit time
// (hour << 11 | minute << 5 | second / 2) fields, date high. Years are held
// to 1980..2107.
uint32_t PackedFileTime(std::time_t mtime);

}  // namespace hv
