// The sound device: where virtual lines and sound-card plays send their voice
// and where sound-card recordings come from. Voice is 16-bit linear samples,
// 8000 per second, mono. Three back-ends: ALSA (a real card), a null device
// (silence in real time; the default without a card) and a file device for
// tests (captures what is played, feeds what is recorded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace hv {

inline constexpr int kDefaultSoundDevice = -1;
inline constexpr int kSoundRate = 8000;
inline constexpr int kSoundInputEnded = -1;
inline constexpr size_t kAnyWriteLength = SIZE_MAX;

// One playback stream. Used by one thread at a time, except Interrupt.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Queues samples; blocks while the device holds more than its latency, so a
  // writer runs at the real rate. Returns 0 or a negative device error.
  virtual int Write(std::span<const int16_t> samples) = 0;
  // Waits until everything queued has been played.
  virtual void Drain() = 0;
  // Drops what is queued and not yet played.
  virtual void Reset() = 0;
  // Samples a writer should hand over per Write: a writer sees a stop between
  // two writes, so a device that cannot be interrupted wants short ones;
  // kAnyWriteLength: as many as the writer has.
  virtual size_t WriteChunk() const { return 400; }
  // From another thread: the stream is being stopped; a Write or Drain that
  // blocks returns soon, and so do later ones until Reset.
  virtual void Interrupt() {}
  // The tick by which everything written will have been played (now when
  // nothing is queued), for a device that can tell without blocking: a
  // writer may then leave the stream once that tick has come instead of
  // draining it. -1 when the device cannot tell.
  virtual int64_t EndTick() const { return -1; }
  // How far ahead of real time (ms) Write may queue without blocking.
  virtual int64_t WriteAheadMs() const { return 0; }
};

// One capture stream. Used by one thread at a time, except Interrupt.
class SoundInput {
 public:
  virtual ~SoundInput() = default;
  // Blocks until up to out.size() samples have been captured; a call returns
  // within about a quarter second. Returns the count (0: nothing captured yet,
  // call again), kSoundInputEnded when the input has ended (a fed file is
  // exhausted), or another negative device error.
  virtual int Read(std::span<int16_t> out) = 0;
  // Samples a reader should ask for per Read: a reader sees a stop between
  // two reads, so a device that cannot be interrupted wants short reads.
  virtual size_t ReadChunk() const { return 160; }
  // From another thread: the stream is being stopped; a Read that blocks
  // returns soon with what has been captured so far, and so do later ones.
  virtual void Interrupt() {}
};

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  virtual std::string Name() const = 0;
  // Streams on a device (kDefaultSoundDevice, or a device number). Several
  // streams may be open at once. Null, with *error set to a negative code,
  // when the device refuses.
  virtual std::unique_ptr<SoundOutput> OpenOutput(int device, int* error) = 0;
  virtual std::unique_ptr<SoundInput> OpenInput(int device, int* error) = 0;
};

// The process-wide sound device: one installed by a test, else the one chosen
// at start (SelectSoundDevice), else the automatic choice.
SoundDevice& TheSoundDevice();
// Chooses the process-wide device from a text (host start-up):
//   "" or "auto"          ALSA when the host has a sound card, else null
//   "alsa" / "alsa:PCM"   ALSA on the PCM name ("default" when none is given)
//   "null"                the null device
//   "file:CAPTURE[,FEED]" the file device
// False (and nothing changed) with *error set when the text is not understood.
bool SelectSoundDevice(std::string_view choice, std::string* error);
std::unique_ptr<SoundDevice> MakeSoundDevice(std::string_view choice, std::string* error);

// Installs a device for the whole process; nullptr restores the chosen one.
// The caller keeps ownership and keeps it alive while it is installed.
void InstallSoundDevice(SoundDevice* device);

class ScopedSoundDevice {
 public:
  explicit ScopedSoundDevice(SoundDevice& d) { InstallSoundDevice(&d); }
  ~ScopedSoundDevice() { InstallSoundDevice(nullptr); }
  ScopedSoundDevice(const ScopedSoundDevice&) = delete;
  ScopedSoundDevice& operator=(const ScopedSoundDevice&) = delete;
};

// Back-ends.
bool HostHasSoundCard();
std::unique_ptr<SoundDevice> MakeNullSoundDevice();
// pcm_name is used for the default device; device number n opens "plughw:n".
std::unique_ptr<SoundDevice> MakeAlsaSoundDevice(std::string pcm_name = "default");

}  // namespace hv
