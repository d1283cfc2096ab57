/*
 * Put stores each payload in slot seq % kSlots, and Take hands out next_ and advances it. A
 * missing packet therefore becomes a counted loss instead of holding back the packets that follow.
 * Both Put and Take change buffered_, which starts and stops playout.
 */
#include "lines/sip/jitter_buffer.h"

#include <algorithm>

namespace hv {

namespace {
constexpr size_t kMaxPayload = 480;
}

void JitterBuffer::Reset() {
  for (Slot& s : slots_) s.used = false;
  started_ = false;
  playing_ = false;
  buffered_ = 0;
}

void JitterBuffer::Put(uint16_t seq, std::span<const uint8_t> payload) {
  if (!started_) {
    started_ = true;
    next_ = seq;
  }
  // The distance is taken modulo 2^16 and read as signed, so seq 2 after next_ 65534 is 4 ahead,
  // not far behind.
  const int16_t ahead = int16_t(uint16_t(seq - next_));
  if (ahead < 0) {
    // Already played (or skipped): a packet far behind means the source
    // started again.
    if (ahead < -kSlots) {
      Reset();
      started_ = true;
      next_ = seq;
    } else {
      ++late_;
      return;
    }
  } else if (ahead >= kSlots) {
    Reset();
    started_ = true;
    next_ = seq;
  }
  Slot& s = slots_[seq % kSlots];
  if (s.used && s.seq == seq) return;  // a duplicate
  if (!s.used) ++buffered_;
  s.used = true;
  s.seq = seq;
  s.data.assign(payload.begin(), payload.begin() + std::min(payload.size(), kMaxPayload));
  // Playout starts once depth packets are held. After an under-run it waits until depth is reached
  // again.
  if (buffered_ >= depth_) playing_ = true;
}

bool JitterBuffer::Take(std::vector<uint8_t>& out) {
  out.clear();
  if (!playing_) return false;
  if (buffered_ == 0) {
    // Under-run: wait for the buffer to fill again.
    playing_ = false;
    return false;
  }
  Slot& s = slots_[next_ % kSlots];
  const uint16_t seq = next_;
  ++next_;
  // Both used and seq are checked before the payload is taken. On a gap, next_ has already moved
  // on, so the loss is counted once.
  if (s.used && s.seq == seq) {
    s.used = false;
    --buffered_;
    out.swap(s.data);
    return true;
  }
  ++lost_;
  return false;
}

}  // namespace hv
