// Waking a blocked thread at once instead of letting it poll: a WakeEvent is
// what one thread blocks on (with a deadline on the process clock) and what
// others notify when something it may wait for has changed. A waiter takes a
// ticket, checks its conditions, then waits with the ticket: a Notify after
// the ticket was taken is never lost. It is one futex word (and a count of
// waiters): a wait is one system call, and Notify costs two atomic
// operations when nobody waits.
//
// SignalledAtomic is an atomic value whose every store notifies an event, so
// that flags written by other threads (abort, call state) wake the waiter.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"

namespace hv {

class WakeEvent {
 public:
  using Ticket = uint32_t;

  WakeEvent() = default;
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // Wakes every waiter; a waiter whose ticket is older returns at once.
  void Notify();
  Ticket Take() const { return gen_.load(std::memory_order_seq_cst); }
  // Blocks until a Notify after `ticket`, or until the process clock reaches
  // deadline_tick. With kNoDeadline only a Notify ends the wait, whatever
  // clock is installed (a manual clock does not move for it). May return
  // early; the caller re-checks what it waits for. True when notified.
  bool WaitUntil(Ticket ticket, int64_t deadline_tick);

 private:
  std::atomic<uint32_t> gen_{0};
  std::atomic<uint32_t> waiters_{0};
};

// Deadline of a wait of ms milliseconds from now (ms < 0: none).
inline int64_t DeadlineAfter(int64_t ms) { return ms < 0 ? kNoDeadline : TickMs() + ms; }

// An atomic value that notifies `event` on every store. The interface is the
// part of std::atomic the system uses.
template <class T>
class SignalledAtomic {
 public:
  SignalledAtomic(WakeEvent* event, T initial) : value_(initial), event_(event) {}
  SignalledAtomic(const SignalledAtomic&) = delete;
  SignalledAtomic& operator=(const SignalledAtomic&) = delete;

  T load(std::memory_order order = std::memory_order_seq_cst) const { return value_.load(order); }
  operator T() const { return load(); }
  void store(T v, std::memory_order order = std::memory_order_seq_cst) {
    value_.store(v, order);
    event_->Notify();
  }
  SignalledAtomic& operator=(T v) {
    store(v);
    return *this;
  }
  T exchange(T v, std::memory_order order = std::memory_order_seq_cst) {
    const T old = value_.exchange(v, order);
    event_->Notify();
    return old;
  }
  bool compare_exchange_strong(T& expected, T desired, std::memory_order order = std::memory_order_seq_cst) {
    const bool swapped = value_.compare_exchange_strong(expected, desired, order);
    if (swapped) event_->Notify();
    return swapped;
  }
  // The event every store notifies.
  WakeEvent& Event() const { return *event_; }

 private:
  std::atomic<T> value_;
  WakeEvent* const event_;
};

}  // namespace hv
