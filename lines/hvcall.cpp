// TagHvCall: construction, the defaults of a line without a driver, the
// maximum-talk-time supervision, keys, signalling data and the line's log.
#include "lines/hvcall.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "base/runlog.h"
#include "base/status.h"
#include "lines/line_metrics.h"
#include "lines/wave_play.h"

namespace hv {

namespace {
// The wait NextCheckMs returns once the hangup time has passed but the line is still connected.
constexpr int64_t kOverduePollMs = 50;
}  // namespace

TagHvCall::TagHvCall() = default;

TagHvCall::~TagHvCall() {
  if (pcPlayer) pcPlayer->Stop();
}

// Whole seconds, truncated: 12999 ms gives 12.
int64_t TagHvCall::NowSeconds() { return WallMs() / 1000; }

// The name is cut to its first 79 characters.
void TagHvCall::SetLineName(std::string_view name) { lineName.assign(name.substr(0, 79)); }

// ---------------------------------------------------------------- call figures

void TagHvCall::NoteOutboundStart() {
  // The pending flag tells CallStateChanged that the next connect belongs to this outbound call
  // and must not be counted as answered.
  outboundPending_.store(true, std::memory_order_relaxed);
  CallMetricsOf(LineType()).placed.Inc();
}

void TagHvCall::NoteOutboundFailure() {
  // Clearing the flag as it is read counts a failure at most once per placed call, and not at all
  // once it has connected.
  if (outboundPending_.exchange(false, std::memory_order_relaxed)) CallMetricsOf(LineType()).failed.Inc();
}

void TagHvCall::CallStateChanged(int from, int to) {
  if (to == kCallConnected) {
    // Only an inbound connect finds the flag clear and counts as answered; an outbound one clears
    // it here.
    talkStartTick_.store(TickMs(), std::memory_order_relaxed);
    // A connect of an outbound call was counted when it was placed.
    if (!outboundPending_.exchange(false, std::memory_order_relaxed)) CallMetricsOf(LineType()).answered.Inc();
    return;
  }
  if (from == kCallConnected) {
    // Swapping in kNoTalk adds the talk time once even if the leaving transition is reported
    // twice; a start at 5000 ms and an end at 65500 ms adds 60.5 s.
    const int64_t start = talkStartTick_.exchange(kNoTalk, std::memory_order_relaxed);
    if (start != kNoTalk) CallMetricsOf(LineType()).talkSeconds.Add(double(TickMs() - start) / 1000.0);
  }
  // A new run of the script starts with no call of its own.
  if (to == kCallNone) outboundPending_.store(false, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- supervision

bool TagHvCall::CheckLine() {
  // A change of state only records the connect time; the limit is checked on a later call that
  // sees the same state. With connectTime 100 and maxTalkTime 60 the hangup comes at second 161,
  // since 61 > 60.
  const int s = state.load(std::memory_order_relaxed);
  if (s != prevState) {
    if (s == kCallConnected) connectTime.store(NowSeconds(), std::memory_order_relaxed);
    prevState = s;
  } else if (s == kCallConnected && maxTalkTime > 0 &&
             NowSeconds() - connectTime.load(std::memory_order_relaxed) > maxTalkTime) {
    char text[64];
    std::snprintf(text, sizeof text, "Hangup On MaxTalkTime(%d).", maxTalkTime);
    LineLog(text);
    Hangup();
    // Taking the state Hangup left as already seen keeps the next call from treating it as a fresh
    // change.
    prevState = state.load(std::memory_order_relaxed);
  }
  // True while the line is connected, after any hangup above.
  return state.load(std::memory_order_relaxed) == kCallConnected;
}

int64_t TagHvCall::NextCheckMs() const {
  // -1 means no check is due: no limit is set or the line is not connected.
  if (maxTalkTime <= 0 || state.load(std::memory_order_relaxed) != kCallConnected) return -1;
  if (state.load(std::memory_order_relaxed) != prevState) return 0;  // CheckLine notes the connect time
  // CheckLine hangs up once NowSeconds() - connectTime > maxTalkTime, that is
  // from the start of second connectTime + maxTalkTime + 1.
  // Once it is due and the state stays (a driver that keeps its state), the
  // check comes again in a short poll.
  const int64_t due = (connectTime.load(std::memory_order_relaxed) + maxTalkTime + 1) * 1000;
  // The same example as CheckLine: due at (100 + 60 + 1) x 1000 ms of wall time.
  const int64_t left = due - WallMs();
  return left > 0 ? left : kOverduePollMs;
}

void TagHvCall::WaitForEvent(WakeEvent::Ticket ticket, int64_t deadline_tick) {
  const int64_t check = NextCheckMs();
  // The wait is cut short so that the talk time can be checked in time; -1 leaves the caller's
  // deadline.
  if (check >= 0) deadline_tick = std::min(deadline_tick, TickMs() + check);
  wake.WaitUntil(ticket, deadline_tick);
}

int TagHvCall::SetMaxTalkTime(int seconds) {
  // A valid limit also restarts the count from now, so the call gets the full time from this
  // point.
  if (seconds >= kMinMaxTalkTime) {
    maxTalkTime = seconds;
    connectTime.store(NowSeconds(), std::memory_order_relaxed);
  } else if (seconds > 0) {
    // A value from 1 up to below kMinMaxTalkTime is raised to kMinMaxTalkTime without restarting
    // the count; zero or less turns the limit off.
    maxTalkTime = kMinMaxTalkTime;
  } else {
    maxTalkTime = 0;
  }
  return maxTalkTime;
}

// ---------------------------------------------------------------- keys

int TagHvCall::AddKeys(std::string_view received) {
  // One byte is kept for the terminating zero. If only 2 bytes are free, "1234" keeps "12", logs 2
  // dropped and returns 2.
  const size_t room = kKeysSize - 1 - size_t(keysLen);
  const size_t take = std::min(room, received.size());
  std::memcpy(keys + keysLen, received.data(), take);
  keysLen += int(take);
  keys[keysLen] = 0;
  if (take < received.size()) {
    char text[96];
    std::snprintf(text, sizeof text, "keys buffer full: %d key(s) dropped", int(received.size() - take));
    LineLogError(text);
  }
  if (take > 0) {
    // The monitor is updated only when a key was actually added.
    if (TagMonitor* m = TheLineStatus()) m->SetLineKeys(lineNo, HeldKeys());
  }
  return int(take);
}

void TagHvCall::ConsumeKeys(size_t n) {
  // n is clamped to the held keys; consuming 2 from "123#" leaves "3#".
  n = std::min(n, size_t(keysLen));
  std::memmove(keys, keys + n, size_t(keysLen) - n);
  keysLen -= int(n);
  keys[keysLen] = 0;
}

// ---------------------------------------------------------------- signalling

int TagHvCall::SetTones(int number, const std::array<int, 9>& values) {
  // Only tone numbers 250 to 256 are accepted; another call with the same number replaces the
  // entry.
  if (number < 250 || number > 256) return -1;
  tones[number] = TagSignalTone{number, values};
  return 0;
}

int TagHvCall::SetSigRawData(std::string_view bytes) {
  // A block too large is refused with -2 and nothing is copied. ReceiveSigRawData writes the same
  // buffer, so the last write of either wins.
  if (bytes.size() > kSigDataSize) return -2;
  std::memcpy(sigData.data(), bytes.data(), bytes.size());
  sigDataOutLen = int(bytes.size());
  return sigDataOutLen;
}

int TagHvCall::GetSigRawData(std::string& out) {
  const int n = sigDataInLen;
  // Received data is handed out once: both lengths are cleared, and out is untouched when nothing
  // arrived.
  if (n > 0) {
    char text[48];
    std::snprintf(text, sizeof text, "GetSigRawData=%d", n);
    LineLog(text);
    out.assign(reinterpret_cast<const char*>(sigData.data()), size_t(n));
    sigDataInLen = 0;
    sigDataOutLen = 0;
  }
  return n;
}

void TagHvCall::ReceiveSigRawData(std::string_view bytes) {
  // Received data longer than the buffer is cut to kSigDataSize without notice.
  const size_t n = std::min(bytes.size(), kSigDataSize);
  std::memcpy(sigData.data(), bytes.data(), n);
  sigDataInLen = int(n);
}

// ---------------------------------------------------------------- call control defaults

int TagHvCall::OutCall(std::string_view) {
  // The defaults that follow serve a line without a driver: calls connect at once and queries
  // report nothing.
  state.store(kCallConnected);
  return 0;
}

int TagHvCall::WaitRing(int) {
  state.store(kCallConnected);
  return 0;
}

int TagHvCall::IsRings(int) {
  state.store(kCallRinging);
  return 1;
}

int TagHvCall::SetCharge(bool) { return 1; }

int TagHvCall::IsRinging(std::string& callerOut, std::string& calleeOut) {
  // Passes 2 to IsRings and fills both numbers only when it reports a ring.
  const int r = IsRings(2);
  if (r != 0) {
    GetCallerId(callerOut);
    GetCalleeId(calleeOut);
  }
  return r;
}

int TagHvCall::SipGetPeerMsg(std::string& out1, std::string& out2) {
  out1.clear();
  out2.clear();
  return 0;
}

int TagHvCall::SetRingCount(int) { return 0; }
int TagHvCall::Record(std::string_view, int, bool) { return 0; }
int TagHvCall::StartRecord(std::string_view, int) { return 0; }
int TagHvCall::GetKeys(std::string&, int, int, char) { return 0; }
int TagHvCall::SetKeys(std::string_view) { return 0; }

int TagHvCall::GetCallerId(std::string& out) {
  out.clear();
  return 0;
}
int TagHvCall::GetCalleeId(std::string& out) {
  out.clear();
  return 0;
}
int TagHvCall::GetFirstCalleeId(std::string& out) {
  out.clear();
  return 0;
}

void TagHvCall::SetFaxLocalId(std::string_view) {}
void TagHvCall::GetFaxResource(int& out1, int& out2) { out1 = out2 = 0; }
int TagHvCall::SendFax(std::string_view) { return 0; }
int TagHvCall::RecvFax(std::string_view) { return 0; }
int TagHvCall::TxtSpeakToFile(std::string_view, std::string_view, int, int) { return 0; }

// 1 selects the play volume, 2 the second volume, and any other value the main one.
void TagHvCall::SetVolume(int value, int which) {
  if (which == 1) {
    playVolume = value;
  } else if (which == 2) {
    volume2 = value;
  } else {
    volume = value;
  }
}

void TagHvCall::SetBusyPara(int, int, int) {}
void TagHvCall::SetRingbackPara(int, int, int) {}
void TagHvCall::SetSignalFreqPara(int, int) {}
void TagHvCall::EnableLineSpeaker(int) {}
int TagHvCall::LinkTo(int, int) { return 0; }
int TagHvCall::UnlinkTo(int, int) { return 0; }
int TagHvCall::UnlinkAll() { return 0; }
int TagHvCall::ListenTo(int, int) { return 0; }
int TagHvCall::GetLinkList(std::vector<int>&, std::vector<int>&, std::vector<int>&) { return 0; }
int TagHvCall::Dial(std::string_view) { return 0; }

int TagHvCall::ImSend(CallArgs) { return 0; }
int TagHvCall::ImTest(CallArgs) { return 0; }
int TagHvCall::ImRead(CallArgs) { return 0; }
int TagHvCall::ImRecv(CallArgs) { return 0; }
int TagHvCall::ImMsgGetField(CallArgs) { return 0; }
int TagHvCall::ImMakeAns(CallArgs) { return 0; }
int TagHvCall::ImMsgFree(CallArgs) { return 0; }
int TagHvCall::ImMakeReq(CallArgs) { return 0; }
int TagHvCall::ImFileSend(CallArgs) { return 0; }
int TagHvCall::ImFileRecv(CallArgs) { return 0; }
int TagHvCall::ImFileCheck(CallArgs) { return 0; }
int TagHvCall::ImFileEnd(CallArgs) { return 0; }
int TagHvCall::ImFileProcAnswer(CallArgs) { return 0; }

int TagHvCall::CheckDial() {
  state.store(kCallConnected);
  return 1;
}

int TagHvCall::MakeRing(std::string_view) { return 0; }

int TagHvCall::GetHookState() {
  // A virtual line always reports 1; any other line reports 0 until it is connected.
  return (lineType.load(std::memory_order_relaxed) != kLineVirtual && state.load() != kCallConnected) ? 0 : 1;
}

int TagHvCall::TransferTo(std::string_view) { return 0; }
int TagHvCall::RtpLink(TagHvCall*) { return 0; }
int TagHvCall::RtpUnlink() {
  peerCall = nullptr;
  return 0;
}
int TagHvCall::StartRtp() { return 0; }
int TagHvCall::EndRtp() { return 0; }
int TagHvCall::GetCallType() { return 0; }
int TagHvCall::SendFskMsg(int, std::string_view, int) { return 0; }

int TagHvCall::RecvFskMsg(int& typeOut, std::string& textOut, int) {
  typeOut = 0;
  textOut.clear();
  return 0;
}

int TagHvCall::SipGetDestAddr(std::string_view, std::string&) { return -1; }
int TagHvCall::SipGetAccAddr(CallArgs) { return -1; }
int TagHvCall::SipSetDialRoute(CallArgs) { return 0; }
int TagHvCall::SipGetRtpCount(CallArgs) { return 0; }
int TagHvCall::SetOnSipGetAccPwd(CallArgs) { return 0; }
int TagHvCall::SetOnSipGetAccPwdIp(CallArgs) { return 0; }
int TagHvCall::SetOnSipRegisterNotify(CallArgs) { return 0; }

// Conference calls all fail with -1 here, and every handle they would give out is zeroed.
int TagHvCall::CreateConfRoom(int, int&) { return -1; }
int TagHvCall::JoinConfRoom(int, int, int) { return -1; }
int TagHvCall::ExitConfRoom(int, int) { return -1; }
int TagHvCall::CloseConfRoom(int, int) { return -1; }
int TagHvCall::StartConfRecord(int, int, std::string_view, int& handleOut) {
  handleOut = 0;
  return -1;
}
int TagHvCall::StopConfRecord(int, int, int) { return -1; }
int TagHvCall::StartMemberRecord(int, std::string_view, int& handleOut) {
  handleOut = 0;
  return -1;
}
int TagHvCall::StopMemberRecord(int) { return -1; }
int TagHvCall::StartConfPlay(int, int, std::string_view, int& handleOut) {
  handleOut = 0;
  return -1;
}
int TagHvCall::IsConfPlayEnd(int, int, int) { return -1; }
int TagHvCall::StopConfPlay(int, int, int) { return -1; }

int TagHvCall::SipProxyRecv(CallArgs) { return 0; }
int TagHvCall::SipProxyGetField(CallArgs) { return 0; }
int TagHvCall::SipProxyAddField(CallArgs) { return 0; }
int TagHvCall::SipProxyRemoveField(CallArgs) { return 0; }
int TagHvCall::SipProxySend(CallArgs) { return 0; }
int TagHvCall::SipProxySendEx(CallArgs) { return 0; }
int TagHvCall::SipProxyDirAns(CallArgs) { return 0; }
int TagHvCall::SipProxySendKeepAlives(CallArgs) { return 0; }
int TagHvCall::SipUnregisterSpecUser(CallArgs) { return 0; }
int TagHvCall::SipSetRtpAddr(CallArgs) { return 0; }

// Only parameters 1 and 2 exist; any other number returns -1 and changes nothing.
int TagHvCall::SetSigPara(int which, int value) {
  if (which == 1) {
    sigPara1 = value;
  } else if (which == 2) {
    sigPara2 = value;
  } else {
    return -1;
  }
  return 0;
}

int TagHvCall::SetSigParaText(int, std::string_view) { return 0; }
int TagHvCall::SipGetAccStat(std::string_view) { return 0; }

}  // namespace hv
