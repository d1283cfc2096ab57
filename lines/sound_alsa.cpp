// ALSA back-end of the sound device. Each stream is its own PCM opened
// non-blocking, so no call waits longer than its own time-out and several
// lines can play at once (through the card's "default" mixing PCM).
#include <alsa/asoundlib.h>

#include <cerrno>
#include <mutex>

#include "lines/sound_device.h"

namespace hv {
namespace {

// Discards the ALSA library's own error messages; the calls' return codes still report failures.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void InstallQuietHandler() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaErrors); });
}

// Negative errno, never kSoundInputEnded.
int DeviceError(long err) {
  // A non-negative code is turned into -EIO, for example 0 becomes -EIO.
  const int e = int(err < 0 ? err : -EIO);
  // kSoundInputEnded is -1, which equals -EPERM on Linux; mapping it to -EIO keeps a device
  // failure from reading as the end of input.
  return e == kSoundInputEnded ? -EIO : e;
}

snd_pcm_t* OpenPcm(const std::string& name, snd_pcm_stream_t dir, int* error) {
  InstallQuietHandler();
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, name.c_str(), dir, SND_PCM_NONBLOCK);
  if (err >= 0) {
    // Requests mono S16 at kSoundRate with software resampling allowed and 100000 µs latency (0.1
    // s); on failure the opened PCM is closed so nothing leaks.
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSoundRate, 1, 100000);
    if (err < 0) {
      snd_pcm_close(pcm);
      pcm = nullptr;
    }
  }
  // *error is touched only on failure.
  if (err < 0 && error) *error = DeviceError(err);
  return err < 0 ? nullptr : pcm;
}

class AlsaOutput final : public SoundOutput {
 public:
  explicit AlsaOutput(snd_pcm_t* pcm) : pcm_(pcm) {}
  ~AlsaOutput() override { snd_pcm_close(pcm_); }
  AlsaOutput(const AlsaOutput&) = delete;
  AlsaOutput& operator=(const AlsaOutput&) = delete;

  int Write(std::span<const int16_t> samples) override {
    const int16_t* p = samples.data();
    snd_pcm_uframes_t left = samples.size();
    while (left > 0) {
      snd_pcm_sframes_t r = snd_pcm_writei(pcm_, p, left);
      if (r == -EAGAIN) {
        // Waits up to one second for room; a zero return from snd_pcm_wait is a time-out, anything
        // else retries the write.
        if (snd_pcm_wait(pcm_, 1000) == 0) return -ETIMEDOUT;
        continue;
      }
      if (r < 0) {
        // Recovers from an underrun or suspend without printing, then retries the frames still
        // left.
        int rec = snd_pcm_recover(pcm_, int(r), 1);
        if (rec < 0) return DeviceError(rec);
        continue;
      }
      // r counts frames, and one frame is one sample because the stream is mono.
      p += r;
      left -= snd_pcm_uframes_t(r);
    }
    return 0;
  }
  void Drain() override {
    // snd_pcm_drain only waits in blocking mode, so blocking is switched on for the drain alone,
    // and prepare afterwards readies the stream for the next Write.
    snd_pcm_nonblock(pcm_, 0);
    snd_pcm_drain(pcm_);
    snd_pcm_nonblock(pcm_, 1);
    snd_pcm_prepare(pcm_);
  }
  void Reset() override {
    // Drop discards the queued samples and leaves the PCM stopped; prepare lets the next Write
    // start it again.
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

 private:
  snd_pcm_t* pcm_;
};

class AlsaInput final : public SoundInput {
 public:
  explicit AlsaInput(snd_pcm_t* pcm) : pcm_(pcm) {}
  ~AlsaInput() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
  AlsaInput(const AlsaInput&) = delete;
  AlsaInput& operator=(const AlsaInput&) = delete;

  int Read(std::span<int16_t> out) override {
    // Capture is started explicitly on the first Read rather than at open.
    if (!started_) {
      started_ = true;
      snd_pcm_start(pcm_);
    }
    snd_pcm_sframes_t r = snd_pcm_readi(pcm_, out.data(), out.size());
    if (r == -EAGAIN) {
      // A single wait of up to 250 ms and one retry keep a Read within about a quarter second;
      // still nothing gives 0.
      snd_pcm_wait(pcm_, 250);
      r = snd_pcm_readi(pcm_, out.data(), out.size());
      if (r == -EAGAIN) return 0;
    }
    if (r < 0) {
      int rec = snd_pcm_recover(pcm_, int(r), 1);
      if (rec < 0) return DeviceError(rec);
      // After an overrun is recovered, capture is restarted and 0 asks the caller to read again.
      snd_pcm_start(pcm_);
      return 0;
    }
    return int(r);
  }

 private:
  snd_pcm_t* pcm_;
  bool started_ = false;
};

class AlsaDevice final : public SoundDevice {
 public:
  explicit AlsaDevice(std::string pcm_name) : pcm_name_(std::move(pcm_name)) {}
  std::string Name() const override { return "alsa:" + pcm_name_; }
  std::unique_ptr<SoundOutput> OpenOutput(int device, int* error) override {
    snd_pcm_t* pcm = OpenPcm(PcmName(device), SND_PCM_STREAM_PLAYBACK, error);
    return pcm ? std::make_unique<AlsaOutput>(pcm) : nullptr;
  }
  std::unique_ptr<SoundInput> OpenInput(int device, int* error) override {
    snd_pcm_t* pcm = OpenPcm(PcmName(device), SND_PCM_STREAM_CAPTURE, error);
    return pcm ? std::make_unique<AlsaInput>(pcm) : nullptr;
  }

 private:
  // A negative device uses the configured PCM name; device 2 opens "plughw:2".
  std::string PcmName(int device) const { return device < 0 ? pcm_name_ : "plughw:" + std::to_string(device); }
  std::string pcm_name_;
};

}  // namespace

bool HostHasSoundCard() {
  InstallQuietHandler();
  int card = -1;
  // snd_card_next turns -1 into the first card's index, or leaves -1 when there is none.
  return snd_card_next(&card) == 0 && card >= 0;
}

std::unique_ptr<SoundDevice> MakeAlsaSoundDevice(std::string pcm_name) {
  // An empty name falls back to ALSA's "default" PCM.
  if (pcm_name.empty()) pcm_name = "default";
  return std::make_unique<AlsaDevice>(std::move(pcm_name));
}

}  // namespace hv
