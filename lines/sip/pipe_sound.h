// A sound device made of sample pipes, so that the players, recorders and
// speech of the system play into a call, a conference room or record from
// them at the real rate of the media thread: an output writes into one pipe
// (blocking while it is a few frames ahead), every input is a tap of its own
// that the media thread fills frame by frame.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lines/sip/sample_pipe.h"
#include "lines/sound_device.h"

namespace hv {

struct PipeSoundHooks {
  // The pipe an output writes into; null refuses outputs.
  std::function<std::shared_ptr<SamplePipe>()> output;
  // Attaches and detaches an input's tap; null refuses inputs.
  std::function<bool(std::shared_ptr<SamplePipe>)> addTap;
  std::function<void(const SamplePipe*)> removeTap;
};

class PipeSoundDevice final : public SoundDevice {
 public:
  // How far an output may be ahead of the media thread.
  static constexpr int64_t kAheadMs = 200;
  explicit PipeSoundDevice(PipeSoundHooks hooks) : hooks_(std::move(hooks)) {}
  std::string Name() const override { return "rtp"; }
  std::unique_ptr<SoundOutput> OpenOutput(int device, int* error) override;
  std::unique_ptr<SoundInput> OpenInput(int device, int* error) override;

 private:
  PipeSoundHooks hooks_;
};

}  // namespace hv
