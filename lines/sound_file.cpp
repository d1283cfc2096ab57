/*
 * Emulates a sound device in memory. Every output stream mixes its samples into one shared capture
 * and also keeps its own take. Every input stream reads a shared feed of samples, or silence when
 * there is none. The device and every stream it opens hold the same State through a shared
 * pointer, guarded by one mutex, so a stream may outlive the device. The capture is rewritten as a
 * WAV file when the device or any output stream is destroyed, or on WriteCapture. Real-rate pacing
 * through RatePacer is applied only when the options ask for it.
 */
#include "lines/sound_file.h"

#include <algorithm>
#include <mutex>

#include "lines/sample_codec.h"
#include "lines/sound_pacer.h"
#include "lines/voice_io.h"
#include "lines/voice_source.h"

namespace hv {

struct FileSoundDevice::State {
  FileSoundOptions options;
  mutable std::mutex mu;
  std::vector<int16_t> capture;
  std::vector<std::vector<int16_t>> takes;
  std::shared_ptr<const std::vector<int16_t>> feed;  // set by SetFeed

  // The caller must hold mu. The header and the encoded PCM are written together as one
  // replacement of the file. Returns false at once when no capture path is set.
  bool WriteCaptureLocked() const {
    if (options.capture_path.empty()) return false;
    const std::vector<uint8_t> data = EncodeSamples(SampleCoding::kPcm16, capture);
    const std::vector<uint8_t> header = MakeWaveHeader(WaveFormat::Pcm16(), uint32_t(data.size()), 16);
    const std::span<const uint8_t> parts[] = {header, data};
    return ReplaceFile(options.capture_path, parts);
  }
};

namespace {

class FileOutput final : public SoundOutput {
 public:
  explicit FileOutput(std::shared_ptr<FileSoundDevice::State> s) : state_(std::move(s)) {
    std::lock_guard lk(state_->mu);
    // A stream starts at the capture's current end. So a stream opened after another one finished
    // appends after it, while two streams open at once overwrite the same positions and mix.
    cursor_ = state_->capture.size();
    // The take index stays valid because takes never shrink: ClearCapture empties entries but
    // keeps them.
    take_ = state_->takes.size();
    state_->takes.emplace_back();
  }
  // The write result is ignored here; the file holds whatever was captured up to this point.
  ~FileOutput() override {
    std::lock_guard lk(state_->mu);
    state_->WriteCaptureLocked();
  }
  int Write(std::span<const int16_t> samples) override {
    {
      std::lock_guard lk(state_->mu);
      auto& cap = state_->capture;
      // ClearCapture may have shrunk the capture below this stream's position. Writing resumes at
      // the new end instead of indexing past it.
      if (cursor_ > cap.size()) cursor_ = cap.size();  // capture cleared meanwhile
      for (int16_t s : samples) {
        if (cursor_ < cap.size()) {
          // Overlapping samples add and saturate. For example, 30000 + 10000 = 40000, which is
          // clamped to 32767.
          cap[cursor_] = int16_t(std::clamp(int(cap[cursor_]) + s, -32768, 32767));
        } else {
          cap.push_back(s);
        }
        ++cursor_;
      }
      auto& take = state_->takes[take_];
      take.insert(take.end(), samples.begin(), samples.end());
    }
    // Pacing runs after the lock is released, so a sleeping stream does not block other streams or
    // Captured.
    if (state_->options.pace) pacer_.Played(samples.size());
    return 0;
  }
  void Drain() override {
    if (state_->options.pace) pacer_.Drain();
  }
  void Reset() override { pacer_.Reset(); }
  // Short writes (the default chunk): plays that overlap mix sample-close.
  void Interrupt() override { pacer_.Interrupt(); }

 private:
  std::shared_ptr<FileSoundDevice::State> state_;
  size_t cursor_ = 0;
  size_t take_ = 0;
  RatePacer pacer_;
};

class FileInput final : public SoundInput {
 public:
  FileInput(std::shared_ptr<const std::vector<int16_t>> feed, bool pace) : feed_(std::move(feed)), pace_(pace) {}
  int Read(std::span<int16_t> out) override {
    // Each read delivers at most a quarter second's worth of samples, however large the buffer.
    size_t n = std::min<size_t>(out.size(), kSoundRate / 4);
    if (feed_) {
      // pos_ advances only by what was returned, so it never passes the feed's size and the
      // subtraction cannot wrap.
      n = std::min(n, feed_->size() - pos_);
      if (n == 0) return kSoundInputEnded;
      std::copy_n(feed_->begin() + long(pos_), n, out.begin());
    } else {
      // With no feed the stream records silence and never ends.
      std::fill_n(out.begin(), n, int16_t(0));
    }
    // After an Interrupt the pacer may return fewer samples than were copied. pos_ advances only
    // by that count, so the rest is delivered again on the next read.
    if (pace_) n = pacer_.Captured(n);
    pos_ += n;
    return int(n);
  }
  void Interrupt() override { pacer_.Interrupt(); }

 private:
  std::shared_ptr<const std::vector<int16_t>> feed_;
  size_t pos_ = 0;
  bool pace_;
  RatePacer pacer_;
};

// Returns null when the file cannot be opened, its format is not recognised, or its coding is
// kNone. The ".VOX" check goes by the file name.
std::shared_ptr<const std::vector<int16_t>> LoadFeed(const std::string& path) {
  auto src = OpenFileSource(path);
  if (!src) return nullptr;
  auto voice = DescribeVoice(*src, IsVoxName(path));
  if (!voice || voice->coding == SampleCoding::kNone) return nullptr;
  std::vector<uint8_t> bytes(voice->layout.data_length);
  // Shrinks the buffer to the bytes actually read when the file holds less than its layout claims.
  bytes.resize(src->ReadAt(voice->layout.data_offset, bytes.data(), bytes.size()));
  return std::make_shared<const std::vector<int16_t>>(DecodeSamples(voice->coding, bytes));
}

}  // namespace

FileSoundDevice::FileSoundDevice(FileSoundOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

// Open output streams still hold State and rewrite the file again when they close.
FileSoundDevice::~FileSoundDevice() {
  std::lock_guard lk(state_->mu);
  state_->WriteCaptureLocked();
}

// The device number is ignored and no error is ever reported.
std::unique_ptr<SoundOutput> FileSoundDevice::OpenOutput(int, int*) { return std::make_unique<FileOutput>(state_); }

// Samples given to SetFeed take precedence over feed_path. The feed file is loaded again on every
// open. Error -1 is reported only when a path is set and loading it fails; with neither a feed nor
// a path, the input records silence.
std::unique_ptr<SoundInput> FileSoundDevice::OpenInput(int, int* error) {
  std::shared_ptr<const std::vector<int16_t>> feed;
  {
    std::lock_guard lk(state_->mu);
    feed = state_->feed;
  }
  if (!feed && !state_->options.feed_path.empty()) {
    feed = LoadFeed(state_->options.feed_path);
    if (!feed) {
      if (error) *error = -1;
      return nullptr;
    }
  }
  return std::make_unique<FileInput>(std::move(feed), state_->options.pace);
}

std::vector<int16_t> FileSoundDevice::Captured() const {
  std::lock_guard lk(state_->mu);
  return state_->capture;
}

std::vector<std::vector<int16_t>> FileSoundDevice::Takes() const {
  std::lock_guard lk(state_->mu);
  return state_->takes;
}

// Take entries are emptied rather than removed, so the indices held by open streams stay valid.
void FileSoundDevice::ClearCapture() {
  std::lock_guard lk(state_->mu);
  state_->capture.clear();
  for (auto& t : state_->takes) t.clear();
}

void FileSoundDevice::SetFeed(std::vector<int16_t> samples) {
  std::lock_guard lk(state_->mu);
  // Streams opened earlier keep the feed they were given; only streams opened later see these
  // samples.
  state_->feed = std::make_shared<const std::vector<int16_t>>(std::move(samples));
}

bool FileSoundDevice::WriteCapture() const {
  std::lock_guard lk(state_->mu);
  return state_->WriteCaptureLocked();
}

}  // namespace hv
