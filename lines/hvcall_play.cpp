// TagHvCall: playback on the host's sound card (PcPlay, the background loop
// play) and speech on the sound card.
#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/keys_cell.h"
#include "lines/hvcall.h"
#include "lines/stepped_sleep.h"
#include "lines/tts.h"
#include "lines/wave_play.h"

namespace hv {

namespace {
constexpr int64_t kBytesPerMs = 8;            // 8000-byte-per-second voice data
constexpr int64_t kPlayPollMs = 30;           // TxtSpeak: one 50 ms step of the stepped sleep
constexpr int64_t kKeyStopPauseMs = 200;      // after a key stopped the play
constexpr int64_t kSpeechStartWaitMs = 1800;  // before the first end check of TxtSpeak
}  // namespace

TagWavePlay& TagHvCall::Player() {
  if (!pcPlayer) {
    pcPlayer = std::make_unique<TagWavePlay>();
    pcPlayer->SetFinishEvent(&wake);
  }
  return *pcPlayer;
}

int TagHvCall::StartPlayer(std::string_view path, bool loop, int64_t startPosition) {
  Player();
  PlayOptions options;
  options.volume = playVolume;
  options.loop = loop;
  options.start_position = startPosition;
  const int rc = pcPlayer->Open(path, options);
  if (rc < 0) pcPlayer.reset();
  return rc;
}

// Waits for the sound-card play to end: a key stops it (breakOnKey), the
// abort flag ends the wait. The end of the play (its announcement or its end
// tick), the abort flag, the state and (with breakOnKey) the line's keys
// cell wake the wait.
static void WaitForPlayer(TagHvCall& call, bool breakOnKey) {
  KeysCellWatch watch(breakOnKey ? call.lineNo : -1, call.wake);
  for (;;) {
    const WakeEvent::Ticket ticket = call.wake.Take();
    if (call.abortFlag.load(std::memory_order_relaxed) || !call.pcPlayer || call.pcPlayer->IsFinished()) return;
    if (breakOnKey && call.KeysLen() > 0) {
      if (call.pcPlayer) call.pcPlayer->Stop();
      SteppedSleep(kKeyStopPauseMs, &call.abortFlag);
    }
    call.CheckLine();
    // A play written to the device at once ends at its end tick, unannounced.
    call.WaitForEvent(ticket, call.pcPlayer ? call.pcPlayer->EndTick() : kNoDeadline);
  }
}

int TagHvCall::PcPlay(std::string_view path, bool loop, bool wait, bool breakOnKey) {
  if (StartPlayer(path, loop, 0) < 0) return -2;
  if (loop || !wait) return 0;
  WaitForPlayer(*this, breakOnKey);
  return 0;
}

// A prompt from voice memory on the sound card, as PlayFile plays a file: an
// image beginning with "RIFF" is a WAV file, any other is VOX (as the boards
// take memory prompts). 0; 2 without data; -2 when it cannot be played.
int TagHvCall::PlayMemory(std::shared_ptr<const MemStruct> data, int, int length, int, bool breakOnKey) {
  if (loopPlaying) StopPlay();
  if (!data || data->size() == 0 || length <= 0) return 2;
  const bool wav = data->size() >= 4 && std::memcmp(data->bytes.data(), "RIFF", 4) == 0;
  Player();
  PlayOptions options;
  options.volume = playVolume;
  if (pcPlayer->OpenMemory(std::move(data), wav ? "memory.wav" : "memory.vox", options) < 0) {
    pcPlayer.reset();
    return -2;
  }
  WaitForPlayer(*this, breakOnKey);
  return 0;
}

int TagHvCall::IsPcPlayEnd() { return (!pcPlayer || pcPlayer->IsFinished()) ? 1 : 0; }

int TagHvCall::PlayFile(std::string_view path, bool breakOnKey, bool) {
  if (loopPlaying) StopPlay();
  return PcPlay(path, false, true, breakOnKey);
}

int TagHvCall::StartLoopPlay(std::string_view path, bool) {
  if (StartPlayer(path, false, 0) < 0) return -2;
  loopFile.assign(path);
  loopPlaying = 1;
  loopStartTick = TickMs();
  loopPosition = 0;
  return 0;
}

int TagHvCall::ReLoopPlay() {
  if (loopPlaying) return -1;
  if (loopFile.empty()) return -2;
  if (StartPlayer(loopFile, false, loopPosition) < 0) return -3;
  loopPlaying = 1;
  loopStartTick = TickMs();
  return int(loopPosition);
}

int TagHvCall::KeysLen() {
  if (loopPlaying && (!pcPlayer || pcPlayer->IsFinished())) {
    // The loop: the prompt starts again while the script polls for keys.
    if (StartPlayer(loopFile, false, 0) < 0) {
      loopPlaying = 0;
    } else {
      loopStartTick = TickMs();
      loopPosition = 0;
    }
  }
  return 0;
}

void TagHvCall::StopPlay() {
  if (!pcPlayer) return;
  if (loopPlaying) {
    loopPosition += kBytesPerMs * (TickMs() - loopStartTick);
    loopPlaying = 0;
  }
  pcPlayer->Stop();
  pcPlayer.reset();
}

int TagHvCall::TxtSpeak(std::string_view text, bool isFile, bool fileIsMarkup, bool toSpeaker) {
  if (!toSpeaker) return -1;
  StopPlay();
  TagTTS tts;
  const int rc = isFile ? tts.SpeakFile(text, fileIsMarkup) : tts.SpeakText(text, /*chinese=*/true);
  if (rc == 0) {
    SteppedSleep(kSpeechStartWaitMs, &abortFlag);
    while (!tts.IsDone() && !abortFlag.load(std::memory_order_relaxed)) SteppedSleep(kPlayPollMs, &abortFlag);
  }
  return rc;
}

}  // namespace hv
