// The null device: plays into nothing and records silence, both at the real
// rate, so that lines behave as on a card (a 3-second prompt takes 3 seconds).
// It holds up to kAheadMs of voice ahead of real time, so a prompt is
// written at once and its writer learns when it ends (EndTick) instead of
// sleeping; a longer or looping play sleeps while it is that far ahead, to
// the deadline of what it wrote, and a stop interrupts the sleep.
#include <algorithm>

#include "lines/sound_device.h"
#include "lines/sound_pacer.h"

namespace hv {
namespace {

class NullOutput final : public SoundOutput {
 public:
  int Write(std::span<const int16_t> samples) override {
    pacer_.Played(samples.size());
    return 0;
  }
  void Drain() override { pacer_.Drain(); }
  void Reset() override { pacer_.Reset(); }
  size_t WriteChunk() const override { return kAnyWriteLength; }
  void Interrupt() override { pacer_.Interrupt(); }
  int64_t EndTick() const override { return pacer_.EndTick(); }
  int64_t WriteAheadMs() const override { return kAheadMs; }

 private:
  // More than the longest block a player writes at once (20.5 s of VOX).
  static constexpr int64_t kAheadMs = 30'000;
  RatePacer pacer_{kAheadMs};
};

class NullInput final : public SoundInput {
 public:
  int Read(std::span<int16_t> out) override {
    const size_t n = std::min<size_t>(out.size(), kSoundRate / 4);
    std::fill_n(out.begin(), n, int16_t(0));
    return int(pacer_.Captured(n));
  }
  size_t ReadChunk() const override { return kSoundRate / 4; }
  void Interrupt() override { pacer_.Interrupt(); }

 private:
  RatePacer pacer_;
};

class NullDevice final : public SoundDevice {
 public:
  std::string Name() const override { return "null"; }
  std::unique_ptr<SoundOutput> OpenOutput(int, int*) override { return std::make_unique<NullOutput>(); }
  std::unique_ptr<SoundInput> OpenInput(int, int*) override { return std::make_unique<NullInput>(); }
};

}  // namespace

std::unique_ptr<SoundDevice> MakeNullSoundDevice() { return std::make_unique<NullDevice>(); }

}  // namespace hv
