#include "base/wake_event.h"

namespace hv {

// The waiter counts itself before it reads the generation; Notify bumps the
// generation before it reads the count (both sequentially consistent). So
// either the waiter sees the new generation, or Notify sees the waiter and
// wakes the word, whose value the kernel compares with the ticket before it
// puts the waiter to sleep.
void WakeEvent::Notify() {
  gen_.fetch_add(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) != 0) WakeWord(gen_);
}

bool WakeEvent::WaitUntil(Ticket ticket, int64_t deadline_tick) {
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool notified = gen_.load(std::memory_order_seq_cst) != ticket;
  if (!notified && deadline_tick == kNoDeadline) {
    // No time involved: not even a test's clock has a say.
    BlockOnWord(gen_, ticket);
    notified = gen_.load(std::memory_order_seq_cst) != ticket;
  } else if (!notified && TickMs() < deadline_tick) {
    TheClock().WaitWord(gen_, ticket, deadline_tick);
    notified = gen_.load(std::memory_order_seq_cst) != ticket;
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return notified;
}

}  // namespace hv
