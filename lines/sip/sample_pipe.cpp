/*
 * A fixed ring of samples under one mutex, with a wake event that blocking writers, drainers and
 * readers wait on. Pop and Push, used by the media thread, never wait and notify the event after
 * changing the ring, which is what lets a blocked Write, Drain or Read go on. Interrupt and Close
 * set a flag that each blocking call checks under the lock before it touches the ring.
 */
#include "lines/sip/sample_pipe.h"

#include <algorithm>

namespace hv {

// A capacity of 0 becomes 1 so the modulo arithmetic never divides by zero.
SamplePipe::SamplePipe(size_t capacity) : ring_(std::max<size_t>(capacity, 1)) {}

bool SamplePipe::Write(std::span<const int16_t> samples, size_t limit) {
  size_t done = 0;
  while (done < samples.size()) {
    const WakeEvent::Ticket ticket = wake_.Take();
    {
      std::lock_guard lk(mu_);
      if (interrupted_) return false;
      // Writes fill only up to the smaller of the capacity and the limit (a limit of 0 acts as 1):
      // with capacity 800, limit 320 and 300 queued, there is room for 20, and the rest waits for
      // a Pop.
      const size_t room = std::min(ring_.size(), std::max(limit, size_t(1))) > count_
                              ? std::min(ring_.size(), std::max(limit, size_t(1))) - count_
                              : 0;
      const size_t n = std::min(room, samples.size() - done);
      for (size_t i = 0; i < n; ++i) ring_[(head_ + count_ + i) % ring_.size()] = samples[done + i];
      count_ += n;
      done += n;
      if (done == samples.size()) return true;
    }
    wake_.WaitUntil(ticket, kNoDeadline);
  }
  return true;
}

void SamplePipe::Drain() {
  for (;;) {
    const WakeEvent::Ticket ticket = wake_.Take();
    {
      std::lock_guard lk(mu_);
      if (interrupted_ || count_ == 0) return;
    }
    wake_.WaitUntil(ticket, kNoDeadline);
  }
}

size_t SamplePipe::Read(std::span<int16_t> out, int64_t maxWaitMs) {
  const int64_t deadline = DeadlineAfter(maxWaitMs);
  for (;;) {
    const WakeEvent::Ticket ticket = wake_.Take();
    {
      std::lock_guard lk(mu_);
      if (interrupted_) return 0;
      if (count_ > 0) {
        const size_t n = std::min(out.size(), count_);
        for (size_t i = 0; i < n; ++i) out[i] = ring_[(head_ + i) % ring_.size()];
        head_ = (head_ + n) % ring_.size();
        count_ -= n;
        return n;
      }
    }
    if (TickMs() >= deadline) return 0;
    wake_.WaitUntil(ticket, deadline);
  }
}

void SamplePipe::Clear() {
  {
    std::lock_guard lk(mu_);
    head_ = 0;
    count_ = 0;
    // An interrupt is forgotten only when the pipe is not closed.
    interrupted_ = closed_;
  }
  wake_.Notify();
}

void SamplePipe::Close() {
  {
    std::lock_guard lk(mu_);
    interrupted_ = true;
    closed_ = true;
  }
  wake_.Notify();
}

bool SamplePipe::Closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

void SamplePipe::Interrupt() {
  {
    std::lock_guard lk(mu_);
    interrupted_ = true;
  }
  wake_.Notify();
}

size_t SamplePipe::Pop(int16_t* out, size_t n) {
  size_t got = 0;
  {
    std::lock_guard lk(mu_);
    got = std::min(n, count_);
    for (size_t i = 0; i < got; ++i) out[i] = ring_[(head_ + i) % ring_.size()];
    head_ = (head_ + got) % ring_.size();
    count_ -= got;
  }
  if (got > 0) wake_.Notify();
  return got;
}

void SamplePipe::Push(const int16_t* in, size_t n) {
  {
    std::lock_guard lk(mu_);
    for (size_t i = 0; i < n; ++i) {
      // When the ring is full, the oldest sample is dropped by moving head_ forward, so Push
      // always keeps the newest samples and never waits.
      if (count_ == ring_.size()) {
        head_ = (head_ + 1) % ring_.size();
        --count_;
      }
      ring_[(head_ + count_) % ring_.size()] = in[i];
      ++count_;
    }
  }
  wake_.Notify();
}

size_t SamplePipe::Size() const {
  std::lock_guard lk(mu_);
  return count_;
}

}  // namespace hv
