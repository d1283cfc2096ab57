// TagSipCall: inbound and outbound calls, voice and keys on the call's
// media, links, conferences and the SIP layer's own operations.
#include "lines/sip/sip_call.h"

#include <arpa/inet.h>

#include <algorithm>
#include <random>

#include "base/clock.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "lines/fax_call.h"
#include "lines/key_collect.h"
#include "lines/line_metrics.h"
#include "lines/sip/rtp_engine.h"
#include "lines/sip/sdp.h"
#include "lines/sip/sip_card.h"
#include "lines/teldrive.h"
#include "lines/tts.h"
#include "lines/vircall.h"
#include "lines/wave_play.h"
#include "lines/wave_record.h"
#include "script/var.h"

namespace hv {

namespace {

// OutCall polls CheckDial at this interval, while still waking early on the line's wake event.
constexpr int64_t kDialPollMs = 120;
// OutCall gives up and hangs up when neither an answer nor a failure has come within 45 s.
constexpr int64_t kDialLimitMs = 45000;
// TransferTo waits this long for the REFER to be accepted, and after acceptance waits
// kTransferReportMs for the final report.
constexpr int64_t kTransferLimitMs = 20000;
constexpr int64_t kTransferReportMs = 2000;
// StopPlay turns elapsed play time into loopPosition: 2500 ms of looping adds 20000.
constexpr int64_t kBytesPerMs = 8;
// The payload type offered for telephone-event in this side's outgoing INVITE.
constexpr int kTelEventPt = 101;

// The host of a SIP URI: 'sip:user@host:5060;lr' gives 'host'; the scheme and user part are
// removed only when present.
std::string HostOfUri(std::string_view uri) {
  std::string_view h = uri;
  const size_t colon = h.find(':');
  if (colon != std::string_view::npos && (h.substr(0, colon) == "sip" || h.substr(0, colon) == "sips")) {
    h.remove_prefix(colon + 1);
  }
  const size_t at = h.find('@');
  if (at != std::string_view::npos) h.remove_prefix(at + 1);
  return std::string(h.substr(0, h.find_first_of(":;>")));
}

TagVar* ArgAt(CallArgs args, size_t i) { return i < args.size() ? args[i] : nullptr; }

std::string TextOf(const TagVar* v) {
  if (!v || v->kind != kVarString) return {};
  const std::string_view b = v->Bytes();
  // Only the text before the first NUL byte counts.
  return std::string(b.substr(0, b.find('\0')));
}

}  // namespace

TagSipCall::TagSipCall(TagSipCard& card, int line, std::string_view name, std::shared_ptr<SipSlot> slot)
    : card_(card),
      slot_(std::move(slot)),
      sound_(PipeSoundHooks{[this]() -> std::shared_ptr<SamplePipe> {
                              auto m = MediaSession();
                              return m ? std::shared_ptr<SamplePipe>(m, &m->TxPipe()) : nullptr;
                            },
                            [this](std::shared_ptr<SamplePipe> tap) {
                              auto m = MediaSession();
                              if (!m) return false;
                              card_.Engine().AddRxTap(*m, std::move(tap));
                              return true;
                            },
                            [this](const SamplePipe* tap) {
                              if (auto m = MediaSession()) card_.Engine().RemoveRxTap(*m, tap);
                            }}) {
  lineType.store(kLineSip);
  lineNo = line;
  SetLineName(name);
  // The slot is shared with the card; its call pointer is set and cleared only under slot_->mu.
  std::lock_guard lk(slot_->mu);
  slot_->call = this;
}

TagSipCall::~TagSipCall() {
  // Plays stop and the player goes before Hangup closes the media its hooks point at.
  StopPlay();
  player_.reset();
  Hangup();
  std::lock_guard lk(slot_->mu);
  slot_->call = nullptr;
  slot_->accepting = false;
  slot_->offered.reset();
}

void TagSipCall::OnRemoteEnd() {
  // Only a connected call turns disconnected; a call still dialing keeps its state, and CheckDial
  // learns of the end from the leg instead.
  int connected = kCallConnected;
  state.compare_exchange_strong(connected, kCallDisconnected);
}

std::shared_ptr<RtpSession> TagSipCall::MediaSession() const {
  // A copy taken under mediaMu_, so the caller keeps the session alive even if CloseMedia swaps it
  // out meanwhile.
  std::lock_guard lk(mediaMu_);
  return media_;
}

// ---------------------------------------------------------------- media

bool TagSipCall::StartMedia(const SdpAudio& peer, int payloadType) {
  // The session is opened once per call and reused, so early media and the final answer go through
  // the same port.
  if (!MediaSession()) {
    auto s = card_.Engine().Open();
    if (!s) return false;
    std::weak_ptr<SipSlot> slot = slot_;
    // Keys arrive on the media thread; the handler only appends them to the slot, from which
    // PullKeys moves them to the line, and the weak pointer lets it outlive the slot.
    card_.Engine().SetKeyHandler(*s, [slot](char key) {
      if (auto live = slot.lock()) live->AddKeys(std::string_view(&key, 1));
    });
    card_.NoteSession(s->Id(), lineNo);
    card_.Engine().SetJitterGauge(*s, &RtpJitterMetric(lineNo));
    rtpChannel = s->Id();
    std::lock_guard lk(mediaMu_);
    media_ = std::move(s);
  }
  // Dial passes an empty SdpAudio with port 0, which opens the session only so its port can go
  // into the offer; the peer is set once the answer arrives.
  if (peer.port > 0) {
    RtpPeer p;
    p.addr.sin_family = AF_INET;
    p.addr.sin_port = htons(uint16_t(peer.port));
    inet_pton(AF_INET, peer.address.c_str(), &p.addr.sin_addr);
    p.payloadType = payloadType;
    p.telEventPt = peer.telEventPt;
    // The remembered telephone-event type decides whether SetKeys can send keys at all.
    telEventPt_ = peer.telEventPt;
    card_.Engine().SetPeer(*MediaSession(), p);
  }
  return true;
}

void TagSipCall::CloseMedia() {
  std::shared_ptr<RtpSession> s;
  {
    std::lock_guard lk(mediaMu_);
    // The session is swapped out under the lock first, so from here on MediaSession returns null
    // to other threads while the rest is torn down.
    s.swap(media_);
  }
  if (!s) return;
  if (recorder_) {
    recorder_->Close();
    recorder_.reset();
  }
  if (linkedVirtual_ >= 0) {
    const int v = linkedVirtual_;
    linkedVirtual_ = -1;
    int kind = kCardNone;
    if (TagTelDrive* drive = TheTelDrive()) {
      if (TagHvCall* peer = drive->GetCall(v, &kind); peer && kind == kCardVirtual) peer->UnlinkTo(lineNo, 0);
    }
  }
  // The final counts are kept so that SipGetRtpCount can report them after the session is gone.
  lastSent_ = s->PacketsSent();
  lastReceived_ = s->PacketsReceived();
  card_.ForgetSession(s->Id());
  card_.Engine().Close(s);
  rtpChannel = 0;
}

std::string TagSipCall::LocalSdp(const std::string& peerHost, int payloadType, int telEventPt) {
  SdpOffer o;
  o.address = card_.Stack().LocalAddressFor(peerHost);
  auto m = MediaSession();
  o.port = m ? m->LocalPort() : 0;
  // An answer lists only the chosen codec; an offer lists every configured codec.
  if (payloadType >= 0) {
    o.payloads = {payloadType};
  } else {
    o.payloads = card_.Stack().Settings().codecs;
  }
  o.telEventPt = telEventPt;
  // One random 28-bit value, drawn while sdpVersion_ is 0, then serves as both session id and
  // version.
  if (sdpVersion_ == 0) sdpVersion_ = uint64_t(std::random_device{}()) & 0xFFFFFFF;
  o.sessionId = sdpVersion_;
  o.version = sdpVersion_;
  return MakeSdp(o);
}

// ---------------------------------------------------------------- inbound calls

void TagSipCall::PullKeys() {
  std::string k;
  {
    std::lock_guard lk(slot_->mu);
    // Swapping takes every key queued by the media thread in one step, holding the slot's lock
    // only briefly.
    k.swap(slot_->keys);
  }
  if (!k.empty()) AddKeys(k);
}

bool TagSipCall::TakeOffered() {
  std::lock_guard lk(slot_->mu);
  if (!slot_->offered) return false;
  // The offered leg becomes this call's leg and the slot's active leg, and the slot stops
  // accepting further offers.
  leg_ = std::move(slot_->offered);
  slot_->offered.reset();
  slot_->active = leg_;
  slot_->accepting = false;
  return true;
}

int TagSipCall::Answer(int flag) {
  if (!leg_ || !leg_->inbound) return -1;
  std::string offer;
  {
    std::lock_guard lk(leg_->mu);
    // Answering twice does no harm: a connected leg gives 0, and a leg that ended meanwhile gives
    // -1.
    if (leg_->phase == LegPhase::kConnected) return 0;
    if (leg_->phase == LegPhase::kEnded) return -1;
    offer = leg_->remoteSdp;
  }
  if (!flag) {
    // Flag 0 declines with 603; an offer with no acceptable codec gets 488 and a failed RTP open
    // gets 503, and each of these ends the call.
    card_.Stack().Respond(leg_, 603, {});
    Hangup();
    return 0;
  }
  const auto peer = ParseSdp(offer);
  const int pt = peer ? ChooseCodec(*peer, card_.Stack().Settings().codecs) : -1;
  if (pt < 0) {
    LineLog("Answer: no usable audio in the offer");
    card_.Stack().Respond(leg_, 488, {});
    Hangup();
    return -1;
  }
  if (!StartMedia(*peer, pt)) {
    card_.Stack().Respond(leg_, 503, {});
    Hangup();
    return -1;
  }
  // The answer echoes the peer's telephone-event type, and keys typed before the answer are
  // dropped.
  card_.Stack().Respond(leg_, 200, LocalSdp(peer->address, pt, peer->telEventPt));
  state.store(kCallConnected);
  EmptyKeys();
  LineLog("Answer OK.");
  return 0;
}

int TagSipCall::WaitRing(int rings) {
  // A call the script left (its far end hung up while the script ran on)
  // ends before the line takes the next one.
  if (leg_) ReleaseCall();
  for (;;) {
    const WakeEvent::Ticket ticket = wake.Take();
    if (abortFlag.load(std::memory_order_relaxed)) break;
    // With rings below 1 the line never accepts; an answer that fails drops that call, and the
    // loop goes on waiting for the next one.
    if (rings >= 1 && TakeOffered()) {
      if (Answer(1) == 0) return 0;
      continue;
    }
    bool began = false;
    {
      std::lock_guard lk(slot_->mu);
      const bool accepting = rings >= 1 && !slot_->active;
      // began is true only when accepting switches on, so LineFree is reported once per switch
      // rather than on every wakeup.
      began = accepting && !slot_->accepting;
      slot_->accepting = accepting;
    }
    if (began) card_.Stack().LineFree();
    WaitForEvent(ticket);
  }
  // Every exit passes either here or through TakeOffered, so the slot never stays accepting once
  // the wait ends.
  std::lock_guard lk(slot_->mu);
  slot_->accepting = false;
  return 0;
}

int TagSipCall::IsRings(int rings) {
  if (rings <= 0) return 0;
  // A non-blocking form of WaitRing: a leftover leg that is not connected is released first, and
  // an offered call is answered at once, giving 1.
  if (leg_ && state.load() != kCallConnected) ReleaseCall();
  if (TakeOffered()) return Answer(1) == 0 ? 1 : 0;
  bool began = false;
  {
    std::lock_guard lk(slot_->mu);
    began = !slot_->active && !slot_->accepting;
    slot_->accepting = !slot_->active;
  }
  if (began) card_.Stack().LineFree();
  return 0;
}

int TagSipCall::GetCallerId(std::string& out) {
  out.clear();
  if (leg_) {
    std::lock_guard lk(leg_->mu);
    out = leg_->caller;
  }
  return int(out.size());
}

int TagSipCall::GetCalleeId(std::string& out) {
  out.clear();
  if (leg_) {
    std::lock_guard lk(leg_->mu);
    out = leg_->callee;
  }
  return int(out.size());
}

void TagSipCall::ReleaseCall() {
  StopPlay();
  if (leg_) {
    card_.Stack().End(leg_);
    {
      std::lock_guard lk(slot_->mu);
      // The slot is cleared only if it still holds this leg, so a newer leg is not lost.
      if (slot_->active == leg_) slot_->active.reset();
    }
    leg_.reset();
  }
  // Media closes only after plays stop and the leg ends, because plays and records write to the
  // session.
  CloseMedia();
}

void TagSipCall::Hangup() {
  ReleaseCall();
  const int s = state.load();
  // A call that failed to dial or never began keeps that state; any other call becomes
  // disconnected.
  if (s == kCallDisconnected || s == kCallDialFailed || s == kCallNone) return;
  state.store(kCallDisconnected);
}

bool TagSipCall::CheckLine() {
  PullKeys();
  // A background recording (StartRecord) with a time limit is closed here, at the first CheckLine
  // after the limit passes.
  if (recorder_ && recordUntil_ > 0 && TickMs() >= recordUntil_) {
    recorder_->Close();
    recorder_.reset();
  }
  if (leg_ && state.load() == kCallConnected) {
    std::lock_guard lk(leg_->mu);
    // A connected leg that the stack has marked ended turns the call disconnected.
    if (leg_->phase == LegPhase::kEnded) state.store(kCallDisconnected);
  }
  // The far end has hung up: the media and the leg go.
  if (leg_ && state.load() == kCallDisconnected) ReleaseCall();
  return TagHvCall::CheckLine();
}

// ---------------------------------------------------------------- outbound calls

std::string TagSipCall::Route(std::string_view number) const {
  if (!routePrefix_.empty() || !routeHost_.empty()) {
    // An empty prefix matches every number, so a route host set alone takes all calls; with prefix
    // '9', '9123' goes to routeHost_ and '8123' to the default route.
    if (number.substr(0, routePrefix_.size()) == routePrefix_ && !routeHost_.empty()) {
      return card_.Stack().RouteFor(number, routeHost_);
    }
  }
  return card_.Stack().RouteFor(number);
}

int TagSipCall::Dial(std::string_view number) {
  state.store(kCallIdle);
  if (leg_ || MediaSession()) {
    Hangup();
    // Hangup leaves the state disconnected, so idle is set again after it.
    state.store(kCallIdle);
  }
  const std::string target = Route(number);
  const std::string num(number);
  if (target.empty()) {
    LineLogError(StrFormat("Dial(%s): no route (SIP_PROXY is not set)", num.c_str()));
    state.store(kCallDisconnected);
    return -1;
  }
  SdpAudio none;
  // The session is opened before the INVITE so the offer carries its port.
  if (!StartMedia(none, -1)) {
    LineLogError(StrFormat("Dial(%s): no free RTP port", num.c_str()));
    state.store(kCallDisconnected);
    return -1;
  }
  const std::string sdp = LocalSdp(HostOfUri(target), -1, kTelEventPt);
  // The caller id is cut to 20 characters; without one, the account's user is sent.
  const std::string from = !callerIdOut.empty() ? callerIdOut.substr(0, 20) : card_.Stack().Settings().user;
  leg_ = card_.Stack().Invite(slot_.get(), target, from, sdp);
  {
    std::lock_guard lk(slot_->mu);
    slot_->active = leg_;
    slot_->accepting = false;
  }
  LineLog(StrFormat("Dial(%s, %s) ...", target.c_str(), from.c_str()));
  return 0;
}

int TagSipCall::CheckDial() {
  const int s = state.load();
  // Results: 1 connected, 2 ringing with dialOnFlag set, 0 still pending, -2 for 408, 480 or 487,
  // -3 for 486 or 600 or when not dialing, and -4 for other failures or an answer without usable
  // audio.
  if (s == kCallConnected) return 1;
  if (s != kCallIdle || !leg_) return -3;
  PullKeys();
  LegPhase phase;
  int status;
  bool alerting;
  std::string sdp;
  {
    std::lock_guard lk(leg_->mu);
    phase = leg_->phase;
    status = leg_->status;
    alerting = leg_->alerting;
    sdp = leg_->remoteSdp;
  }
  // The far end's media (early media too): what it sends is heard at once.
  auto applySdp = [&]() {
    const auto peer = ParseSdp(sdp);
    if (!peer) return false;
    const int pt = ChooseCodec(*peer, card_.Stack().Settings().codecs);
    if (pt < 0) return false;
    return StartMedia(*peer, pt);
  };
  if (phase == LegPhase::kConnected) {
    if (!applySdp()) {
      LineLogError("CheckDial: the answer has no usable audio");
      Hangup();
      return -4;
    }
    state.store(kCallConnected);
    LineLog("CR_CNCT");
    EmptyKeys();
    return 1;
  }
  // Early media is applied on every poll that has SDP; StartMedia reuses the session and only sets
  // the peer again.
  if (phase == LegPhase::kEarly && !sdp.empty()) applySdp();
  // With dialOnFlag set, the call counts as connected as soon as the far end rings.
  if (phase == LegPhase::kEarly && alerting && dialOnFlag) {
    state.store(kCallConnected);
    return 2;
  }
  if (phase == LegPhase::kEnded) {
    int r = -4;
    if (status == 486 || status == 600) r = -3;
    if (status == 408 || status == 480 || status == 487) r = -2;
    LineLog(StrFormat("CheckDial: call failed, status %d", status));
    Hangup();
    return r;
  }
  return 0;
}

int TagSipCall::OutCall(std::string_view number) {
  const int rc = Dial(number);
  if (rc < 0) return rc;
  const int64_t start = TickMs();
  int r = 0;
  // The loop ends on any result other than pending, when the state leaves idle, on abort, or after
  // kDialLimitMs; a result of 2 leaves the state connected, so OutCall returns 0.
  while (!abortFlag.load(std::memory_order_relaxed) && state.load() == kCallIdle) {
    const WakeEvent::Ticket ticket = wake.Take();
    r = CheckDial();
    if (r != 0 || TickMs() - start >= kDialLimitMs) break;
    WaitForEvent(ticket, TickMs() + kDialPollMs);
  }
  const int s = state.load();
  if (s == kCallConnected) {
    LineLog("Connect OK");
    EmptyKeys();
    return 0;
  }
  // A state still idle means no result came in time, or the script aborted: the call is hung up
  // and -2 is returned.
  if (s == kCallIdle) {
    Hangup();
    LineLog("Connect Failed, TimeOut");
    return -2;
  }
  state.store(kCallDisconnected);
  return r;
}

int TagSipCall::TransferTo(std::string_view number) {
  const std::string num(number);
  LineLog(StrFormat("TransferTo(%s)", num.c_str()));
  if (!leg_ || state.load() != kCallConnected) return -2;
  const std::string target = Route(number);
  if (target.empty()) return -1;
  {
    std::lock_guard lk(leg_->mu);
    // The report fields are reset before the REFER so an earlier transfer's result is not read.
    leg_->referAccepted = 0;
    leg_->referStatus = 0;
    leg_->referDone = false;
  }
  card_.Stack().Refer(leg_, target);
  // The transferee accepts (202) and may then tell how the new call went
  // (NOTIFY); without that report soon after, the acceptance counts.
  const int64_t start = TickMs();
  int accepted = 0, status = 0;
  int64_t acceptedAt = 0;
  bool done = false;
  for (;;) {
    const WakeEvent::Ticket ticket = wake.Take();
    {
      std::lock_guard lk(leg_->mu);
      accepted = leg_->referAccepted;
      status = leg_->referStatus;
      done = leg_->referDone;
    }
    if (accepted >= 200 && acceptedAt == 0) acceptedAt = TickMs();
    // Before acceptance the wait is bounded at 20 s from the start, and after a 2xx acceptance at
    // 2 s from it: accepted at 1.5 s with no report, the loop ends at 3.5 s and the 202 counts as
    // success.
    const int64_t until = acceptedAt ? acceptedAt + kTransferReportMs : start + kTransferLimitMs;
    if (done || abortFlag.load() || !CheckLine() || TickMs() >= until) break;
    WaitForEvent(ticket, until);
    // leg_ may have been released during CheckLine, so the loop stops rather than read it.
    if (!leg_) break;
  }
  // A final report decides when there is one; otherwise the acceptance status does. On success
  // this side hangs up.
  const bool ok = done ? status >= 200 && status < 300 : accepted >= 200 && accepted < 300;
  if (ok) {
    Hangup();
    LineLog("OK.");
    return 0;
  }
  LineLogError(StrFormat("TransferTo(%s): failed, status %d", num.c_str(), done ? status : accepted));
  // -4 when nothing at all came back, -3 for a refusal or a failed report.
  return accepted == 0 && !done ? -4 : -3;
}

// ---------------------------------------------------------------- voice and keys

TagWavePlay& TagSipCall::LinePlayer() {
  if (!player_) {
    // The player is created on first use; its finish event is the line's wake event, so
    // WaitLinePlay wakes when play ends.
    player_ = std::make_unique<TagWavePlay>(&sound_);
    player_->SetFinishEvent(&wake);
  }
  return *player_;
}

void TagSipCall::WaitLinePlay(bool breakOnKey) {
  for (;;) {
    const WakeEvent::Ticket ticket = wake.Take();
    if (abortFlag.load(std::memory_order_relaxed) || !player_ || player_->IsFinished()) break;
    PullKeys();
    if (breakOnKey && keysLen > 0) {
      LineLog("Key press");
      break;
    }
    if (!CheckLine()) {
      LineLog("Offline");
      break;
    }
    WaitForEvent(ticket);
  }
  // The player is stopped on every exit, including abort, key press and going offline.
  if (player_) player_->Stop();
}

int TagSipCall::PlayFile(std::string_view path, bool breakOnKey, bool toSpeaker) {
  if (toSpeaker) return TagHvCall::PlayFile(path, breakOnKey, toSpeaker);
  if (loopPlaying) StopPlay();
  PullKeys();
  // Keys already waiting end a key-breakable play before it starts, returning 1.
  if (breakOnKey && keysLen > 0) {
    LineLog("Key press, keys!=0");
    return 1;
  }
  if (!MediaSession()) return -1;
  PlayOptions options;
  options.volume = volume;
  const int rc = LinePlayer().Open(path, options);
  if (rc < 0) return rc;
  WaitLinePlay(breakOnKey);
  return 0;
}

int TagSipCall::PlayMemory(std::shared_ptr<const MemStruct> data, int, int length, int, bool breakOnKey) {
  if (loopPlaying) StopPlay();
  if (!data || data->size() == 0 || length <= 0) return 2;
  if (!MediaSession()) return -1;
  // Data starting with 'RIFF' is opened under a .wav name, anything else under a .vox name.
  const bool wav = data->size() >= 4 && std::equal(data->bytes.begin(), data->bytes.begin() + 4, "RIFF");
  PlayOptions options;
  options.volume = volume;
  if (LinePlayer().OpenMemory(std::move(data), wav ? "memory.wav" : "memory.vox", options) < 0) return -2;
  WaitLinePlay(breakOnKey);
  return 0;
}

int TagSipCall::StartLoopPlay(std::string_view path, bool toSpeaker) {
  if (toSpeaker) return TagHvCall::StartLoopPlay(path, toSpeaker);
  if (!MediaSession()) return -1;
  PlayOptions options;
  options.volume = volume;
  if (LinePlayer().Open(path, options) < 0) return -2;
  // Looping does not wait here: KeysLen reopens the file whenever the player has finished.
  loopFile.assign(path);
  loopPlaying = 1;
  loopStartTick = TickMs();
  loopPosition = 0;
  return 0;
}

int TagSipCall::ReLoopPlay() {
  if (loopPlaying) return -1;
  if (loopFile.empty()) return -2;
  PlayOptions options;
  options.volume = volume;
  // Play resumes at the position StopPlay saved, which is also returned.
  options.start_position = loopPosition;
  if (!MediaSession() || LinePlayer().Open(loopFile, options) < 0) return -3;
  loopPlaying = 1;
  loopStartTick = TickMs();
  return int(loopPosition);
}

int TagSipCall::KeysLen() {
  PullKeys();
  // The script's polling of keys is what restarts a loop play from its beginning once it ends; if
  // the file no longer opens, looping stops.
  if (loopPlaying && player_ && player_->IsFinished()) {
    PlayOptions options;
    options.volume = volume;
    if (!MediaSession() || player_->Open(loopFile, options) < 0) {
      loopPlaying = 0;
    } else {
      loopStartTick = TickMs();
      loopPosition = 0;
    }
  }
  return keysLen;
}

void TagSipCall::StopPlay() {
  if (loopPlaying) {
    // Elapsed looping time is added to the saved position at kBytesPerMs, for ReLoopPlay to resume
    // from.
    loopPosition += kBytesPerMs * (TickMs() - loopStartTick);
    loopPlaying = 0;
  }
  if (player_) player_->Stop();
  if (recorder_) {
    recorder_->Close();
    recorder_.reset();
  }
  TagHvCall::StopPlay();
}

int TagSipCall::Record(std::string_view path, int maxSeconds, bool breakOnKey) {
  if (!MediaSession()) return -1;
  TagWaveRecord recorder(&sound_);
  if (recorder.Open(path) != 0) return -2;
  recorder.SetStopEvent(&wake);
  if (recorder.Start() != 0) return -1;
  const int64_t start = TickMs();
  // A maxSeconds of 0 or below means no time limit, and the wait then has no deadline.
  const int64_t limitMs = int64_t(maxSeconds) * 1000;
  int rc = 0;
  for (;;) {
    const WakeEvent::Ticket ticket = wake.Take();
    if (abortFlag.load(std::memory_order_relaxed) || recorder.IsStopped()) break;
    if (limitMs > 0 && TickMs() - start >= limitMs) {
      WriteRunLog("Rec timeout...");
      break;
    }
    PullKeys();
    if (breakOnKey && keysLen > 0) {
      WriteRunLog("Press key...");
      break;
    }
    // A line that goes offline ends the recording with -1; a timeout, a key or a stop still gives
    // 0.
    if (!CheckLine()) {
      LineLog("OffLine");
      rc = -1;
      break;
    }
    WaitForEvent(ticket, limitMs > 0 ? start + limitMs : kNoDeadline);
  }
  recorder.Close();
  return rc;
}

int TagSipCall::StartRecord(std::string_view path, int maxSeconds) {
  if (!MediaSession()) return -1;
  // A running background recording is closed and replaced.
  if (recorder_) recorder_->Close();
  recorder_ = std::make_unique<TagWaveRecord>(&sound_);
  if (recorder_->Open(path) != 0 || recorder_->Start() != 0) {
    recorder_.reset();
    return -2;
  }
  // CheckLine closes the recording once this tick passes; 0 means it runs until StopPlay, a new
  // recording or the media closing.
  recordUntil_ = maxSeconds > 0 ? TickMs() + int64_t(maxSeconds) * 1000 : 0;
  return 0;
}

int TagSipCall::GetKeys(std::string& out, int maxLen, int timeoutSeconds, char endKey) {
  KeyCollectOptions options;
  options.poll = [this] { PullKeys(); };
  return CollectLineKeys(*this, out, maxLen, timeoutSeconds, endKey, options);
}

void TagSipCall::ClearKeys() {
  PullKeys();
  EmptyKeys();
}

int TagSipCall::SetKeys(std::string_view text) {
  auto m = MediaSession();
  // Keys are sent only as telephone-events, so a peer that offered none gets -1.
  if (!m || telEventPt_ < 0) return -1;
  card_.Engine().SendKeys(*m, text);
  while (!abortFlag.load(std::memory_order_relaxed) && card_.Engine().SendingKeys(*m) && CheckLine()) SleepMs(20);
  return 0;
}

int TagSipCall::TxtSpeak(std::string_view text, bool isFile, bool fileIsMarkup, bool toSpeaker) {
  if (toSpeaker) return TagHvCall::TxtSpeak(text, isFile, fileIsMarkup, toSpeaker);
  if (!MediaSession()) return -1;
  StopPlay();
  TagTTS tts(kDefaultSoundDevice, &sound_);
  const int rc = isFile ? tts.SpeakFile(text, fileIsMarkup) : tts.SpeakText(text, /*chinese=*/true);
  if (rc != 0) return rc;
  while (!tts.IsDone() && !abortFlag.load(std::memory_order_relaxed) && CheckLine()) SleepMs(30);
  return 0;
}

// ---------------------------------------------------------------- fax

void TagSipCall::SetFaxLocalId(std::string_view text) { faxLocalId_.assign(text.substr(0, 20)); }

// The flag is true only for an outbound leg.
FaxCallOptions TagSipCall::FaxOptions() const { return FaxCallOptions{faxLocalId_, leg_ && !leg_->inbound}; }

// The fax terminal speaks on the call's media in place of the line's plays;
// fax tones the in-band key detector took for keys are dropped afterwards.
int TagSipCall::SendFax(std::string_view file) {
  StopPlay();
  const int r = SendFaxOnSound(*this, sound_, file, FaxOptions());
  ClearKeys();
  return r;
}

int TagSipCall::RecvFax(std::string_view file) {
  StopPlay();
  const int r = RecvFaxOnSound(*this, sound_, file, FaxOptions());
  ClearKeys();
  return r;
}

// ---------------------------------------------------------------- links

int TagSipCall::LinkTo(int line, int) {
  if (line < 0 || line == lineNo) return -1;
  int kind = kCardNone;
  TagHvCall* peer = LinkPeer(*this, line, &kind);
  if (!peer) return -200;
  auto mine = MediaSession();
  if (!mine) return -2;
  if (kind == kCardVirtual) {
    // The virtual line opens its sound device and its media channel, then
    // links back to this line with the channel set.
    if (peer->rtpChannel == 0 || peer->peerCall != this) return peer->RtpLink(this);
    card_.Engine().AttachChannel(*mine, peer->rtpChannel);
    linkedVirtual_ = line;
    return 0;
  }
  auto* sip = dynamic_cast<TagSipCall*>(peer);
  if (kind != kCardSip || !sip) {
    LineLog(StrFormat("GetCall(destLine=%d) type=%d", line, kind));
    return -200;
  }
  auto theirs = sip->MediaSession();
  if (!theirs) return -3;
  // A full link is two listens, one in each direction.
  card_.Engine().Listen(*mine, *theirs);
  card_.Engine().Listen(*theirs, *mine);
  return 0;
}

int TagSipCall::ListenTo(int line, int) {
  if (line < 0 || line == lineNo) return -1;
  int kind = kCardNone;
  TagTelDrive* drive = TheTelDrive();
  auto* sip = dynamic_cast<TagSipCall*>(drive ? drive->GetCall(line, &kind) : nullptr);
  if (!sip) return -200;
  auto mine = MediaSession();
  auto theirs = sip->MediaSession();
  if (!mine || !theirs) return -2;
  // Only this line hears the other one; the other line hears nothing new.
  card_.Engine().Listen(*mine, *theirs);
  return 0;
}

int TagSipCall::UnlinkTo(int line, int) {
  if (line < 0) return -1;
  auto mine = MediaSession();
  if (line == linkedVirtual_) {
    // linkedVirtual_ is cleared before the virtual line is told, so a call back from it does not
    // take this branch again.
    linkedVirtual_ = -1;
    if (mine) card_.Engine().DetachChannel(*mine);
    int kind = kCardNone;
    if (TagTelDrive* drive = TheTelDrive()) {
      // The virtual line is unlinked only while it is still linked to this line.
      if (TagHvCall* peer = drive->GetCall(line, &kind); peer && peer->peerCall == this) peer->UnlinkTo(lineNo, 0);
    }
    return 0;
  }
  int kind = kCardNone;
  TagTelDrive* drive = TheTelDrive();
  auto* sip = dynamic_cast<TagSipCall*>(drive ? drive->GetCall(line, &kind) : nullptr);
  auto theirs = sip ? sip->MediaSession() : nullptr;
  if (!mine || !theirs) return -2;
  card_.Engine().Unlisten(*mine, *theirs);
  card_.Engine().Unlisten(*theirs, *mine);
  return 0;
}

int TagSipCall::UnlinkAll() {
  if (linkedVirtual_ >= 0) UnlinkTo(linkedVirtual_, 0);
  if (auto mine = MediaSession()) card_.Engine().UnlistenAll(*mine);
  return 0;
}

int TagSipCall::GetLinkList(std::vector<int>& both, std::vector<int>& hears, std::vector<int>& heardBy) {
  both.clear();
  hears.clear();
  heardBy.clear();
  auto mine = MediaSession();
  if (!mine) return 0;
  std::vector<int> in, out;
  card_.Engine().Links(*mine, &in, &out);
  // An id in both lists is a full link, ids without a known line are skipped, and the virtual line
  // counts as a full link.
  for (int id : in) {
    const int line = card_.LineOfSession(id);
    if (line < 0) continue;
    (std::find(out.begin(), out.end(), id) != out.end() ? both : hears).push_back(line);
  }
  for (int id : out) {
    const int line = card_.LineOfSession(id);
    if (line >= 0 && std::find(in.begin(), in.end(), id) == in.end()) heardBy.push_back(line);
  }
  if (linkedVirtual_ >= 0) both.push_back(linkedVirtual_);
  return int(both.size() + hears.size() + heardBy.size());
}

// ---------------------------------------------------------------- conferences

int TagSipCall::CreateConfRoom(int, int& sessOut) {
  sessOut = card_.Engine().CreateRoom();
  return 0;
}

int TagSipCall::JoinConfRoom(int sess, int, int isListen) {
  auto mine = MediaSession();
  if (!mine) return -1;
  if (!card_.Engine().JoinRoom(sess, *mine, isListen != 0)) return -1;
  // The member's own recording (StartMemberRecord) taps this session.
  rtpChannel = mine->Id();
  return 0;
}

int TagSipCall::ExitConfRoom(int sess, int) {
  if (auto mine = MediaSession()) card_.Engine().LeaveRoom(sess, *mine);
  return 0;
}

int TagSipCall::CloseConfRoom(int sess, int) {
  // The card's jobs on the room stop before the room closes.
  card_.StopRoomJobs(sess);
  return card_.Engine().CloseRoom(sess) ? 0 : -1;
}

int TagSipCall::StartConfRecord(int sess, int, std::string_view file, int& handleOut) {
  handleOut = 0;
  const int h = card_.StartRoomRecord(sess, file);
  if (h < 0) return -1;
  handleOut = h;
  return 0;
}

int TagSipCall::StopConfRecord(int, int, int handle) { return card_.StopJob(handle); }

int TagSipCall::StartMemberRecord(int member, std::string_view file, int& handleOut) {
  handleOut = 0;
  const int h = card_.StartMemberRecord(member, file);
  if (h < 0) return -1;
  handleOut = h;
  return 0;
}

int TagSipCall::StopMemberRecord(int handle) { return card_.StopJob(handle); }

int TagSipCall::StartConfPlay(int sess, int, std::string_view file, int& handleOut) {
  handleOut = 0;
  const int h = card_.StartRoomPlay(sess, file);
  if (h < 0) return -1;
  handleOut = h;
  return 0;
}

int TagSipCall::IsConfPlayEnd(int, int, int handle) { return card_.IsPlayEnd(handle) ? 1 : 0; }

int TagSipCall::StopConfPlay(int, int, int handle) { return card_.StopJob(handle); }

// ---------------------------------------------------------------- SIP operations and messages

int TagSipCall::SipGetPeerMsg(std::string& out1, std::string& out2) {
  out1.clear();
  out2.clear();
  if (!leg_) return 0;
  std::lock_guard lk(leg_->mu);
  out1 = leg_->requestText;
  out2 = leg_->source;
  return int(out1.size());
}

int TagSipCall::SipGetDestAddr(std::string_view text, std::string& out) {
  if (text.empty()) {
    out.clear();
    if (!leg_) return -1;
    std::lock_guard lk(leg_->mu);
    out = leg_->dest;
    return 0;
  }
  out = Route(text);
  return out.empty() ? -1 : 0;
}

int TagSipCall::SipGetAccAddr(CallArgs args) {
  const std::string addr = card_.Stack().AccountAddress();
  if (addr.empty()) return -1;
  if (TagVar* v = ArgAt(args, 2)) v->SetString(addr);
  if (TagVar* v = ArgAt(args, 3)) v->SetInt(card_.Stack().AccountStatus());
  return 0;
}

int TagSipCall::SipSetDialRoute(CallArgs args) {
  routePrefix_ = TextOf(ArgAt(args, 0));
  routeHost_ = TextOf(ArgAt(args, 1));
  return 0;
}

int TagSipCall::SipGetRtpCount(CallArgs args) {
  // After the call, the counts saved by CloseMedia are shown; during the call, the live ones; both
  // are clamped to INT32_MAX.
  uint64_t sent = lastSent_, received = lastReceived_;
  if (auto m = MediaSession()) {
    sent = m->PacketsSent();
    received = m->PacketsReceived();
  }
  if (TagVar* v = ArgAt(args, 0)) v->SetInt(int32_t(std::min<uint64_t>(sent, INT32_MAX)));
  if (TagVar* v = ArgAt(args, 1)) v->SetInt(int32_t(std::min<uint64_t>(received, INT32_MAX)));
  return 0;
}

int TagSipCall::SipGetAccStat(std::string_view account) { return card_.Stack().AccountState(account); }

int TagSipCall::ImSend(CallArgs args) {
  const std::string dest = TextOf(ArgAt(args, 0));
  const std::string text = TextOf(ArgAt(args, 1));
  return card_.Stack().SendMessage(Route(dest), "text/plain", text);
}

int TagSipCall::ImTest(CallArgs) { return int(card_.Stack().MessagesWaiting()); }

int TagSipCall::ImRead(CallArgs args) {
  SipImMessage m;
  if (!card_.Stack().TakeMessage(&m)) return 0;
  // Arguments 0 to 3 receive the from, to, content type and body; missing arguments are skipped.
  const std::string* fields[] = {&m.from, &m.to, &m.contentType, &m.body};
  for (size_t i = 0; i < 4; ++i) {
    if (TagVar* v = ArgAt(args, i)) v->SetBytes(*fields[i]);
  }
  return 1;
}

int TagSipCall::ImRecv(CallArgs args) {
  SipImMessage m;
  if (!card_.Stack().TakeMessage(&m)) return 0;
  // ImRecv takes the same kind of message but gives only the body and the sender.
  if (TagVar* v = ArgAt(args, 0)) v->SetBytes(m.body);
  if (TagVar* v = ArgAt(args, 1)) v->SetBytes(m.from);
  return 1;
}

}  // namespace hv
