/*
 * Caches script file contents under one mutex, keyed by the name as given and by whether
 * descrambling was asked. GetFile returns a cached buffer when no check is asked, or when its
 * packed time, nanosecond time and size all still match the file. Otherwise it drops the entry and
 * reads the file anew, descrambling protected images when allowed. Buffers are shared pointers, so
 * erasing or clearing an entry never frees text a caller still holds.
 */
#include "script/source_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/clock.h"
#include "script/protect.h"

namespace hv {
namespace {

std::string HostPath(std::string_view name) {
  std::string p(name);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads a regular file up to the size it has when opened. False when it
// cannot be opened or read, is no regular file, or is too large to cache.
int64_t ModifiedNs(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

bool ReadWholeFile(const std::string& path, std::string& out, struct stat& st) {
  // O_NONBLOCK keeps open from waiting on a FIFO; fstat then rejects anything that is not a
  // regular file.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return false;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Sizes from 0xFFFFFFFF up are refused so that the length fits the 32-bit size field.
  if (st.st_size < 0 || uint64_t(st.st_size) >= 0xFFFFFFFFull) return false;
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::read(fd.get(), out.data() + got, out.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;  // the file shrank: keep what is there
    got += size_t(r);
  }
  out.resize(got);
  return true;
}

}  // namespace

uint32_t PackedFileTime(std::time_t mtime) {
  const LocalTime t = ToLocal(int64_t(mtime) * 1000);
  uint32_t date;
  uint32_t time;
  if (t.year < 1980) {
    date = (1u << 5) | 1u;  // 1980-01-01 00:00:00
    time = 0;
  } else if (t.year > 2107) {
    date = (127u << 9) | (12u << 5) | 31u;  // 2107-12-31 23:59:58
    time = (23u << 11) | (59u << 5) | 29u;
  } else {
    date = (uint32_t(t.year - 1980) << 9) | (uint32_t(t.month) << 5) | uint32_t(t.day);
    // Seconds are stored halved, so 13:45:31 packs to (13 << 11) | (45 << 5) | 15 = 28079.
    time = (uint32_t(t.hour) << 11) | (uint32_t(t.minute) << 5) | uint32_t(t.second / 2);
  }
  return (date << 16) | time;
}

FileBuff TagMemHvs::GetFile(std::string_view name, bool allowDescramble, bool checkTimestamp) {
  if (name.empty()) return nullptr;
  const std::string path = HostPath(name);
  std::lock_guard<std::mutex> lock(mu_);

  struct stat now {};
  // The stat comes before the lookup, so a file deleted from disk gives null even while a copy is
  // cached.
  if (checkTimestamp && ::stat(path.c_str(), &now) != 0) return nullptr;
  auto key = std::make_pair(std::string(name), allowDescramble);
  auto it = files_.find(key);
  if (it != files_.end()) {
    const FileBuffNode& held = *it->second;
    if (!checkTimestamp || (held.timestamp == PackedFileTime(now.st_mtime) && held.mtimeNs == ModifiedNs(now) &&
                            held.diskBytes == uint64_t(now.st_size))) {
      return it->second;
    }
    // The stale copy goes before the reread, so a failed reread leaves nothing cached for the key.
    files_.erase(it);
  }

  auto node = std::make_shared<FileBuffNode>();
  struct stat st {};
  // Counted before the read, so failed reads count too.
  ++diskReads_;
  if (!ReadWholeFile(path, node->text, st)) return nullptr;
  node->mtimeNs = ModifiedNs(st);
  node->diskBytes = uint64_t(st.st_size);
  if (IsProtectedImage(node->text)) {
    node->isProtected = true;
    if (allowDescramble) {
      if (node->text.size() < kProtectHeaderSize) return nullptr;  // a cut-off protected file
      const uint32_t header = ProtectHeaderValue(node->text);
      node->text.erase(0, kProtectHeaderSize);
      ApplyProtectStream(node->text.data(), node->text.size(), header);
    }
  }
  // Empty text is neither cached nor returned, including a protected file that was only its
  // header.
  if (node->text.empty()) return nullptr;
  node->size = uint32_t(node->text.size());
  node->timestamp = checkTimestamp ? PackedFileTime(st.st_mtime) : 1;
  FileBuff result = std::move(node);
  files_.emplace(std::move(key), result);
  return result;
}

void TagMemHvs::ClearCache() {
  std::lock_guard<std::mutex> lock(mu_);
  files_.clear();
}

size_t TagMemHvs::CachedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return files_.size();
}

uint64_t TagMemHvs::DiskReads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return diskReads_;
}

TagMemHvs& TheScriptCache() {
  static TagMemHvs instance;
  return instance;
}

}  // namespace hv
