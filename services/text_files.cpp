/*
 * Implements script files and shared append files. The append registry maps a path to a
 * reference-counted record that holds an O_APPEND descriptor. Append finds or opens the record
 * under the registry lock, copies its shared_ptr out, writes the whole stamped record under the
 * record's own lock, then sweeps idle files. Close and Sweep only drop the registry's reference,
 * so a descriptor closes when its last holder lets go. Script files wrap a stdio stream that
 * remembers its last direction, and each set numbers its files with an ever-increasing handle.
 */
#include "services/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/clock.h"
#include "base/paths.h"
#include "base/runlog.h"
#include "script/var.h"

namespace hv {
namespace {

int64_t NowSeconds() { return TickMs() / 1000; }

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried. A zero-byte write counts as failure, so the loop cannot
    // spin, and a partial write continues with the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// The fopen mode of a script's mode text ("" when it names no way of
// opening): a appends (with + still only appends), w truncates, r reads, +
// adds the other direction. Every stream is closed for programs that Exec
// starts ('e').
std::string StdioMode(std::string_view mode) {
  const bool r = mode.find('r') != std::string_view::npos;
  const bool w = mode.find('w') != std::string_view::npos;
  const bool a = mode.find('a') != std::string_view::npos;
  const bool plus = mode.find('+') != std::string_view::npos;
  if (a) return "ae";
  // Examples: "wr" and "w+" give "w+e", "r+a" gives "ae", and "b" alone gives "", which Open
  // rejects.
  if (w) return r || plus ? "w+e" : "we";
  if (r) return plus ? "r+e" : "re";
  if (plus) return "r+e";
  return "";
}

}  // namespace

// ---------------------------------------------------------------- shared append files

TTxtAppend::Rec::~Rec() {
  if (fd >= 0) ::close(fd);
}

std::string AppendStamp(int stampMode, int lineNo) {
  // Modes 0 and 1 differ only in the line feed that Append adds for 1.
  if (stampMode <= 1) return {};
  const LocalTime t = Now();
  char text[80];
  if (stampMode == 2) {
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%03d : ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
  } else {
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%03d [%d]: ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond, lineNo);
  }
  return text;
}

int TTxtAppend::Append(std::string_view path, int lineNo, std::string_view text, int stampMode) {
  std::shared_ptr<Rec> rec;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(path);
    if (it == files_.end()) {
      // lastWrite is set here because a failed open never updates it again. The sweep then drops
      // the record after kIdleSeconds, and the next append tries the open again.
      auto made = std::make_shared<Rec>();
      made->lastWrite.store(NowSeconds());
      const std::string file = HostPath(path);
      made->fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (made->fd < 0) {
        WriteRunLogF("TextFileAppend: '%s' not opened: %s", file.c_str(), std::strerror(errno));
      }
      it = files_.emplace(std::string(path), std::move(made)).first;
    }
    // This copy keeps the record alive after the registry lock is released, even if Close or Sweep
    // erases it meanwhile.
    rec = it->second;
  }
  std::string record = AppendStamp(stampMode, lineNo);
  record.append(text);
  // Mode 0 writes the text exactly as given.
  if (stampMode != 0) record.push_back('\n');
  int result = -1;
  {
    std::lock_guard<std::mutex> lock(rec->mu);
    if (rec->fd >= 0) {
      // One write per record: lines of other records for the same file
      // (after a sweep reopened it) never cut into it.
      if (WriteAll(rec->fd, record)) {
        result = 0;
      } else {
        WriteRunLogF("TextFileAppend: write to '%.*s' failed: %s", int(path.size()), path.data(), std::strerror(errno));
      }
      rec->lastWrite.store(NowSeconds());
    }
  }
  // This reference is dropped and the record lock released before Sweep takes the registry lock,
  // so an append never holds both locks together.
  rec.reset();
  Sweep();
  return result;
}

int TTxtAppend::Close(std::string_view path) {
  std::shared_ptr<Rec> gone;  // closed once no append holds it, outside the lock
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_.find(path);
  if (it == files_.end()) return -1;
  gone = std::move(it->second);
  files_.erase(it);
  return 0;
}

void TTxtAppend::Sweep() {
  const int64_t now = NowSeconds();
  std::vector<std::shared_ptr<Rec>> gone;  // closed after the lock is released
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = files_.begin(); it != files_.end();) {
    // Example: a file last written at second 100 is closed by the first sweep at second 701 or
    // later.
    if (now - it->second->lastWrite.load() >= kIdleSeconds) {
      gone.push_back(std::move(it->second));
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t TTxtAppend::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return files_.size();
}

TTxtAppend& TheTxtAppend() {
  static TTxtAppend registry;
  return registry;
}

// ---------------------------------------------------------------- script files

std::unique_ptr<TTextFileRead> TTextFileRead::Open(std::string_view path, std::string_view mode) {
  const std::string how = StdioMode(mode);
  if (how.empty()) {
    // The caller's run-log line reads errno, so it gets a reason here too.
    errno = EINVAL;
    return nullptr;
  }
  const std::string file = HostPath(path);
  std::FILE* f = std::fopen(file.c_str(), how.c_str());
  if (!f) return nullptr;
  return std::unique_ptr<TTextFileRead>(new TTextFileRead(f));
}

TTextFileRead::~TTextFileRead() { std::fclose(f_); }

void TTextFileRead::Switch(LastOp next) {
  // Write flushes every time, which already allows a later read; only a write after a read needs
  // this seek.
  if (last_ == LastOp::kRead && next == LastOp::kWrite) ::fseeko(f_, 0, SEEK_CUR);
  last_ = next;
}

int64_t TTextFileRead::Read(int64_t count, std::string& out) {
  Switch(LastOp::kRead);
  out.clear();
  // A count of zero or less reads to the end. Example: count 0 on a 10-byte file reserves 10
  // bytes, asks for 65536, gets 10 and stops.
  const int64_t limit = std::min<int64_t>(count > 0 ? count : INT64_MAX, int64_t(kMaxStringBytes) - 1);
  // What the file can still give is reserved, never a huge count asked for.
  struct stat st;
  const off_t pos = ::ftello(f_);
  // Pipes and unknown positions reserve nothing and grow as they are read.
  if (::fstat(::fileno(f_), &st) == 0 && S_ISREG(st.st_mode) && pos >= 0 && st.st_size > pos) {
    out.reserve(size_t(std::min<int64_t>(limit, int64_t(st.st_size - pos))));
  }
  char chunk[65536];
  while (int64_t(out.size()) < limit) {
    const size_t want = size_t(std::min<int64_t>(int64_t(sizeof chunk), limit - int64_t(out.size())));
    const size_t got = std::fread(chunk, 1, want, f_);
    out.append(chunk, got);
    if (got < want) break;
  }
  return int64_t(out.size());
}

bool TTextFileRead::ReadLine(std::string& out) {
  Switch(LastOp::kRead);
  // A line longer than 8191 bytes comes back in pieces over several calls.
  char line[TTextFileSet::kMaxLine];
  if (!std::fgets(line, sizeof line, f_)) {
    out.clear();
    return false;
  }
  out.assign(line, std::strcspn(line, "\r\n"));
  return true;
}

bool TTextFileRead::Write(std::string_view bytes) {
  Switch(LastOp::kWrite);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
  return std::fflush(f_) == 0 && written;
}

void TTextFileRead::Seek(int64_t offset) {
  // A stream read to its end can be moved again (seeking to 0 rereads the
  // file); one whose last read or write failed stays where it is.
  if (std::feof(f_)) std::clearerr(f_);
  if (std::ferror(f_) || offset < 0) return;
  // A successful seek counts as the positioning between directions, so no read or write is
  // pending.
  if (::fseeko(f_, off_t(offset), SEEK_SET) == 0) last_ = LastOp::kNone;
}

int TTextFileSet::Open(std::string_view path, std::string_view mode) {
  std::unique_ptr<TTextFileRead> f = TTextFileRead::Open(path, mode);
  if (!f) {
    WriteRunLogF("lcnt=%d, FileOpen: '%.*s' (mode '%.*s') not opened: %s", lineNo_, int(path.size()), path.data(),
                 int(mode.size()), mode.data(), std::strerror(errno));
    return -1;
  }
  // Handles start at 0 and only increase, so a closed handle never names a later file.
  const int handle = next_++;
  files_.emplace(handle, std::move(f));
  return handle;
}

void TTextFileSet::Close(int handle) { files_.erase(handle); }

void TTextFileSet::CloseAll() { files_.clear(); }

TTextFileRead* TTextFileSet::Find(int handle) {
  auto it = files_.find(handle);
  return it == files_.end() ? nullptr : it->second.get();
}

void TTextFileSet::RunEnded() {
  if (!files_.empty()) {
    WriteRunLogF("lcnt=%d, %d script file(s) left open by the run: closed", lineNo_, int(files_.size()));
    CloseAll();
  }
  // Runs even when no script file was left open.
  TheTxtAppend().Sweep();
}

}  // namespace hv
