// Files of scripts: the numbered file handles of one line's script
// (FileOpen ... FileClose) and the process-wide shared append files that
// every line may write log-style records to (TextFileAppend).
//
// Script files belong to the line's thread: no locks. A handle number is
// never reused within a script instance; files a run leaves open are closed
// when the run ends. Shared append files are shared by all lines: the
// registry lock guards the map of paths, each record's lock the writes to
// its file; a record an append has found stays alive until that append is
// done with it, however a sweep or a TextFileClose goes meanwhile (records
// are counted by reference).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "script/telbasic.h"

namespace hv {

class TagVar;

// ---------------------------------------------------------------- shared append files

class TTxtAppend {
 public:
  // Seconds without a write after which a sweep closes a shared file.
  static constexpr int64_t kIdleSeconds = 601;

  TTxtAppend() = default;
  TTxtAppend(const TTxtAppend&) = delete;
  TTxtAppend& operator=(const TTxtAppend&) = delete;

  // Appends text to the file of path (opened for appending at its first use,
  // created when missing): stamp mode 2 puts the local time before it, 3
  // and more the time and " [line]"; every mode but 0 ends the record with a
  // line feed. 0, or -1 when the file is not open or the write failed. Then
  // sweeps.
  int Append(std::string_view path, int lineNo, std::string_view text, int stampMode);
  // 0, or -1 when no shared file has that path.
  int Close(std::string_view path);
  // Closes (forgets) every file idle for kIdleSeconds or more.
  void Sweep();
  // Number of paths held (tests).
  size_t Count();

 private:
  struct Rec {
    ~Rec();
    std::mutex mu;  // serialises the writes to the file
    int fd = -1;
    std::atomic<int64_t> lastWrite{0};  // seconds on the monotonic clock
  };

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Rec>, std::less<>> files_;
};

// The process-wide registry.
TTxtAppend& TheTxtAppend();

// The record prefix of a stamp mode at a moment (empty for modes 0 and 1).
std::string AppendStamp(int stampMode, int lineNo);

// ---------------------------------------------------------------- script files

// One open script file: a read/write stream opened with a mode text of the
// letters r (read), w (write, truncating), a (append), + (read and write,
// only without a) and b (no text translation: nothing on this host).
class TTextFileRead {
 public:
  // The stream, or null when the file did not open (errno tells why) or the
  // mode names no way of opening it.
  static std::unique_ptr<TTextFileRead> Open(std::string_view path, std::string_view mode);
  ~TTextFileRead();
  TTextFileRead(const TTextFileRead&) = delete;
  TTextFileRead& operator=(const TTextFileRead&) = delete;

  // Up to count bytes (count <= 0: everything to the end) into out; the
  // number read. Memory grows with what is read, never with the count asked.
  int64_t Read(int64_t count, std::string& out);
  // One line of at most 8191 bytes, cut at its first CR, LF or zero byte;
  // false at the end of the file or on failure.
  bool ReadLine(std::string& out);
  // Writes the bytes and flushes; false on failure (errno tells why).
  bool Write(std::string_view bytes);
  // The read and write position := offset from the start. A stream read to
  // its end is cleared first; a negative offset, or a stream whose last
  // operation failed, is not moved.
  void Seek(int64_t offset);

 private:
  enum class LastOp : uint8_t { kNone, kRead, kWrite };
  explicit TTextFileRead(std::FILE* f) : f_(f) {}
  // A stream that is read after a write or written after a read needs a
  // positioning between the two.
  void Switch(LastOp next);

  std::FILE* f_;
  LastOp last_ = LastOp::kNone;
};

// The script files of one script instance.
class TTextFileSet : public FamilyState {
 public:
  static constexpr size_t kMaxLine = 8192;  // FileReadLine's buffer, with its zero

  explicit TTextFileSet(TagTelBasic& instance) : lineNo_(instance.lineNo) {}
  // The new handle, or -1 (with a run-log line) when the file did not open.
  int Open(std::string_view path, std::string_view mode);
  void Close(int handle);
  void CloseAll();
  // The open file of a handle, or null.
  TTextFileRead* Find(int handle);
  size_t OpenCount() const { return files_.size(); }
  // The end of a run: files left open are closed (a run-log line counts
  // them), and the shared append files are swept.
  void RunEnded() override;

 private:
  int lineNo_;
  std::map<int, std::unique_ptr<TTextFileRead>> files_;
  int next_ = 0;
};

}  // namespace hv
