// Virtual lines: a script runs without a telephony board, the host's sound
// device is the line's voice path and the line's keys cell in the status
// model is the caller's keypad (the operator types there in the grid, or with
// "hvtel --keys"). A virtual line can carry its audio to a SIP line through
// an external media channel (LinkTo): the operator talks to the caller
// through the sound device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "lines/hvcall.h"
#include "lines/hvcard.h"
#include "lines/media_channel.h"

namespace hv {

class SoundInput;
class SoundOutput;

// The card of the virtual lines: VIR_LINES_NUM lines (1 when negative).
class TagVirCard final : public TagHvCard {
 public:
  TagVirCard(int count, bool english);
  int GetLineName(int index, std::string& out) override;
  std::unique_ptr<TagTelLine> MakeLine(int index, int lineNo) override;
  bool english = false;
  int status = 0;
};

// Media format of the link: 8000 samples/s, 8-bit A-law, mono, 320-byte
// blocks (40 ms); A-law silence is 0xD5.
inline constexpr size_t kMediaBlockBytes = 320;
inline constexpr int kMediaBlocks = 4;
inline constexpr uint8_t kAlawSilence = 0xD5;

// The external media channel to a SIP line (lines/media_channel.h).
struct ExternalMediaChannel {
  static int Create(int* handle) { return MediaChannelCreate(handle); }
  static int Start(int h, int mode) { return MediaChannelStart(h, mode); }
  static int Write(int h, const uint8_t* data, size_t n) { return MediaChannelWrite(h, data, n); }
  static int Read(int h, uint8_t* out, size_t* length) { return MediaChannelRead(h, out, length); }
  static int Stop(int h) { return MediaChannelStop(h); }
  static int Destroy(int h) { return MediaChannelDestroy(h); }
};

class TagVirCall final : public TagHvCall {
 public:
  TagVirCall(int lineNo, std::string_view name);
  ~TagVirCall() override;  // ends the media link, stops any sound-card play

  // The keys cell of the line's row is its key buffer.
  int KeysLen() override;
  void ClearKeys() override;
  // Records from the sound device into a 16-bit 8 kHz WAV file until the
  // abort flag, maxSeconds, a key (breakOnKey) or the recorder's own end.
  // 0; -2 when the file cannot be created.
  int Record(std::string_view path, int maxSeconds, bool breakOnKey) override;
  // The media link to an IP line of the SIP layer.
  int LinkTo(int line, int mode) override;
  int UnlinkTo(int line, int mode) override;
  int UnlinkAll() override;
  int RtpLink(TagHvCall* peer) override;
  int RtpUnlink() override;
  // Open and close the sound-device side of the media link: 0; -1 the input
  // cannot be opened, -2 the output cannot be opened.
  int StartRtp() override;
  int EndRtp() override;

  bool MediaRunning() const { return mediaRunning_.load(); }
  // Blocks that went through the link since StartRtp (tests).
  uint64_t CapturedBlocks() const { return captured_.load(); }
  uint64_t PlayedBlocks() const { return played_.load(); }

 private:
  void CaptureThread();
  void PlaybackThread();

  std::unique_ptr<SoundInput> waveIn_;
  std::unique_ptr<SoundOutput> waveOut_;
  std::atomic<uint8_t> mediaRunning_{0};
  std::atomic<bool> mediaStop_{false};
  std::thread capture_;
  std::thread playback_;
  std::atomic<uint64_t> captured_{0};
  std::atomic<uint64_t> played_{0};
};

}  // namespace hv
