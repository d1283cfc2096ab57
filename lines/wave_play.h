// The sound-card player: plays a voice file or a memory image on the sound
// device from a thread of its own while the caller polls IsFinished.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/wake_event.h"
#include "lines/sound_device.h"
#include "lines/voc_mem.h"

namespace hv {

struct PlayOptions {
  int volume = 100;                   // 0..100; larger counts as 100
  int device = kDefaultSoundDevice;   // kDefaultSoundDevice or a device number
  int64_t start_position = 0;         // bytes into the voice data
  bool loop = false;                  // start again at the end of the data
};

class TagWavePlay {
 public:
  // Bytes read from the file at a time.
  static constexpr size_t kDefaultDeviceBlock = 81920;
  static constexpr size_t kNamedDeviceBlock = 2048;

  // device: where to play; nullptr means the process-wide sound device as it
  // is at each Open.
  explicit TagWavePlay(SoundDevice* device = nullptr);
  ~TagWavePlay();
  TagWavePlay(const TagWavePlay&) = delete;
  TagWavePlay& operator=(const TagWavePlay&) = delete;

  // Stops any current play and starts playing a file: a ".VOX" file through
  // its decoded companion (the name with ".wav" appended, made when missing or
  // older than the VOX file), a WAV file from its "data" chunk, anything else
  // as raw A-law. Returns 0, -1 when the file cannot be opened, -2 when it is
  // shorter than 100 bytes or no play thread can be started, -3 when the
  // device refuses the format (run log "waveOutOpen Err. [%d], id=%d").
  int Open(std::string_view path, const PlayOptions& options = {});
  // The same for another file on this player.
  int Reopen(std::string_view path, const PlayOptions& options = {}) { return Open(path, options); }
  // Plays a voice-memory image; `name` is the prompt's name (a ".VOX" name is
  // decoded as ADPCM on the fly). The image stays alive until the play ends.
  int OpenMemory(std::shared_ptr<const MemStruct> image, std::string_view name,
                 const PlayOptions& options = {});

  // Notified whenever a play ends (its owner waits there); null: none.
  void SetFinishEvent(WakeEvent* event) { finish_event_.store(event); }
  void SetLoop(bool loop) { loop_.store(loop); }
  void SetVolume(int volume);
  // True when no play was started, or the play has ended (all data played, or
  // stopped, or a device error).
  bool IsFinished() const { return finished_.load(); }
  // Bytes of voice data handed to the device in the current pass.
  int64_t Position() const { return position_.load(); }
  // Stops the play and waits for its thread; drops what the device still holds.
  void Stop();

 private:
  class Source;
  int Start(std::unique_ptr<Source> source, const PlayOptions& options);
  void Run(std::unique_ptr<Source> source, std::unique_ptr<SoundOutput> out, PlayOptions options);
  void Finished();

  SoundDevice* device_;
  std::atomic<WakeEvent*> finish_event_{nullptr};
  std::mutex out_mu_;
  SoundOutput* out_ = nullptr;  // the playing stream (owned by the play thread), for Stop's interrupt
  std::mutex stop_mu_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{true};
  std::atomic<bool> loop_{false};
  std::atomic<int> volume_word_{0xFFFF};
  std::atomic<int64_t> position_{0};
};

}  // namespace hv
