// TagWriteLog: the run log file behind WriteRunLog and WriteRunLogAlways.
//
// Every thread that logs gets a record of 40 line slots of its own, used as a
// ring: the owning thread fills slots without taking any lock, and the lines
// reach the file either at once (immediate mode) or when Flush() runs on the
// window's refresh tick (deferred mode). A thread that has filled all 40 slots
// before the next tick writes its own lines to the file itself, so no line is
// ever lost while a file is open. Without a file (it could not be opened or
// created) the 40 newest lines of each thread are kept and older ones dropped.
// The record of a thread that has ended is freed once its lines are written.
//
// The file has a size limit. In fixed-name mode a file found over the limit at
// opening is moved to "<name>.bak", and a file that passes the limit while
// running is written again from its start. In dated mode the name carries the
// time of opening ("msg_log20140311_090507.txt") and a file that passes the
// limit is replaced by a new one; with a file limit, only the newest dated
// files of the log's name are kept (older ones are deleted whenever a file is
// opened). Lines end in CR LF on disk. Every line lost (overwritten while no
// file is open, or refused by the disk) is counted in the metric of dropped
// run-log lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace hv {

// Linux thread id (gettid) of the calling thread, cached per thread.
uint32_t LogThreadId();

// Writes the line stamp "%d-%02d-%02d %02d:%02d:%02d.%03d 0x%x [" for the time
// and thread id into out (at least kLogStampMax bytes); returns its length.
inline constexpr int kLogStampMax = 45;
int FormatLogStamp(char* out, const LocalTime& t, uint32_t thread_id);

// Local time of the process clock, recomputed at most once per second per
// thread (localtime_r takes a process-wide lock).
LocalTime LogNow();

class TagWriteLog {
 public:
  static constexpr int kSlots = 40;     // lines a thread holds between flushes
  static constexpr int kMaxText = 127;  // message bytes kept per line

  // file_name: relative to the working directory ('\' is taken as '/').
  // size_limit: bytes, 0 for none. immediate: write each line when logged.
  // fixed_name: fixed-name mode instead of dated mode. max_files: dated
  // files kept, the one being written included; 0 for all.
  TagWriteLog(std::string_view file_name, int64_t size_limit, bool immediate, bool fixed_name, int max_files = 0);
  // Flushes, writes "System Closed." and closes the file. No other thread may
  // be inside Write or Flush any more.
  ~TagWriteLog();
  TagWriteLog(const TagWriteLog&) = delete;
  TagWriteLog& operator=(const TagWriteLog&) = delete;

  // Stamps and keeps one line for the calling thread (GBK text, cut to 127
  // bytes on a character boundary and at a zero byte). Returns 0.
  int Write(std::string_view text);
  // Writes the kept lines of every thread; returns how many, or -1 when no
  // file is open (the lines stay kept).
  int Flush();
  // (Re)opens the file as the mode says; returns whether a file is open.
  bool OpenLogFile();

  // Name of the file currently open (empty when none).
  std::string FileName() const;
  bool IsOpen() const;
  bool Immediate() const { return immediate_; }
  // Number of thread records held (threads that logged and whose record is
  // not yet freed).
  size_t ThreadCount() const;

 private:
  struct Slot {
    uint16_t len = 0;  // stamp + message bytes
    char bytes[kLogStampMax + kMaxText];
  };
  // One thread's ring of slots. The owner fills slots[tail % kSlots] and then
  // publishes tail; whoever holds mu_ writes slots from head to tail and then
  // publishes head. Counters run freely; tail - head is the number kept.
  struct ThreadLogRec {
    std::atomic<bool> owned{true};  // cleared when the owning thread leaves
    std::atomic<uint32_t> head{0};
    std::atomic<uint32_t> tail{0};
    Slot slots[kSlots];
  };

  ThreadLogRec* OwnRec();
  // With mu_ held: frees the records of ended threads that hold no line (or
  // all of them when no file is open: their lines cannot be written).
  void SweepLocked();
  // With mu_ held: appends the kept lines of rec to out_; returns the count.
  int CollectLocked(ThreadLogRec& rec);
  // With mu_ held: writes out_ (lost when there is no file) and empties it.
  // Log lines that could not be written are counted as dropped (the raw
  // start and close texts are not log lines).
  void PutOutLocked(bool logLines = true);
  // With mu_ held: PutOutLocked, then applies the size limit.
  void WriteOutLocked();
  bool OpenLocked();
  void CloseLocked();
  void WriteRawLocked(std::string_view bytes);  // no stamp, '\n' -> CR LF
  std::string MakeStem() const;                 // base name, plus the time in dated mode
  void PruneLocked();                           // deletes the oldest dated files beyond max_files_

  const uint64_t id_;  // distinguishes log objects in the per-thread cache
  const int64_t size_limit_;
  const bool immediate_;
  const bool fixed_name_;
  const int max_files_;
  std::string base_;
  std::string ext_;

  mutable std::mutex mu_;  // guards everything below and every file write
  // Shared with the owning thread's cache, so that a thread that ends after
  // its record was freed here (or the other way round) never touches freed
  // memory.
  std::map<uint32_t, std::shared_ptr<ThreadLogRec>> recs_;
  int fd_ = -1;
  int64_t pos_ = 0;  // write position in the file
  std::string name_;
  std::string out_;  // bytes of one flush, reused
};

}  // namespace hv
