// The sound-card player: plays a voice file or a memory image on the sound
// device from a thread of its own while the caller polls IsFinished (or
// waits on its finish event). The thread is made at the first play and
// serves every later play of the player, so a line that plays prompt after
// prompt does not make a thread per prompt. A play that fits in one block,
// on a device that takes it at once and tells when it will have played it
// (the null device), needs no thread: it is written when it starts and ends
// at EndTick(), with no notification.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/wake_event.h"
#include "lines/line_thread.h"
#include "lines/sound_device.h"
#include "lines/voc_mem.h"

namespace hv {

struct PlayOptions {
  int volume = 100;                  // 0..100; larger counts as 100
  int device = kDefaultSoundDevice;  // kDefaultSoundDevice or a device number
  int64_t start_position = 0;        // bytes into the voice data
  bool loop = false;                 // start again at the end of the data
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
  int OpenMemory(std::shared_ptr<const MemStruct> image, std::string_view name, const PlayOptions& options = {});

  // Notified whenever a play ends (its owner waits there); null: none.
  void SetFinishEvent(WakeEvent* event) { finish_event_.store(event); }
  void SetLoop(bool loop) { loop_.store(loop); }
  void SetVolume(int volume);
  // True when no play was started, or the play has ended (all data played, or
  // stopped, or a device error).
  bool IsFinished() const;
  // When the current play was written at once: the tick at which it ends.
  // kNoDeadline otherwise (its end is announced on the finish event).
  int64_t EndTick() const { return end_tick_.load(); }
  // Bytes of voice data handed to the device in the current pass.
  int64_t Position() const { return position_.load(); }
  // Stops the play and waits until its thread has left it; drops what the
  // device still holds.
  void Stop();

 private:
  class Source;
  struct Job;
  int Start(std::unique_ptr<Source> source, const PlayOptions& options);
  void Worker();
  // Plays source on out; with drain, waits until it has been played. False
  // after a device error or a stop.
  bool Run(Source& source, SoundOutput& out, const PlayOptions& options, bool drain);
  void AnnounceEnd();

  SoundDevice* device_;
  std::atomic<WakeEvent*> finish_event_{nullptr};
  std::mutex stop_mu_;  // one Stop at a time
  // The play thread's hand-over, under job_mu_: the play to start, whether
  // a play is in progress, the stream it writes to (for Stop's interrupt).
  // The thread waits on job_wake_, Stop on idle_wake_ (neither waits on
  // the process clock: no time is involved).
  std::mutex job_mu_;
  WakeEvent job_wake_;
  WakeEvent idle_wake_;
  std::unique_ptr<Job> job_;
  std::unique_ptr<SoundOutput> tail_;  // the stream of a play written at once
  bool busy_ = false;
  bool quit_ = false;
  SoundOutput* out_ = nullptr;
  LineThread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{true};
  std::atomic<int64_t> end_tick_{kNoDeadline};
  std::atomic<bool> loop_{false};
  std::atomic<int> volume_word_{0xFFFF};
  std::atomic<int64_t> position_{0};
};

}  // namespace hv
