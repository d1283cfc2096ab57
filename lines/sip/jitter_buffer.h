// The receive side's small jitter buffer: RTP payloads ordered by sequence
// number and handed out one per 20 ms tick once a few are buffered, so that
// packets arriving late or out of order still play in order. A lost packet
// becomes a gap (silence); a jump in the sequence (a new source, a long
// pause) starts the buffer again.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace hv {

class JitterBuffer {
 public:
  static constexpr int kSlots = 32;
  // depth: packets held before playout starts (and again after an under-run).
  explicit JitterBuffer(int depth = 2) : depth_(depth < 1 ? 1 : depth) {}
  // A received payload (at most 480 bytes are kept).
  void Put(uint16_t seq, std::span<const uint8_t> payload);
  // The next payload in order: true with it in out; false with out empty
  // for a gap or while buffering.
  bool Take(std::vector<uint8_t>& out);
  int Buffered() const { return buffered_; }
  uint64_t Late() const { return late_; }
  uint64_t Lost() const { return lost_; }

 private:
  struct Slot {
    bool used = false;
    uint16_t seq = 0;
    std::vector<uint8_t> data;
  };
  void Reset();
  std::array<Slot, kSlots> slots_{};
  int depth_;
  bool started_ = false;  // the first packet has set next_
  bool playing_ = false;  // playout runs (depth reached)
  uint16_t next_ = 0;     // sequence number handed out next
  int buffered_ = 0;
  uint64_t late_ = 0;
  uint64_t lost_ = 0;
};

}  // namespace hv
