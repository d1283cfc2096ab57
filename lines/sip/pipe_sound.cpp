/*
 * PipeSoundDevice hands out two kinds of ends. Each output writes into the one pipe the output
 * hook supplies. Each input owns a fresh tap pipe, registered through addTap when it opens and
 * removed through removeTap when it is destroyed. Writes are bounded by the 200 ms lead. Reads
 * wait at most 250 ms at a time, so a closed tap is noticed.
 */
#include "lines/sip/pipe_sound.h"

namespace hv {

namespace {

// The lead in samples. At 8000 samples a second this is 1600, and WriteChunk asks for half of it
// per write.
constexpr size_t kAheadSamples = size_t(PipeSoundDevice::kAheadMs) * kSoundRate / 1000;
constexpr int64_t kReadWaitMs = 250;
// Each tap can hold four seconds of samples.
constexpr size_t kTapCapacity = size_t(kSoundRate) * 4;

class PipeOutput final : public SoundOutput {
 public:
  // The shared pipe is cleared so a new output does not follow samples left by an earlier one.
  explicit PipeOutput(std::shared_ptr<SamplePipe> pipe) : pipe_(std::move(pipe)) { pipe_->Clear(); }
  // A call that has ended takes what is written and drops it.
  int Write(std::span<const int16_t> samples) override {
    pipe_->Write(samples, kAheadSamples);
    return 0;
  }
  void Drain() override { pipe_->Drain(); }
  void Reset() override { pipe_->Clear(); }
  size_t WriteChunk() const override { return kAheadSamples / 2; }
  void Interrupt() override { pipe_->Interrupt(); }
  int64_t WriteAheadMs() const override { return PipeSoundDevice::kAheadMs; }

 private:
  std::shared_ptr<SamplePipe> pipe_;
};

class PipeInput final : public SoundInput {
 public:
  PipeInput(std::shared_ptr<SamplePipe> tap, std::function<void(const SamplePipe*)> remove)
      : tap_(std::move(tap)), remove_(std::move(remove)) {}
  ~PipeInput() override {
    // Detaches the tap from whatever it was added to, so it is no longer fed after the input is
    // gone.
    if (remove_) remove_(tap_.get());
  }
  int Read(std::span<int16_t> out) override {
    const size_t n = tap_->Read(out, kReadWaitMs);
    // Zero samples ends the input only once the tap is closed; otherwise it just means the wait
    // timed out.
    if (n == 0 && tap_->Closed()) return kSoundInputEnded;
    return int(n);
  }
  size_t ReadChunk() const override { return 160; }
  void Interrupt() override { tap_->Interrupt(); }

 private:
  std::shared_ptr<SamplePipe> tap_;
  std::function<void(const SamplePipe*)> remove_;
};

}  // namespace

std::unique_ptr<SoundOutput> PipeSoundDevice::OpenOutput(int, int* error) {
  std::shared_ptr<SamplePipe> pipe = hooks_.output ? hooks_.output() : nullptr;
  if (!pipe) {
    if (error) *error = -1;
    return nullptr;
  }
  return std::make_unique<PipeOutput>(std::move(pipe));
}

std::unique_ptr<SoundInput> PipeSoundDevice::OpenInput(int, int* error) {
  auto tap = std::make_shared<SamplePipe>(kTapCapacity);
  // The tap is handed out only when the hook accepts it; on refusal it is dropped here and error
  // is set to -1.
  if (!hooks_.addTap || !hooks_.addTap(tap)) {
    if (error) *error = -1;
    return nullptr;
  }
  return std::make_unique<PipeInput>(std::move(tap), hooks_.removeTap);
}

}  // namespace hv
