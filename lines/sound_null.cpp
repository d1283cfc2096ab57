// The null device: plays into nothing and records silence, both at the real
// rate, so that lines behave as on a card (a 3-second prompt takes 3 seconds).
// A write of any length sleeps once, to the moment its last sample would
// have been played (nothing is held ahead, so a drain does not sleep again);
// a stop interrupts the sleep.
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

 private:
  RatePacer pacer_{0};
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
  std::unique_ptr<SoundOutput> OpenOutput(int, int*) override {
    return std::make_unique<NullOutput>();
  }
  std::unique_ptr<SoundInput> OpenInput(int, int*) override {
    return std::make_unique<NullInput>();
  }
};

}  // namespace

std::unique_ptr<SoundDevice> MakeNullSoundDevice() { return std::make_unique<NullDevice>(); }

}  // namespace hv
