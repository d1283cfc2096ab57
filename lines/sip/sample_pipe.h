// A queue of 16-bit samples between a line's thread and the media thread:
// plays write into it at their own pace and the media thread takes 20 ms
// frames from it; received voice goes the other way for recordings. The
// writer blocks while the queue holds more than its limit, the reader while
// it is empty; the media thread never blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "base/wake_event.h"

namespace hv {

class SamplePipe {
 public:
  explicit SamplePipe(size_t capacity);
  SamplePipe(const SamplePipe&) = delete;
  SamplePipe& operator=(const SamplePipe&) = delete;

  // Writer: appends all samples, waiting while more than `limit` are queued.
  // False when interrupted (what was not yet queued is dropped).
  bool Write(std::span<const int16_t> samples, size_t limit);
  // Writer: waits until the media thread has taken everything (or an interrupt).
  void Drain();
  // Reader: up to out.size() samples; waits up to maxWaitMs for the first
  // one. 0 when none came in time or after an interrupt.
  size_t Read(std::span<int16_t> out, int64_t maxWaitMs);
  // Drops everything queued and forgets an interrupt.
  void Clear();
  // Any thread: blocked and later writes, drains and reads return at once
  // (until Clear).
  void Interrupt();
  // Any thread: the pipe's far side is gone for good; as Interrupt, but
  // Clear does not undo it.
  void Close();
  bool Closed() const;

  // Media thread: takes up to n samples (never waits).
  size_t Pop(int16_t* out, size_t n);
  // Media thread: appends; when full, the oldest samples make room.
  void Push(const int16_t* in, size_t n);
  size_t Size() const;

 private:
  size_t SizeLocked() const { return count_; }
  mutable std::mutex mu_;
  WakeEvent wake_;
  std::vector<int16_t> ring_;
  size_t head_ = 0;  // index of the oldest sample
  size_t count_ = 0;
  bool interrupted_ = false;
  bool closed_ = false;
};

}  // namespace hv
