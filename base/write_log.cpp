#include "base/write_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <vector>

#include "base/metrics.h"
#include "base/paths.h"
#include "base/runlog.h"

namespace hv {
namespace {

std::atomic<uint64_t> g_next_log_id{1};

char* PutInt(char* p, int v) {
  char tmp[12];
  int n = 0;
  unsigned u = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *p++ = '-';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

// Zero-padded to `width` digits, like %0Nd for the small fields of a date.
char* PutPadded(char* p, int v, int width) {
  if (v < 0) return PutInt(p, v);
  char tmp[12];
  int n = 0;
  unsigned u = static_cast<unsigned>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *p++ = tmp[--n];
  return p;
}

char* PutHex(char* p, uint32_t v) {
  static const char kDigits[] = "0123456789abcdef";
  char tmp[8];
  int n = 0;
  do {
    tmp[n++] = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n > 0) *p++ = tmp[--n];
  return p;
}

// Length of the message part of text: up to the first zero byte, at most
// max bytes, never ending inside a GBK double-byte character.
size_t MessageLength(std::string_view text, size_t max) {
  size_t avail = text.size();
  if (const void* z = std::memchr(text.data(), 0, avail)) {
    avail = static_cast<size_t>(static_cast<const char*>(z) - text.data());
  }
  if (avail <= max) {
    // Cut only when needed; a whole text keeps even a stray lead byte.
    return avail;
  }
  size_t i = 0;
  while (i < max) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t step = (c >= 0x81 && c <= 0xFE && i + 1 < avail) ? 2 : 1;
    if (i + step > max) break;
    i += step;
  }
  return i;
}

// Appends bytes to out with every '\n' written as CR LF (the file is a text
// file with DOS line ends).
void AppendCrLf(std::string& out, const char* p, size_t n) {
  while (n > 0) {
    const void* nl = std::memchr(p, '\n', n);
    if (!nl) {
      out.append(p, n);
      return;
    }
    size_t k = static_cast<size_t>(static_cast<const char*>(nl) - p);
    out.append(p, k);
    out.append("\r\n", 2);
    p += k + 1;
    n -= k + 1;
  }
}

MetricCounter& DroppedLines() {
  static MetricCounter& counter = RunLogDroppedMetric("file");
  return counter;
}

// The file's path: under the home directory, so that a script changing the
// working directory does not move the log.
std::string OsPath(std::string_view name) { return HomeFile(name); }

}  // namespace

uint32_t LogThreadId() {
  static thread_local const uint32_t tid = static_cast<uint32_t>(gettid());
  return tid;
}

int FormatLogStamp(char* out, const LocalTime& t, uint32_t thread_id) {
  char* p = out;
  p = PutInt(p, t.year);
  *p++ = '-';
  p = PutPadded(p, t.month, 2);
  *p++ = '-';
  p = PutPadded(p, t.day, 2);
  *p++ = ' ';
  p = PutPadded(p, t.hour, 2);
  *p++ = ':';
  p = PutPadded(p, t.minute, 2);
  *p++ = ':';
  p = PutPadded(p, t.second, 2);
  *p++ = '.';
  p = PutPadded(p, t.millisecond, 3);
  *p++ = ' ';
  *p++ = '0';
  *p++ = 'x';
  p = PutHex(p, thread_id);
  *p++ = ' ';
  *p++ = '[';
  return static_cast<int>(p - out);
}

LocalTime LogNow() {
  struct Cache {
    int64_t second = INT64_MIN;
    LocalTime time;
  };
  static thread_local Cache cache;
  int64_t ms = WallMs();
  int64_t sec = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  if (sec != cache.second) {
    cache.time = ToLocal(sec * 1000);
    cache.second = sec;
  }
  LocalTime t = cache.time;
  t.millisecond = static_cast<int>(ms - sec * 1000);
  return t;
}

TagWriteLog::TagWriteLog(std::string_view file_name, int64_t size_limit, bool immediate, bool fixed_name, int max_files)
    : id_(g_next_log_id.fetch_add(1)),
      size_limit_(size_limit > 0 ? size_limit : 0),
      immediate_(immediate),
      fixed_name_(fixed_name),
      max_files_(max_files > 0 ? max_files : 0) {
  if (fixed_name_) {
    base_ = std::string(file_name);
  } else {
    size_t slash = file_name.find_last_of("\\/");
    size_t dot = file_name.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
      base_ = std::string(file_name.substr(0, dot));
      ext_ = std::string(file_name.substr(dot));
    } else {
      base_ = std::string(file_name);
    }
  }
  DroppedLines();  // the figure is there (at 0) from the start
  std::lock_guard lk(mu_);
  OpenLocked();
  WriteRawLocked("\nSystem Start...\n");
}

TagWriteLog::~TagWriteLog() {
  Flush();
  std::lock_guard lk(mu_);
  WriteRawLocked("System Closed.\n");
  if (fd_ < 0) {
    // Without a file the lines kept go with the log.
    for (const auto& [tid, rec] : recs_) {
      DroppedLines().Add(rec->tail.load(std::memory_order_acquire) - rec->head.load(std::memory_order_relaxed));
    }
  }
  CloseLocked();
}

TagWriteLog::ThreadLogRec* TagWriteLog::OwnRec() {
  // The thread's own reference to its record. When the thread ends (or logs
  // to another log object) the record is marked as left behind.
  struct Cache {
    uint64_t log_id = 0;
    std::shared_ptr<ThreadLogRec> rec;
    void Leave() {
      if (rec) rec->owned.store(false, std::memory_order_release);
    }
    ~Cache() { Leave(); }
  };
  static thread_local Cache cache;
  if (cache.log_id == id_) return cache.rec.get();
  std::shared_ptr<ThreadLogRec> rec;
  {
    std::lock_guard lk(mu_);
    auto& slot = recs_[LogThreadId()];
    const bool created = !slot;
    if (created) slot = std::make_shared<ThreadLogRec>();
    slot->owned.store(true, std::memory_order_relaxed);
    rec = slot;
    if (created) SweepLocked();  // a new thread: a good time to free ended ones
  }
  cache.Leave();
  cache.log_id = id_;
  cache.rec = std::move(rec);
  return cache.rec.get();
}

void TagWriteLog::SweepLocked() {
  for (auto it = recs_.begin(); it != recs_.end();) {
    ThreadLogRec& rec = *it->second;
    // After the owner's release of `owned`, its last lines are visible here.
    const bool left = !rec.owned.load(std::memory_order_acquire);
    const bool empty = rec.head.load(std::memory_order_relaxed) == rec.tail.load(std::memory_order_acquire);
    if (left && (empty || fd_ < 0)) {
      if (!empty)
        DroppedLines().Add(rec.tail.load(std::memory_order_relaxed) - rec.head.load(std::memory_order_relaxed));
      it = recs_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t TagWriteLog::ThreadCount() const {
  std::lock_guard lk(mu_);
  return recs_.size();
}

int TagWriteLog::Write(std::string_view text) {
  ThreadLogRec* rec = OwnRec();
  const uint32_t tail = rec->tail.load(std::memory_order_relaxed);
  if (tail - rec->head.load(std::memory_order_acquire) >= kSlots) {
    // All slots hold lines: write them now on this thread. Without a file,
    // drop the oldest so that the newest lines are the ones kept.
    std::lock_guard lk(mu_);
    if (fd_ >= 0) {
      CollectLocked(*rec);
      WriteOutLocked();
    } else {
      rec->head.store(rec->head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      DroppedLines().Inc();
    }
  }
  Slot& s = rec->slots[tail % kSlots];
  int n = FormatLogStamp(s.bytes, LogNow(), LogThreadId());
  size_t m = MessageLength(text, kMaxText);
  std::memcpy(s.bytes + n, text.data(), m);
  s.len = static_cast<uint16_t>(n + m);
  rec->tail.store(tail + 1, std::memory_order_release);

  if (immediate_) {
    std::lock_guard lk(mu_);
    if (fd_ >= 0) {
      CollectLocked(*rec);
      WriteOutLocked();
    }
  }
  return 0;
}

int TagWriteLog::Flush() {
  std::lock_guard lk(mu_);
  if (fd_ < 0) return -1;
  int count = 0;
  for (auto& [tid, rec] : recs_) count += CollectLocked(*rec);
  WriteOutLocked();
  SweepLocked();
  return count;
}

bool TagWriteLog::OpenLogFile() {
  std::lock_guard lk(mu_);
  return OpenLocked();
}

std::string TagWriteLog::FileName() const {
  std::lock_guard lk(mu_);
  return name_;
}

bool TagWriteLog::IsOpen() const {
  std::lock_guard lk(mu_);
  return fd_ >= 0;
}

int TagWriteLog::CollectLocked(ThreadLogRec& rec) {
  const uint32_t head = rec.head.load(std::memory_order_relaxed);
  const uint32_t tail = rec.tail.load(std::memory_order_acquire);
  for (uint32_t i = head; i != tail; ++i) {
    const Slot& s = rec.slots[i % kSlots];
    AppendCrLf(out_, s.bytes, s.len);
    out_.append("]\r\n", 3);
  }
  rec.head.store(tail, std::memory_order_release);
  return static_cast<int>(tail - head);
}

void TagWriteLog::PutOutLocked(bool logLines) {
  const char* p = out_.data();
  size_t left = out_.size();
  while (fd_ >= 0 && left > 0) {
    ssize_t w = pwrite(fd_, p, left, pos_);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;  // disk full or I/O error: these bytes are lost
    p += w;
    left -= static_cast<size_t>(w);
    pos_ += w;
  }
  if (left > 0 && logLines) DroppedLines().Add(double(std::count(p, p + left, '\n')));
  out_.clear();
}

void TagWriteLog::WriteOutLocked() {
  if (out_.empty()) return;
  PutOutLocked();
  if (size_limit_ > 0 && pos_ > size_limit_) {
    if (fixed_name_) {
      pos_ = 0;  // the next lines overwrite the oldest ones
    } else {
      OpenLocked();
    }
  }
}

void TagWriteLog::WriteRawLocked(std::string_view bytes) {
  AppendCrLf(out_, bytes.data(), bytes.size());
  PutOutLocked(false);
}

std::string TagWriteLog::MakeStem() const {
  if (fixed_name_) return base_;
  LocalTime t = LogNow();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return base_ + stamp;
}

bool TagWriteLog::OpenLocked() {
  CloseLocked();
  const std::string stem = MakeStem();
  std::string name = stem + ext_;
  if (!fixed_name_ && size_limit_ > 0) {
    // A file of the same second that is already full (a fast rotation, or a
    // restart within the second) is kept: the new file gets a counter.
    struct stat st;
    for (int n = 1; n < 1000 && stat(OsPath(name).c_str(), &st) == 0 && st.st_size > size_limit_; ++n) {
      name = stem + "_" + std::to_string(n) + ext_;
    }
  }
  const std::string path = OsPath(name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  int64_t size = fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  if (size_limit_ > 0 && size > size_limit_) {
    close(fd);
    if (fixed_name_) {
      std::rename(path.c_str(), (path + ".bak").c_str());  // failure: truncated below
    }
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size = 0;
  }
  fd_ = fd;
  pos_ = size;
  name_ = name;
  PruneLocked();
  return true;
}

void TagWriteLog::PruneLocked() {
  if (fixed_name_ || max_files_ <= 0) return;
  const std::string base = OsPath(base_);
  const size_t slash = base.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
  const std::string stem = slash == std::string::npos ? base : base.substr(slash + 1);
  const std::string current = OsPath(name_);
  // Dated names of this log: stem, "YYYYMMDD_hhmmss", an optional "_n", the
  // extension. Ordered by their time, then by n.
  struct Dated {
    std::string stamp;
    int counter;
    std::filesystem::path path;
  };
  std::vector<Dated> dated;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < stem.size() + 15 + ext_.size() || name.compare(0, stem.size(), stem) != 0) continue;
    if (name.compare(name.size() - ext_.size(), ext_.size(), ext_) != 0) continue;
    const std::string_view rest(name.data() + stem.size(), name.size() - stem.size() - ext_.size());
    auto digits = [](std::string_view t) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(rest.substr(0, 8)) || rest[8] != '_' || !digits(rest.substr(9, 6))) continue;
    int counter = 0;
    if (rest.size() > 15) {
      if (rest[15] != '_' || !digits(rest.substr(16)) || rest.size() > 20) continue;
      counter = std::atoi(std::string(rest.substr(16)).c_str());
    }
    if (!entry.is_regular_file(ec)) continue;
    dated.push_back(Dated{std::string(rest.substr(0, 15)), counter, entry.path()});
  }
  if (dated.size() <= size_t(max_files_)) return;
  std::sort(dated.begin(), dated.end(),
            [](const Dated& a, const Dated& b) { return std::tie(a.stamp, a.counter) < std::tie(b.stamp, b.counter); });
  size_t excess = dated.size() - size_t(max_files_);
  for (const Dated& d : dated) {
    if (excess == 0) break;
    if (d.path.filename().string() == std::filesystem::path(current).filename().string()) continue;  // being written
    std::filesystem::remove(d.path, ec);
    --excess;
  }
}

void TagWriteLog::CloseLocked() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  name_.clear();
}

}  // namespace hv
