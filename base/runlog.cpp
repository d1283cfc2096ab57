#include "base/runlog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/metrics.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/write_log.h"

namespace hv {
namespace {

std::atomic<int> g_level{0};

// The log object is reached without a lock. A caller announces itself in the
// counter of the current epoch before it loads the pointer. Whoever replaces
// the object swaps the pointer and then twice moves to the next epoch and
// waits until the counter of the epoch left behind is zero: a caller that can
// still hold the old pointer counted itself before the swap, in one of the
// two counters, and is waited for. Callers that arrive meanwhile count in the
// other counter and see only the new pointer, so each wait ends.
std::atomic<TagWriteLog*> g_log{nullptr};
std::atomic<unsigned> g_epoch{0};
std::atomic<int> g_inside[2];
std::mutex g_admin_mu;  // serialises create and destroy

class LogUse {
 public:
  LogUse() : epoch_(g_epoch.load() & 1u) {
    g_inside[epoch_].fetch_add(1);
    log_ = g_log.load();
  }
  ~LogUse() { g_inside[epoch_].fetch_sub(1); }
  LogUse(const LogUse&) = delete;
  LogUse& operator=(const LogUse&) = delete;
  TagWriteLog* get() const { return log_; }

 private:
  unsigned epoch_;
  TagWriteLog* log_;
};

// Installs next (may be null) and deletes the previous object once no caller
// can still be using it. Caller holds g_admin_mu.
void SwapLog(TagWriteLog* next) {
  std::unique_ptr<TagWriteLog> old(g_log.exchange(next));
  for (int phase = 0; phase < 2; ++phase) {
    const unsigned left = g_epoch.fetch_add(1) & 1u;
    while (g_inside[left].load() != 0) std::this_thread::yield();
  }
}

// Journal: 0 off, 1 stderr written with write(), 2 stderr is a socket.
std::atomic<int> g_journal{0};

// Syslog priorities of the journal copy.
constexpr int kPriorityError = 3;
constexpr int kPriorityNotice = 5;
constexpr int kPriorityInfo = 6;
constexpr size_t kJournalTextMax = 2000;

void JournalLine(std::string_view text, int priority, int mode) {
  if (const void* z = std::memchr(text.data(), 0, text.size())) {
    text = text.substr(0, size_t(static_cast<const char*>(z) - text.data()));
  }
  text = text.substr(0, kJournalTextMax);
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
  std::string line = "<" + std::to_string(priority) + ">";
  line += ascii ? std::string(text) : Utf8FromGbk(text);
  // One journal entry per line: line breaks inside the text become blanks.
  for (size_t i = 3; i < line.size(); ++i) {
    if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
  }
  line += '\n';
  if (mode == 2) {
    // The journal's stream: never wait for it.
    ssize_t w;
    do {
      w = ::send(STDERR_FILENO, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (w < 0 && errno == EINTR);
    if (w <= 0) {
      static MetricCounter& dropped = RunLogDroppedMetric("journal");
      dropped.Inc();
      return;
    }
    // Begun: the rest follows, so that no line is cut in two (a short line
    // goes whole or not at all in practice).
    line.erase(0, size_t(w));
  }
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t w = mode == 2 ? ::send(STDERR_FILENO, p, left, MSG_NOSIGNAL) : ::write(STDERR_FILENO, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    left -= size_t(w);
  }
}

void WriteLine(std::string_view text, int level, int priority) {
  {
    LogUse use;
    if (TagWriteLog* log = use.get()) log->Write(text);
  }
  if (const int journal = g_journal.load(std::memory_order_relaxed); journal != 0) {
    JournalLine(text, priority, journal);
  }
  if (level >= 3) WriteRawLog(text);
}

void AppendCrLf(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

}  // namespace

void SetRunLogLevel(int level) { g_level.store(level, std::memory_order_relaxed); }
int RunLogLevel() { return g_level.load(std::memory_order_relaxed); }

void WriteRunLog(std::string_view text) {
  const int level = RunLogLevel();
  if (level != 0) WriteLine(text, level, kPriorityInfo);
}

void WriteRunLogAlways(std::string_view text) { WriteLine(text, RunLogLevel(), kPriorityNotice); }

void WriteRunLogError(std::string_view text) { WriteLine(text, RunLogLevel(), kPriorityError); }

void SetRunLogJournal(bool on) {
  int mode = 0;
  if (on) {
    struct stat st {};
    mode = fstat(STDERR_FILENO, &st) == 0 && S_ISSOCK(st.st_mode) ? 2 : 1;
    RunLogDroppedMetric("journal");  // there (at 0) from the start
  }
  g_journal.store(mode, std::memory_order_relaxed);
}

bool RunLogJournal() { return g_journal.load(std::memory_order_relaxed) != 0; }

MetricCounter& RunLogDroppedMetric(std::string_view sink) {
  return TheMetrics().Counter("hvtel_runlog_lines_dropped_total",
                              "Run-log lines lost: no log file, a full disk (file), a full journal stream (journal).",
                              {{"sink", sink}});
}

void WriteRawLog(std::string_view text) {
  if (RunLogLevel() < 2) return;
  char stamp[kLogStampMax + 1];
  const int n = FormatLogStamp(stamp, LogNow(), LogThreadId());
  std::string line;
  line.reserve(static_cast<size_t>(n) + text.size() + 4);
  line.append(stamp, static_cast<size_t>(n));
  AppendCrLf(line, text);
  line += "]\r\n";
  // One open, one write, one close; O_APPEND keeps concurrent lines whole.
  const std::string path = HomeFile("RawLog.txt");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
  close(fd);
}

#define HV_FORMAT_INTO(buf, format)                         \
  char buf[1024];                                           \
  {                                                         \
    va_list args;                                           \
    va_start(args, format);                                 \
    int n_ = std::vsnprintf(buf, sizeof buf, format, args); \
    va_end(args);                                           \
    if (n_ < 0) buf[0] = '\0';                              \
  }

void WriteRunLogF(const char* format, ...) {
  if (RunLogLevel() == 0) return;
  HV_FORMAT_INTO(buf, format);
  WriteRunLog(buf);
}

void WriteRunLogAlwaysF(const char* format, ...) {
  HV_FORMAT_INTO(buf, format);
  WriteRunLogAlways(buf);
}

void WriteRawLogF(const char* format, ...) {
  if (RunLogLevel() < 2) return;
  HV_FORMAT_INTO(buf, format);
  WriteRawLog(buf);
}

#undef HV_FORMAT_INTO

void CreateRunLog(std::string_view file_name, int64_t size_limit, bool immediate, bool fixed_name, int max_files) {
  std::lock_guard lk(g_admin_mu);
  SwapLog(std::make_unique<TagWriteLog>(file_name, size_limit, immediate, fixed_name, max_files).release());
}

void DestroyRunLog() {
  std::lock_guard lk(g_admin_mu);
  SwapLog(nullptr);
}

int FlushRunLog() {
  LogUse use;
  TagWriteLog* log = use.get();
  return log ? log->Flush() : -1;
}

std::string RunLogFileName() {
  LogUse use;
  TagWriteLog* log = use.get();
  return log ? log->FileName() : std::string();
}

}  // namespace hv
