// The file sound device (tests, and hosts without a card that want a record of
// what was played): everything played is mixed into one capture, written as a
// 16-bit PCM WAV file; recordings are fed from a voice file or from samples
// given directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lines/sound_device.h"

namespace hv {

struct FileSoundOptions {
  // WAV file that receives everything played; "" keeps the capture in memory.
  std::string capture_path;
  // Voice file (WAV, raw A-law, or ".VOX") that recordings read; "" = silence.
  std::string feed_path;
  // Real-rate pacing through the clock layer (as the null device).
  bool pace = true;
};

class FileSoundDevice final : public SoundDevice {
 public:
  explicit FileSoundDevice(FileSoundOptions options = {});
  ~FileSoundDevice() override;  // writes the capture file
  FileSoundDevice(const FileSoundDevice&) = delete;
  FileSoundDevice& operator=(const FileSoundDevice&) = delete;

  std::string Name() const override { return "file"; }
  // Each output stream starts writing at the current end of the capture, so
  // plays one after another are concatenated and plays at the same time mix.
  std::unique_ptr<SoundOutput> OpenOutput(int device, int* error) override;
  // Each input stream reads the feed from its start and ends (Read returns
  // kSoundInputEnded) at its end; without a feed it records silence for ever.
  // Error -1 when the feed file cannot be read.
  std::unique_ptr<SoundInput> OpenInput(int device, int* error) override;

  // Everything played so far (mixed).
  std::vector<int16_t> Captured() const;
  // What each output stream played, in the order the streams were opened.
  std::vector<std::vector<int16_t>> Takes() const;
  void ClearCapture();
  // Feeds recordings from these samples instead of the feed file.
  void SetFeed(std::vector<int16_t> samples);
  // Writes the capture file now (also done when a stream closes). False when
  // it cannot be written or no capture path is set.
  bool WriteCapture() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace hv
