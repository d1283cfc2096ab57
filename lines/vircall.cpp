// Virtual lines: the card, the keys cell as key buffer, recording from the
// sound device and the media link.
#include "lines/vircall.h"

#include <array>

#include "base/clock.h"
#include "base/keys_cell.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "lines/g711.h"
#include "lines/sound_device.h"
#include "lines/teldrive.h"
#include "lines/wave_record.h"

namespace hv {

namespace {
// EndRtp does not wait on this; StartRtp sleeps this long after starting the capture thread and
// before opening the output device.
constexpr int64_t kInputSettleMs = 80;  // between opening the input and queueing blocks
// EndRtp clears mediaRunning_ and then waits this long before setting mediaStop_, so both threads
// have stopped passing blocks to the channel before they are told to exit.
constexpr int64_t kEndRtpGraceMs = 90;  // threads stop touching blocks
// 320 A-law bytes at 8000 samples/s last 40 ms; the playback thread sleeps one block time while
// the link is not running.
constexpr int64_t kBlockMs = 40;        // one 320-byte A-law block
}  // namespace

// ---------------------------------------------------------------- card

TagVirCard::TagVirCard(int count, bool englishNames) : english(englishNames) { telCount = count < 0 ? 1 : count; }

// Always returns 0; the index is formatted as given, e.g. index 2 with english gives
// "VirtualLine2#", otherwise the GBK Chinese pattern.
int TagVirCard::GetLineName(int index, std::string& out) {
  static const std::string kChinese = HV_GBK("虚拟线路%d#");
  out = StrFormat(english ? "VirtualLine%d#" : kChinese.c_str(), index);
  return 0;
}

// An index outside 0 .. telCount-1 gives nullptr; lineNo becomes both the call's line number and
// its channel index.
std::unique_ptr<TagTelLine> TagVirCard::MakeLine(int index, int lineNo) {
  if (index < 0 || index >= telCount) return nullptr;
  std::string name;
  GetLineName(index, name);
  auto call = std::make_unique<TagVirCall>(lineNo, name);
  call->card = this;
  call->channelIndex = lineNo;
  return std::make_unique<TagTelLine>(lineNo, name, this, std::move(call));
}

// ---------------------------------------------------------------- call

TagVirCall::TagVirCall(int line, std::string_view name) {
  lineType.store(kLineVirtual);
  lineNo = line;
  channelIndex = line;
  SetLineName(name);
}

TagVirCall::~TagVirCall() {
  // EndRtp runs only when a thread or sound device of the media link is still alive.
  if (capture_.joinable() || playback_.joinable() || waveIn_ || waveOut_) EndRtp();
  StopPlay();
}

int TagVirCall::KeysLen() {
  // The base call's result is discarded; the length comes only from the keys cell of lineNo.
  TagHvCall::KeysLen();  // the background loop play restarts here
  return KeysCellLength(lineNo);
}

void TagVirCall::ClearKeys() { ClearKeysCell(lineNo); }

int TagVirCall::Record(std::string_view path, int maxSeconds, bool breakOnKey) {
  TagWaveRecord recorder;
  if (recorder.Open(path) != 0) return -2;
  recorder.SetStopEvent(&wake);
  recorder.Start();
  const int64_t start = TickMs();
  // maxSeconds of 0 or less gives limitMs 0, which disables the time check and makes the wait use
  // kNoDeadline.
  const int64_t limitMs = int64_t(maxSeconds) * 1000;
  // The abort flag, a key (breakOnKey) and the recorder's own end wake the
  // wait; it wakes by itself only when the time limit has passed.
  KeysCellWatch watch(breakOnKey ? lineNo : -1, wake);
  for (;;) {
    const WakeEvent::Ticket ticket = wake.Take();
    if (abortFlag.load(std::memory_order_relaxed) || recorder.IsStopped()) break;
    if (limitMs > 0 && TickMs() - start > limitMs) {
      WriteRunLog("Rec timeout...");
      break;
    }
    if (breakOnKey && KeysLen() > 0) {
      WriteRunLog("Press key...");
      break;
    }
    // The deadline is one past the limit so the check above then passes: maxSeconds 5 gives 5000,
    // wake at start+5001, and 5001 > 5000 breaks.
    wake.WaitUntil(ticket, limitMs > 0 ? start + limitMs + 1 : kNoDeadline);
  }
  recorder.Close();  // completes the header
  return 0;
}

// ---------------------------------------------------------------- media link

int TagVirCall::LinkTo(int line, int) {
  // The mode argument is ignored; -1 for a negative line or this line itself, -200 when no peer is
  // found or the peer is not a SIP line.
  if (line < 0 || line == lineNo) return -1;
  int kind = kCardNone;
  TagHvCall* peer = LinkPeer(*this, line, &kind);
  if (!peer) return -200;
  if (kind != kCardSip) {
    LineLog(StrFormat("GetCall(destLine=%d) type=%d", line, kind));
    return -200;
  }
  peerCall = peer;
  return RtpLink(peer);
}

int TagVirCall::UnlinkTo(int line, int) {
  if (line < 0) return -1;
  // -2 when this line is not linked, or linked to another line than the one given.
  if (!peerCall || peerCall->lineNo != line) return -2;
  return RtpUnlink();
}

int TagVirCall::UnlinkAll() {
  // RtpUnlink's -1 for no peer is dropped; UnlinkAll always returns 0.
  RtpUnlink();
  return 0;
}

int TagVirCall::RtpLink(TagHvCall* peer) {
  peerCall = peer;
  const int rc = StartRtp();
  // The peer is asked to link back to this line whatever StartRtp returned; the result is
  // StartRtp's.
  peer->LinkTo(lineNo, 0);
  return rc;
}

int TagVirCall::RtpUnlink() {
  TagHvCall* peer = peerCall;
  if (!peer) return -1;
  // Forget the peer first: its UnlinkTo may come back to this line.
  peerCall = nullptr;
  peer->UnlinkTo(lineNo, 0);
  StopPlay();
  EndRtp();
  return 0;
}

int TagVirCall::StartRtp() {
  // A second start first tears down the earlier channel, threads and devices.
  if (rtpChannel != 0 || capture_.joinable() || playback_.joinable() || waveIn_ || waveOut_) EndRtp();
  mediaRunning_.store(0);
  mediaStop_.store(false);
  int channel = 0;
  // Channel create and start results are only logged; the return value depends only on the sound
  // devices.
  int rc = ExternalMediaChannel::Create(&channel);
  rtpChannel = channel;
  LineLog(StrFormat("TagVirCall::StartRtp::ms_external_channel_create : mChannel=%d, ret=%d", rtpChannel, rc));
  rc = ExternalMediaChannel::Start(rtpChannel, 8);
  LineLog(StrFormat("TagVirCall::StartRtp::ms_external_channel_start : mChannel=%d, ret=%d", rtpChannel, rc));

  int error = 0;
  waveIn_ = TheSoundDevice().OpenInput(kDefaultSoundDevice, &error);
  if (!waveIn_) {
    LineLog(StrFormat("waveInOpen Err. [%d]", error));
    return -1;
  }
  capture_ = std::thread([this] { CaptureThread(); });
  SleepMs(kInputSettleMs);
  WriteRunLogF("waveInStart: hwi=%d, ret=%d", 1, 0);

  waveOut_ = TheSoundDevice().OpenOutput(kDefaultSoundDevice, &error);
  if (!waveOut_) {
    LineLog(StrFormat("waveOutOpen Err. [%d]", error));
    return -2;
  }
  playback_ = std::thread([this] { PlaybackThread(); });
  LineLog(StrFormat("wave in=%d, out=%d", waveIn_ ? 1 : 0, waveOut_ ? 1 : 0));
  // Set last: until now the capture thread discards what it reads and the playback thread only
  // primes and idles.
  mediaRunning_.store(1);
  return 0;
}

int TagVirCall::EndRtp() {
  mediaRunning_.store(0);
  LineLog("EndRtp()1...");
  SleepMs(kEndRtpGraceMs);
  mediaStop_.store(true);
  // The threads use the devices: they end before the devices close.
  if (capture_.joinable()) capture_.join();
  if (playback_.joinable()) playback_.join();
  if (waveIn_) {
    waveIn_.reset();
    LineLog(StrFormat("waveInClose(%d)=%d", 1, 0));
  }
  LineLog("EndRtp()2...");
  if (waveOut_) {
    // The output is reset before it is released.
    waveOut_->Reset();
    waveOut_.reset();
    LineLog(StrFormat("waveOutClose(%d)=%d", 1, 0));
  }
  // A channel handle of 0 means no channel is open.
  if (rtpChannel != 0) {
    ExternalMediaChannel::Stop(rtpChannel);
    ExternalMediaChannel::Destroy(rtpChannel);
    rtpChannel = 0;
  }
  LineLog("EndRtp().");
  return 0;
}

void TagVirCall::CaptureThread() {
  WriteRunLogF("in WIM_OPEN: %d", lineNo);
  // One A-law byte per sample, so a read of n samples becomes n encoded bytes.
  std::array<int16_t, kMediaBlockBytes> samples{};
  std::array<uint8_t, kMediaBlockBytes> block{};
  while (!mediaStop_.load() && !abortFlag.load(std::memory_order_relaxed)) {
    const int n = waveIn_->Read(samples);
    // A read of 0 samples just loops again.
    if (n < 0) break;  // the input has ended or failed
    if (n > 0 && mediaRunning_.load()) {
      EncodeALaw(samples.data(), size_t(n), block.data());
      ExternalMediaChannel::Write(rtpChannel, block.data(), size_t(n));
      captured_.fetch_add(1);
    }
  }
  WriteRunLog("MM_WIM_CLOSE");
}

void TagVirCall::PlaybackThread() {
  WriteRunLog("MM_WOM_OPEN");
  std::array<uint8_t, kMediaBlockBytes> block{};
  std::array<int16_t, kMediaBlockBytes> samples{};
  // Four blocks of silence get the output running.
  block.fill(kAlawSilence);
  DecodeALaw(block.data(), block.size(), samples.data());
  // At most kMediaBlocks priming writes; fewer when a stop arrives first.
  for (int i = 0; i < kMediaBlocks && !mediaStop_.load(); ++i) waveOut_->Write(samples);
  while (!mediaStop_.load() && !abortFlag.load(std::memory_order_relaxed)) {
    if (!mediaRunning_.load()) {
      SleepMs(kBlockMs);
      continue;
    }
    // got carries the buffer size in and the bytes read out.
    size_t got = block.size();
    ExternalMediaChannel::Read(rtpChannel, block.data(), &got);
    // Any short read replaces the whole block with silence, dropping the partial data.
    if (got < block.size()) block.fill(kAlawSilence);
    DecodeALaw(block.data(), block.size(), samples.data());
    // A failed write to the sound output ends the thread.
    if (waveOut_->Write(samples) < 0) break;
    played_.fetch_add(1);
  }
  WriteRunLog("MM_WOM_CLOSE");
}

}  // namespace hv
