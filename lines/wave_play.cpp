#include "lines/wave_play.h"

#include <algorithm>

#include "base/host_ui.h"
#include "base/runlog.h"
#include "base/text.h"
#include "lines/sample_codec.h"
#include "lines/voice_io.h"
#include "lines/voice_source.h"
#include "lines/vox.h"

namespace hv {
namespace {

constexpr uint64_t kMinimumFileSize = 100;

uint64_t BytesOfSamples(SampleCoding c, size_t samples) {
  switch (c) {
    case SampleCoding::kPcm16: return 2 * samples;
    case SampleCoding::kVox: return samples / 2;
    default: return samples;
  }
}

int VolumeWord(int volume) { return std::clamp(volume, 0, 100) * 0xFFFF / 100; }

// What a play covers of its voice data: bytes from `pos` to `length`, read
// in blocks of `block` bytes (of the device's size; a short prompt needs no
// more than itself).
struct PlaySpan {
  PlaySpan(const VoiceData& v, const PlayOptions& options) {
    align = v.coding == SampleCoding::kPcm16 ? 2 : 1;
    length = v.layout.data_length - v.layout.data_length % align;
    block = size_t(std::max<uint64_t>(
        align, std::min<uint64_t>(
                   options.device < 0 ? TagWavePlay::kDefaultDeviceBlock : TagWavePlay::kNamedDeviceBlock, length)));
    pos = uint64_t(std::max<int64_t>(options.start_position, 0));
    pos -= pos % align;
  }
  uint64_t align;
  uint64_t length;
  size_t block;
  uint64_t pos;
};

}  // namespace

class TagWavePlay::Source {
 public:
  std::unique_ptr<ByteSource> bytes;
  VoiceData voice;
};

struct TagWavePlay::Job {
  std::unique_ptr<Source> source;
  std::unique_ptr<SoundOutput> out;
  PlayOptions options;
};

TagWavePlay::TagWavePlay(SoundDevice* device) : device_(device) {}

TagWavePlay::~TagWavePlay() {
  Stop();
  {
    std::lock_guard lk(job_mu_);
    quit_ = true;
  }
  job_wake_.Notify();
  thread_.Join();
}

void TagWavePlay::SetVolume(int volume) { volume_word_.store(VolumeWord(volume)); }

int TagWavePlay::Open(std::string_view path, const PlayOptions& options) {
  Stop();
  std::string name(path);
  if (IsVoxName(name)) {
    // Played through its decoded companion; when that cannot be written the
    // VOX data is decoded while playing.
    const int made = EnsureVoxCompanion(name);
    if (made == -1) return -1;
    if (made == 0) name = VoxCompanionName(name);
  }
  auto source = std::make_unique<Source>();
  source->bytes = OpenFileSource(name);
  if (!source->bytes) return -1;
  if (source->bytes->Size() < kMinimumFileSize) return -2;
  auto voice = DescribeVoice(*source->bytes, IsVoxName(name));
  if (!voice) voice = VoiceData{};  // broken header: coding kNone, refused below
  source->voice = *voice;
  return Start(std::move(source), options);
}

int TagWavePlay::OpenMemory(std::shared_ptr<const MemStruct> image, std::string_view name, const PlayOptions& options) {
  Stop();
  if (!image) return -1;
  auto source = std::make_unique<Source>();
  source->bytes = OpenMemorySource(std::move(image));
  if (source->bytes->Size() < kMinimumFileSize) return -2;
  auto voice = DescribeVoice(*source->bytes, IsVoxName(name));
  if (!voice) voice = VoiceData{};
  source->voice = *voice;
  return Start(std::move(source), options);
}

int TagWavePlay::Start(std::unique_ptr<Source> source, const PlayOptions& options) {
  SoundDevice& device = device_ ? *device_ : TheSoundDevice();
  int error = -1;
  std::unique_ptr<SoundOutput> out;
  if (source->voice.coding != SampleCoding::kNone) out = device.OpenOutput(options.device, &error);
  if (!out) {
    WriteRunLog(StrFormat("waveOutOpen Err. [%d], id=%d", error, options.device));
    return -3;
  }
  std::lock_guard slk(stop_mu_);
  // All at once: one block (so that the file is read as a threaded play
  // would read it) that the device takes without blocking.
  const PlaySpan span(source->voice, options);
  const uint64_t rest = span.pos < span.length ? span.length - span.pos : 0;
  if (!options.loop && rest <= span.block && out->EndTick() >= 0 &&
      int64_t(SamplesInBytes(source->voice.coding, size_t(rest))) * 1000 / kSoundRate <= out->WriteAheadMs()) {
    {
      std::lock_guard lk(job_mu_);
      stopping_ = false;
      loop_ = false;
      volume_word_ = VolumeWord(options.volume);
      position_ = 0;
      finished_ = false;
      end_tick_ = kNoDeadline;
    }
    const bool played = Run(*source, *out, options, /*drain=*/false);
    {
      std::lock_guard lk(job_mu_);
      if (played) {
        end_tick_ = out->EndTick();
        tail_ = std::move(out);
      } else {
        finished_ = true;
      }
    }
    if (!played) AnnounceEnd();
    return 0;
  }
  {
    std::lock_guard lk(job_mu_);
    stopping_ = false;
    loop_ = options.loop;
    volume_word_ = VolumeWord(options.volume);
    position_ = 0;
    finished_ = false;
    end_tick_ = kNoDeadline;
    out_ = out.get();
    job_ = std::make_unique<Job>(Job{std::move(source), std::move(out), options});
    busy_ = true;
  }
  if (!thread_.Started() && !thread_.Start([this] { Worker(); })) {
    {
      std::lock_guard lk(job_mu_);
      job_.reset();
      out_ = nullptr;
      busy_ = false;
      finished_ = true;
    }
    AnnounceEnd();
    return -2;
  }
  job_wake_.Notify();
  return 0;
}

bool TagWavePlay::IsFinished() const { return finished_.load() || TickMs() >= end_tick_.load(); }

void TagWavePlay::AnnounceEnd() {
  if (WakeEvent* e = finish_event_.load()) e->Notify();
}

void TagWavePlay::Worker() {
  for (;;) {
    const WakeEvent::Ticket ticket = job_wake_.Take();
    std::unique_ptr<Job> job;
    {
      std::lock_guard lk(job_mu_);
      if (quit_) return;
      job = std::move(job_);
    }
    if (!job) {
      job_wake_.WaitUntil(ticket, kNoDeadline);
      continue;
    }
    Run(*job->source, *job->out, job->options, /*drain=*/true);
    {
      std::lock_guard lk(job_mu_);
      out_ = nullptr;
    }
    job.reset();  // closes the stream and the file
    {
      // Marked under the lock: a new play cannot start before this one is
      // marked finished.
      std::lock_guard lk(job_mu_);
      finished_ = true;
      busy_ = false;
    }
    idle_wake_.Notify();
    AnnounceEnd();
  }
}

void TagWavePlay::Stop() {
  std::lock_guard slk(stop_mu_);
  {
    std::unique_lock lk(job_mu_);
    if (tail_) {
      // Written at once: what the device still holds is dropped.
      std::unique_ptr<SoundOutput> tail = std::move(tail_);
      end_tick_ = kNoDeadline;
      finished_ = true;
      lk.unlock();
      tail->Reset();
      tail.reset();
      AnnounceEnd();
      return;
    }
    if (!busy_) return;
    stopping_ = true;
    if (job_) {
      // Not yet taken by the thread: it never starts.
      std::unique_ptr<Job> job = std::move(job_);
      out_ = nullptr;
      finished_ = true;
      busy_ = false;
      lk.unlock();
      job.reset();
      AnnounceEnd();
      return;
    }
    // A paced write or drain in progress ends now instead of at its deadline.
    if (out_) out_->Interrupt();
  }
  for (;;) {
    const WakeEvent::Ticket ticket = idle_wake_.Take();
    {
      std::lock_guard lk(job_mu_);
      if (!busy_) break;
    }
    idle_wake_.WaitUntil(ticket, kNoDeadline);
  }
  // The thread announces the end just after it marks itself idle; the stop
  // announces it too, so that the end is known when Stop returns.
  AnnounceEnd();
}

bool TagWavePlay::Run(Source& source, SoundOutput& out, const PlayOptions& options, bool drain) {
  const VoiceData& v = source.voice;
  PlaySpan span(v, options);
  const uint64_t align = span.align;
  uint64_t& length = span.length;
  const size_t block = span.block;
  const auto bytes = std::make_unique_for_overwrite<uint8_t[]>(block);
  const auto pcm = std::make_unique_for_overwrite<int16_t[]>(SamplesInBytes(v.coding, block));
  const size_t chunk = std::max<size_t>(out.WriteChunk(), 1);
  SampleDecoder decoder(v.coding);
  uint64_t& pos = span.pos;
  if (v.coding == SampleCoding::kVox) {
    // ADPCM state depends on everything before the start: decode and drop it.
    for (uint64_t skipped = 0; skipped < std::min(pos, length);) {
      const size_t n = size_t(std::min<uint64_t>(block, std::min(pos, length) - skipped));
      const size_t got = source.bytes->ReadAt(v.layout.data_offset + skipped, bytes.get(), n);
      if (got == 0) break;
      decoder.Decode(bytes.get(), got, pcm.get());
      skipped += got;
    }
  }
  bool failed = false;
  while (!stopping_ && !failed) {
    if (pos >= length) {
      if (loop_ && length > 0) {
        pos = 0;
        decoder.Reset();
        continue;
      }
      break;
    }
    const size_t want = size_t(std::min<uint64_t>(block, length - pos));
    const size_t got = source.bytes->ReadAt(v.layout.data_offset + pos, bytes.get(), want);
    if (got < align) {  // the file was cut short while playing
      length = pos;
      continue;
    }
    const size_t count = decoder.Decode(bytes.get(), got - got % align, pcm.get());
    const int vol = volume_word_.load();
    if (vol != 0xFFFF) {
      for (size_t i = 0; i < count; ++i) pcm[i] = int16_t(pcm[i] * vol / 0xFFFF);
    }
    for (size_t i = 0, n = 0; i < count && !stopping_; i += n) {
      n = std::min(chunk, count - i);
      const int err = out.Write({pcm.get() + i, n});
      if (err != 0) {
        TheHostUi().MessageBox(HV_GBK("出错了Play()"), StrFormat("waveOutWrite Err. [%d]", err));
        failed = true;
        break;
      }
      position_ = int64_t(pos + BytesOfSamples(v.coding, i + n));
    }
    pos += got - got % align;
  }
  if (stopping_ || failed) {
    out.Reset();
    return false;
  }
  if (drain) out.Drain();
  return true;
}

}  // namespace hv
