// TagDlgGcCall: playing and recording on the trunk's voice channel.
//
// The board plays A-law (and VOX for ".VOX" names). A WAV prompt is played
// from its data chunk, wherever its header ends; one in another coding
// (16-bit PCM, mu-law) is converted to A-law first, so that the caller hears
// it and not its bytes. A recording is raw A-law from the board: a ".WAV"
// recording gets its WAV header when it is closed, however it ended.
#include <algorithm>
#include <cstring>
#include <optional>

#include "base/clock.h"
#include "lines/board/dlggc_call.h"
#include "lines/board/dlggc_drive.h"
#include "lines/sample_codec.h"
#include "lines/voc_mem.h"
#include "lines/voice_io.h"
#include "lines/voice_source.h"
#include "lines/vox.h"

namespace hv {

using namespace board;

namespace {

constexpr int64_t kPlayPollMs = 100;
constexpr int64_t kMemoryPlayPollMs = 70;
constexpr int64_t kRecordPollMs = 100;
constexpr int64_t kStopSettleMs = 60;    // a stopped channel lets go of its files
constexpr int64_t kRecordSettleMs = 50;  // after a recording
constexpr int kRecordSilenceMs = 8000;   // a recording ends after this much silence
constexpr int64_t kBothSettleMs = 800;   // after a two-party recording started

bool IsWavName(std::string_view path) { return EndsWithNoCase(path, ".WAV"); }

// The voice of `src` as A-law bytes from byte `position` of that A-law on.
// Nothing when the voice cannot be played (a broken WAV header, a coding the
// system does not know).
std::optional<std::string> ALawVoice(ByteSource& src, int64_t position) {
  const std::optional<VoiceData> v = DescribeVoice(src, false);
  if (!v || v->coding == SampleCoding::kNone) return std::nullopt;
  std::vector<uint8_t> bytes(size_t(v->layout.data_length));
  bytes.resize(src.ReadAt(v->layout.data_offset, bytes.data(), bytes.size()));
  std::string out;
  if (v->coding == SampleCoding::kALaw) {
    out.assign(bytes.begin(), bytes.end());
  } else {
    const std::vector<uint8_t> alaw = EncodeSamples(SampleCoding::kALaw, DecodeSamples(v->coding, bytes));
    out.assign(alaw.begin(), alaw.end());
  }
  out.erase(0, size_t(std::clamp<int64_t>(position, 0, int64_t(out.size()))));
  return out;
}

}  // namespace

// ---------------------------------------------------------------- playing

int TagDlgGcCall::StartPlay(const IoSource& src, int mode, bool breakOnKey, const char* what) {
  Terminations t;
  if (breakOnKey) t.maxDigits = 1;
  t.loopDrop = true;
  if (rt_.Play(voice_, src, mode, t) != 0) {
    LogError(what, rt_.ErrorText(voice_).c_str());
    return -2;
  }
  return 0;
}

int TagDlgGcCall::StartFilePlay(std::string_view path, int64_t position, bool breakOnKey) {
  if (voice_ >= 0) rt_.ClearTerminations(voice_);
  const std::string native = NativePath(path);
  const int fd = rt_.FileOpen(native, false);
  if (fd < 0) {
    LogError("dx_fileopen failed: %s.", std::string(path).c_str());
    return -1;
  }
  int r = 0;
  if (IsVoxName(path)) {
    playFd_ = fd;
    return StartPlay(IoSource::File(fd, position), kModeVox, breakOnKey, "dx_play() failed: %s");
  }
  auto src = OpenFileSource(native);
  const std::optional<VoiceData> v = src ? DescribeVoice(*src, false) : std::nullopt;
  if (!v || v->coding == SampleCoding::kNone) {
    LogError("dx_play() failed: %s", (std::string(path) + ": not a voice file the board plays").c_str());
    rt_.FileClose(fd);
    return -2;
  }
  if (v->coding == SampleCoding::kALaw && v->layout.data_offset + v->layout.data_length == src->Size()) {
    // A-law to the end of the file: the board reads the file itself.
    playFd_ = fd;
    return StartPlay(IoSource::File(fd, int64_t(v->layout.data_offset) + position), kModeALaw, breakOnKey,
                     "dx_play() failed: %s");
  }
  rt_.FileClose(fd);
  std::optional<std::string> alaw = ALawVoice(*src, position);
  if (!alaw) return -2;
  r = StartPlay(IoSource::Memory(std::make_shared<const std::string>(std::move(*alaw))), kModeALaw, breakOnKey,
                "dx_play() failed: %s");
  return r;
}

void TagDlgGcCall::WaitPlayEnd(bool breakOnKey, int64_t pollMs) {
  while (!abortFlag.load(std::memory_order_relaxed)) {
    const WakeEvent::Ticket ticket = wake.Take();
    if (!CheckLine()) {
      LineLog("Offline");
      return;
    }
    if (lastEvent_ == kLePlayDone) {
      LineLog("EndPlay");
      return;
    }
    if (lastEvent_ == kLeDigitsDone && breakOnKey) {
      LineLog("Key press");
      DigitPoll();
      return;
    }
    if (lastEvent_ != kLeNone) continue;
    Pause(ticket, pollMs);
  }
}

int TagDlgGcCall::PlayFile(std::string_view path, bool breakOnKey, bool toSpeaker) {
  if (toSpeaker) {
    if (IsWavName(path) && FileSize(NativePath(path)) >= 0) PcPlay(path, false, false, false);
    return -1;
  }
  if (breakOnKey && keysLen > 0) {
    LineLog("Key press, keys!=0");
    return 1;
  }
  if (loopPlaying) StopPlay();  // the channel plays one thing at a time
  if (voice_ < 0) return -2;
  if (const int r = StartFilePlay(path, 0, breakOnKey); r != 0) return r;
  WaitPlayEnd(breakOnKey, kPlayPollMs);
  StopPlay();
  return 0;
}

int TagDlgGcCall::PlayMemory(std::shared_ptr<const MemStruct> data, int, int length, int, bool breakOnKey) {
  if (breakOnKey && keysLen > 0) return 1;
  if (!data || data->size() == 0 || length <= 0) return 2;
  if (loopPlaying) StopPlay();
  if (voice_ < 0) return -2;
  rt_.ClearTerminations(voice_);
  const size_t n = std::min(data->size(), size_t(length));
  const bool wav = n >= 4 && std::memcmp(data->bytes.data(), "RIFF", 4) == 0;
  std::optional<std::string> bytes;
  if (wav) {
    auto src = OpenMemorySource(data);
    bytes = ALawVoice(*src, 0);
    if (!bytes) {
      LogError("dx_play(mem) failed, %s", "not a voice image the board plays");
      return -2;
    }
  } else {
    bytes.emplace(reinterpret_cast<const char*>(data->bytes.data()), n);
  }
  if (const int r = StartPlay(IoSource::Memory(std::make_shared<const std::string>(std::move(*bytes))),
                              wav ? kModeALaw : kModeVox, breakOnKey, "dx_play(mem) failed, %s");
      r != 0) {
    return r;
  }
  WaitPlayEnd(breakOnKey, kMemoryPlayPollMs);
  StopPlay();
  return 0;
}

int TagDlgGcCall::StartLoopPlay(std::string_view path, bool toSpeaker) {
  if (toSpeaker) return PlayFile(path, false, true);
  if (loopPlaying) StopPlay();
  if (voice_ < 0) return -2;
  if (const int r = StartFilePlay(path, 0, false); r != 0) return r;
  loopPlaying = 1;
  loopFile.assign(path);
  loopStartTick = TickMs();
  loopPosition = 0;
  return 0;
}

int TagDlgGcCall::ReLoopPlay() {
  if (loopPlaying) return -1;
  if (loopFile.empty()) return -2;
  if (voice_ < 0 || StartFilePlay(loopFile, loopPosition, false) != 0) return -3;
  loopPlaying = 1;
  loopStartTick = TickMs();
  return 0;
}

void TagDlgGcCall::StopPlay() {
  StopVoice();
  CheckLine();
  CheckLine();
}

void TagDlgGcCall::StopVoice() {
  TagHvCall::StopPlay();  // the sound card
  if (loopPlaying) {
    loopPosition += 8 * (TickMs() - loopStartTick);
    loopPlaying = 0;
  }
  ringsCounted_ = 0;
  dialling_ = false;
  if (voice_ >= 0) rt_.Stop(voice_);
  if (playFd_ >= 0 || recFd_ >= 0) SleepMs(kStopSettleMs);
  if (playFd_ >= 0) {
    rt_.FileClose(playFd_);
    playFd_ = -1;
  }
  if (confRecording_ && conf.Active()) drive_->StopRecConf(conf.board, conf.id, index_);
  CloseRecording();
}

// ---------------------------------------------------------------- recording

int TagDlgGcCall::SetUpRecord(std::string_view path, int maxSeconds, bool breakOnKey) {
  CloseRecording();
  if (voice_ < 0) return -2;
  const int fd = rt_.FileOpen(NativePath(path), true);
  if (fd < 0) {
    LineLogError("Record() Create file failed: " + std::string(path));
    return -1;
  }
  Terminations t;
  if (breakOnKey) t.maxDigits = 1;
  t.silenceMs = kRecordSilenceMs;
  if (maxSeconds > 0) t.maxTimeMs = maxSeconds * 1000;
  t.loopDrop = true;
  rt_.Stop(voice_);
  if (rt_.Record(voice_, IoSource::File(fd), IsVoxName(path) ? kModeVox : kModeALaw, t) != 0) {
    LineLogError("dx_rec() Err.");
    rt_.FileClose(fd);
    return -2;
  }
  recFd_ = fd;
  recPath_.assign(path);
  LineLog(path);
  return 0;
}

int TagDlgGcCall::Record(std::string_view path, int maxSeconds, bool breakOnKey) {
  if (const int r = SetUpRecord(path, maxSeconds, breakOnKey); r != 0) return r;
  int result = 0;
  while (!abortFlag.load(std::memory_order_relaxed)) {
    const WakeEvent::Ticket ticket = wake.Take();
    if (!CheckLine()) {
      // The hang-up closed the recording as a valid file already.
      LineLog("OffLine");
      result = -1;
      break;
    }
    if (lastEvent_ == kLeRecordDone) {
      LineLog("EndRec");
      DigitPoll();
      break;
    }
    if (lastEvent_ == kLeDigitsDone && breakOnKey) {
      DigitPoll();
      LineLog("Key press");
      break;
    }
    if (lastEvent_ != kLeNone) continue;
    Pause(ticket, kRecordPollMs);
  }
  StopPlay();
  SleepMs(kRecordSettleMs);
  return result;
}

int TagDlgGcCall::StartRecord(std::string_view path, int maxSeconds) {
  if (!conf.Active() && directLink >= 0) return StartRecordForBoth(path, maxSeconds);
  confRecording_ = true;
  if (conf.Active()) drive_->StartRecConf(conf.board, conf.id, index_);
  return SetUpRecord(path, maxSeconds, false);
}

int TagDlgGcCall::StartRecordForBoth(std::string_view path, int maxSeconds) {
  if (directLink < 0) {
    LineLogError("StartRecordForBoth:link==-1, Err.");
    return -1;
  }
  int voiceSlot = -1, own = -1;
  if (voice_ < 0 || rt_.GetXmitSlot(voice_, kSideVoice, &voiceSlot) != 0 ||
      rt_.GetXmitSlot(LineDevice(), LineSide(), &own) != 0 || own < 0) {
    LineLogError("StartRecordForBoth:GetSlot()<0, Err.");
    return -2;
  }
  const int other = drive_->GetScSlot(directLink);
  if (other < 0) {
    LogError("StartRecordForBoth:pDrive->GetScSlot(%d)<0, Err.", directLink);
    return -3;
  }
  CloseRecording();
  const int fd = rt_.FileOpen(NativePath(path), true);
  if (fd < 0) {
    LineLogError("Record() Create file failed: " + std::string(path));
    return -4;
  }
  Terminations t;
  if (maxSeconds > 0) t.maxTimeMs = maxSeconds * 1000;
  t.loopDrop = true;
  rt_.Stop(voice_);
  if (rt_.RecordSlots(voice_, IoSource::File(fd), own, other, t) != 0) {
    WriteRunLogAlwaysF("dx_mreciottdata() Err. %s", rt_.ErrorText(voice_).c_str());
    rt_.FileClose(fd);
    return -5;  // the recording did not start: no success to report
  }
  WriteRunLog("dx_mreciottdata() OK.");
  recFd_ = fd;
  recPath_.assign(path);
  LineLog(path);
  SleepMs(kBothSettleMs);
  return 0;
}

void TagDlgGcCall::CloseRecording() {
  if (recFd_ < 0) return;
  // The channel lets go of the file before it is closed.
  if (voice_ >= 0) rt_.Stop(voice_);
  rt_.FileClose(recFd_);
  recFd_ = -1;
  const std::string path = std::move(recPath_);
  recPath_.clear();
  if (!IsWavName(path)) return;
  // Raw A-law from the board: the same name becomes a WAV file of it.
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, data)) return;
  const std::vector<uint8_t> header = MakeWaveHeader(WaveFormat::ALaw(), uint32_t(data.size()), 18);
  const std::span<const uint8_t> parts[] = {header, data};
  if (!ReplaceFile(path, parts)) LineLogError("Record(): cannot write the WAV header of " + path);
}

}  // namespace hv
