// TagDlgGcCall: inbound calls (waiting, answering, the numbers), outbound
// calls with call-progress analysis, the call-progress tones, and transfer.
#include <algorithm>

#include "base/clock.h"
#include "lines/board/dlggc_call.h"
#include "lines/board/dlggc_drive.h"

namespace hv {

using namespace board;

namespace {

// The pause between two polls of a ring wait when the poll found nothing; a queued device event
// ends it sooner.
constexpr int64_t kRingPollMs = 150;
constexpr int64_t kRetryMs = 250;  // between two waits of WaitRing
constexpr int64_t kUnblockPollMs = 120;
constexpr int64_t kUnblockWaitMs = 120000;
constexpr int64_t kDialPollMs = 120;
// The dial limit of OutCall: the control mode always uses it, and the direct mode uses it unless
// dialOnFlag gives a number of seconds.
constexpr int64_t kOutCallMs = 45000;
// A floor on the direct-mode dial limit: dialOnSeconds of 2 gives 2000 ms, which is raised to
// 3000.
constexpr int64_t kMinDialLimitMs = 3000;
constexpr int kTransferMs = 20000;
constexpr int kPermanentRings = 100;
// The calling number sent on an outbound call is cut to its first 20 characters.
constexpr size_t kCallingNumberMax = 20;
constexpr int kErrCallerBlocked = 129;
constexpr int kErrCallerOutOfArea = 130;

}  // namespace

// ---------------------------------------------------------------- inbound

int TagDlgGcCall::WaitRing(int rings) {
  // Retries a single wait every 250 ms after each failure until a connection or the abort, and
  // returns 0 in both cases; state tells a connected call from the abort.
  while (!abortFlag.load(std::memory_order_relaxed)) {
    const int r = directVoice_ ? WaitOnceDirect(rings) : WaitOnceControl(rings);
    if (r == 0) return 0;
    if (abortFlag.load(std::memory_order_relaxed)) break;
    const WakeEvent::Ticket ticket = wake.Take();
    WaitForEvent(ticket, TickMs() + kRetryMs);
  }
  return 0;
}

int TagDlgGcCall::WaitOnceDirect(int rings) {
  if (rings < 1 || initResult != 0) return -1;  // such a wait never ends before the abort
  ringCount_ = rings;
  // The channel's ring count sets how many rings come before the poll reports kLeConnected; the
  // mask lets only ring events through.
  rt_.SetParm(voice_, kParmRingCount, rings);
  rt_.SetEventMask(voice_, kEvMaskRing);
  ClearKeys();
  while (!abortFlag.load(std::memory_order_relaxed)) {
    // The ticket is taken before the poll, so an event that arrives between the poll and the pause
    // ends the pause at once.
    const WakeEvent::Ticket ticket = wake.Take();
    const int e = Poll();
    lastEvent_ = e;
    if (e == kLeConnected) {
      Answer(1);
      state.store(kCallConnected);
      return 0;
    }
    // Any other event loops straight back to poll again without pausing, so a burst of events is
    // read before the line sleeps.
    if (e != kLeNone) continue;
    DigitPoll();  // keys sent before the answer (a caller id in DTMF)
    Pause(ticket, kRingPollMs);
  }
  return -1;
}

int TagDlgGcCall::WaitUnblocked() {
  // The 120 s deadline is measured from the start of this wait, not from when the line was
  // blocked.
  const int64_t until = TickMs() + kUnblockWaitMs;
  while (isBlocked.load() != 0) {
    if (abortFlag.load(std::memory_order_relaxed)) return -1;
    if (TickMs() >= until) {
      LineLogError("WaitUnblocked() err, timeout");
      return -1;
    }
    const WakeEvent::Ticket ticket = wake.Take();
    // Each event Poll returns leads to a fresh check of isBlocked without pausing.
    if (Poll() != kLeNone) continue;
    Pause(ticket, kUnblockPollMs);
  }
  return 0;
}

int TagDlgGcCall::WaitOnceControl(int rings) {
  if (rings < 1 || initResult != 0) return -1;
  // WaitRing(100) in call-control mode: once the wait is posted, the loop marks the line connected
  // without any offered call.
  permanent_ = rings == kPermanentRings;
  if (hasVoice_ && WaitUnblocked() != 0) return -1;
  // The wait for a call is posted once; waitPosted_ keeps later waits from posting it again.
  if (!waitPosted_) {
    if (answerFailed_) LineLog("gc_WaitCall...");
    if (rt_.WaitCall(lineDev_) != 0) {
      LogError("gc_WaitCall() err, ret=%d, crn=%ld", -1, crn_);
      LineLogError(rt_.ResultMsg(lineDev_));
      ResetLine();
      return -1;
    }
    waitPosted_ = true;
    if (answerFailed_) LineLog("gc_WaitCall OK.");
  }
  ClearKeys();
  while (!abortFlag.load(std::memory_order_relaxed)) {
    if (permanent_) {
      state.store(kCallConnected);
      break;
    }
    const WakeEvent::Ticket ticket = wake.Take();
    const int e = Poll();
    lastEvent_ = e;
    // An offered or accepted call is answered here; if the answer fails, the line is reset and -1
    // sends WaitRing back to retry.
    if (e == kLeOffered || e == kLeAccepted) {
      if (Answer(1) != 0) {
        LineLogError("waitRing return -5");
        ResetLine();
        return -1;
      }
      state.store(kCallConnected);
      break;
    }
    if (e == kLeConnected) {
      state.store(kCallConnected);
      break;
    }
    // The caller left before the answer: the call reference is dropped before the line is reset.
    if (e == kLeDisconnected) {
      LineLogError("waitRing return -4");
      crn_ = 0;
      ResetLine();
      return -1;
    }
    if (e != kLeNone) continue;
    Pause(ticket, kRingPollMs);
  }
  // An abort that comes after the connection still returns 0, so a call connected in the last poll
  // is kept.
  if (abortFlag.load(std::memory_order_relaxed) && state.load() != kCallConnected) return -1;
  ClearKeys();
  return 0;
}

// One non-blocking step of a ring wait: 1 once a call is answered, 0 otherwise, errors included.
int TagDlgGcCall::IsRings(int rings) {
  if (rings <= 0 || initResult != 0) return 0;
  if (directVoice_) {
    // The channel's ring count is written again only when the requested count differs from the
    // stored one.
    if (rings != ringCount_) {
      ringCount_ = rings;
      rt_.SetParm(voice_, kParmRingCount, rings);
    }
    lastEvent_ = Poll();
    if (lastEvent_ != kLeConnected) return 0;
    Answer(1);
    state.store(kCallConnected);
    return 1;
  }
  // While the line is blocked, the poll only reads events, such as the unblock, and answers
  // nothing.
  if (isBlocked.load() != 0) {
    lastEvent_ = Poll();
    return 0;
  }
  if (!waitPosted_) {
    if (rt_.WaitCall(lineDev_) != 0) {
      LogError("gc_WaitCall() err, ret=%d, crn=%ld", -1, crn_);
      LineLogError(rt_.ResultMsg(lineDev_));
      ResetLine();
      return 0;
    }
    waitPosted_ = true;
  }
  lastEvent_ = Poll();
  // Unlike WaitOnceControl, only an offered call is answered here; an accepted one is not.
  if (lastEvent_ != kLeOffered) return 0;
  if (Answer(1) < 0) {
    LineLogError("waitRing return -5");
    ResetLine();
    return 0;
  }
  state.store(kCallConnected);
  return 1;
}

int TagDlgGcCall::Answer(int) {
  if (initResult != 0) return -1;
  // The flag is ignored: in direct voice mode, answering means taking the voice channel off hook.
  if (directVoice_) return rt_.SetHook(voice_, true) == 0 ? 0 : -1;
  return AnswerControl();
}

int TagDlgGcCall::AnswerControl() {
  if (crn_ == 0) return -1;
  const int r = rt_.AnswerCall(crn_);
  if (r != 0) {
    LogError("gc_AnswerCall() err, ret=%d, crn=0x%lx", r, crn_);
    const int value = rt_.ResultValue(lineDev_);
    const std::string text = rt_.ResultMsg(lineDev_);
    LineLogError(text);
    // A failure whose value is 0 or whose text reads "Success" counts as answered; any other
    // failure sets answerFailed_, hangs up and returns -1.
    if (value != 0 && text != "Success") {
      answerFailed_ = true;
      Hangup();
      return -1;
    }
  }
  answerFailed_ = false;
  LineLog("gc_AnswerCall SUCCESS");
  return 0;
}

// Stores the count without touching the channel; WaitOnceDirect writes it to the channel on its
// next call.
int TagDlgGcCall::SetRingCount(int rings) {
  ringCount_ = rings;
  ringsCounted_ = 0;
  return 0;
}

int TagDlgGcCall::GetCallerId(std::string& out) {
  out.clear();
  if (initResult != 0) return 0;
  if (!directVoice_) {
    // In call-control mode, the number comes only from the call's information, and the key
    // fallback below is not reached.
    if (crn_ != 0) rt_.GetCallInfo(crn_, CallInfo::kCallingNumber, &out);
    return int(out.size());
  }
  const int r = rt_.GetCallerId(voice_, &out);
  if (r != 0) {
    out.clear();
    const int error = rt_.LastError(voice_);
    // Error 129 and error 130 get fixed texts; any other error gets the channel's own error text.
    const std::string why = error == kErrCallerBlocked     ? "Caller ID information blocked"
                            : error == kErrCallerOutOfArea ? "Caller out of area"
                                                           : "Error: " + rt_.ErrorText(voice_);
    Log("dx_gtcallid()=%d: %s", r, why.c_str());
  } else {
    Log("dx_gtcallid()=%d: %s", r, out.c_str());
  }
  if (out.empty() && keysLen > 0) {
    // The caller's number came as keys before the answer.
    out.assign(HeldKeys());
    Log("DTMF callid=%s", out.c_str());
  }
  return int(out.size());
}

int TagDlgGcCall::GetCalleeId(std::string& out) {
  out.clear();
  if (directVoice_ || initResult != 0) return 0;
  // The number kept from the offered call is used when there is no call or when the query fails.
  if (crn_ == 0 || rt_.GetCallInfo(crn_, CallInfo::kCalledNumber, &out) != 0) out = calledNumber_;
  return int(out.size());
}

int TagDlgGcCall::GetFirstCalleeId(std::string& out) {
  out.clear();
  if (crn_ == 0) {
    LineLog("GetFirstCalleeId: crn = -1.");
    return 0;
  }
  std::string elements;
  // The user elements are read only so that a failure is logged; the result is always 0 with out
  // empty.
  if (rt_.GetCallInfo(crn_, CallInfo::kUserElements, &elements) != 0) LineLogError("gc_GetCallInfo(U_IES) Err.");
  return 0;
}

// ---------------------------------------------------------------- outbound

int TagDlgGcCall::Dial(std::string_view number) {
  // The dial time is stamped before the init check, and both OutCall's limit and the connect time
  // logged by CheckDialDirect count from it.
  dialStart_ = TickMs();
  if (initResult != 0) return -1;
  return directVoice_ ? DialDirect(number) : MakeCall(number);
}

void TagDlgGcCall::ApplyTones() {
  // With no tones configured, the channel's tone set is left as it is; otherwise the whole set is
  // replaced.
  if (tones.empty()) return;
  rt_.DeleteTones(voice_);
  for (const auto& [number, tone] : tones) {
    const auto& v = tone.values;
    ToneDef t;
    t.id = number;
    t.freq1 = v[0];
    t.dev1 = v[1];
    t.freq2 = v[2];
    t.dev2 = v[3];
    // The table's times are scaled down by ten: an on time of 500 becomes 50.
    t.on = v[4] / 10;
    t.onDev = v[5] / 10;
    t.off = v[6] / 10;
    t.offDev = v[7] / 10;
    t.repeat = v[8];
    rt_.ChangeTone(voice_, t);
  }
  // The disconnect tone is added again after the old tones are deleted, and only then is
  // call-progress analysis set up.
  AddDisconnectTone();
  rt_.InitCallProgress(voice_);
}

int TagDlgGcCall::DialDirect(std::string_view number) {
  state.store(kCallIdle);
  // Any previous call is hung up first unless a conference recording runs; the state is set to
  // idle again because Hangup may change it.
  if (!confRecording_) Hangup();
  state.store(kCallIdle);
  rt_.SetHook(voice_, true);
  ApplyTones();
  // The call-progress parameters are the board's defaults for this line.
  rt_.Note("dx_clrcap", voice_, 0);
  // Dial only starts the call; CheckDial polls for its outcome.
  const int r = rt_.Dial(voice_, number, true);
  if (r != 0) {
    LogError("dx_dial('%s') fail: %d", std::string(number).c_str(), r);
    Hangup();
    return -1;
  }
  Log("Dial(%s) ...", std::string(number).c_str());
  return 0;
}

int TagDlgGcCall::MakeCall(std::string_view number) {
  state.store(kCallIdle);
  if (!confRecording_) Hangup();
  state.store(kCallIdle);
  if (hasVoice_ && WaitUnblocked() != 0) {
    Hangup();
    return -1;
  }
  // The call works on a copy of block_, so the per-call fields set below do not carry over to the
  // next call.
  MakeCallBlock block = block_;
  if (hasVoice_ && !callerIdOut.empty()) {
    const std::string calling = callerIdOut.substr(0, kCallingNumberMax);
    if (isdn_) {
      block.callingNumber = calling;
    } else {
      rt_.SetCallingNum(lineDev_, calling);
    }
  }
  if (isdn_) {
    block.calledSubAddress = subAddr2;
    block.callingSubAddress = subAddr1;
    // The user elements are the first sigDataOutLen bytes of sigData.
    block.userElements.assign(reinterpret_cast<const char*>(sigData.data()), size_t(sigDataOutLen));
  }
  // crn_ is cleared before the call, so a failed MakeCall leaves no call reference behind.
  crn_ = 0;
  const int r = rt_.MakeCall(lineDev_, number, isdn_ ? &block : nullptr, &crn_);
  if (r != 0) {
    crn_ = 0;
    LogError("gc_MakeCall('%s') fail: %d\n", std::string(number).c_str(), r);
    Hangup();
    return -1;
  }
  Log("Dial(%s, %s) ...", std::string(number).c_str(), callerIdOut.c_str());
  return 0;
}

// 1 when connected, 2 when the control mode counts alerting as connected, 0 while still dialling,
// and a negative value when the call failed or the line is not open.
int TagDlgGcCall::CheckDial() {
  if (initResult != 0) return -3;
  return directVoice_ ? CheckDialDirect() : CheckDialControl();
}

int TagDlgGcCall::CheckDialDirect() {
  const int s = state.load();
  if (s == kCallConnected) return 1;
  // Any state other than idle or connected means the call already ended: -3.
  if (s != kCallIdle) return -3;
  const int e = Poll();
  lastEvent_ = e;
  if (e == kLeDialDone) {
    // Dialled without the analysis: nothing says the call was answered.
    state.store(kCallBusy);
    LineLog("HV_EVT_DIAL");
    Hangup();
    return -1;
  }
  if (e == kLePolarity) {
    state.store(kCallConnected);
    LineLog("Connected.");
    ClearKeys();
    return 1;
  }
  if (e != kLeCallProgress) return 0;
  // The analysis result decides the outcome: connect or fax tone gives 1, no dial tone gives -1,
  // busy gives -3, anything else gives -4.
  const int cp = rt_.CallProgressResult(voice_);
  switch (cp) {
    case kCpConnect:
    case kCpFaxTone:
      Log("Connect OK, dt=%d", int(TickMs() - dialStart_));
      state.store(kCallConnected);
      LineLog(cp == kCpConnect ? "CR_CNCT" : "CR_FAXTONE");
      LineLog("Connected.");
      ClearKeys();
      return 1;
    case kCpNoDialTone:
      state.store(kCallBusy);
      Hangup();
      LineLog("CR_NODIALTONE");
      return -1;
    case kCpBusy:
      state.store(kCallBusy);
      Hangup();
      LineLog("CR_BUSY");
      return -3;
    default:
      state.store(kCallFailed);
      Log("Other: ret=%d", cp);
      Hangup();
      return -4;
  }
}

int TagDlgGcCall::CheckDialControl() {
  const int s = state.load();
  if (s == kCallConnected) return 1;
  if (s != kCallIdle) return -3;
  const int e = Poll();
  lastEvent_ = e;
  // Alerting counts as connected only when dialOnFlag is set, and it returns 2.
  if (e == kLeAlerting && dialOnFlag != 0) {
    state.store(kCallConnected);
    return 2;
  }
  // A disconnection maps by the result text: an empty text gives -2 (no answer), a text containing
  // "busy" gives -3, any other text gives -4.
  if (e == kLeDisconnected) {
    const std::string text = rt_.ResultMsg(lineDev_);
    int r = -4;
    if (text.empty()) {
      LineLog("CR_NOANS");
      r = -2;
    } else {
      LineLog(text);
      if (text.find("busy") != std::string::npos) r = -3;
    }
    Hangup();
    return r;
  }
  if (e == kLeConnected) {
    state.store(kCallConnected);
    LineLog("CR_CNCT");
    return 1;
  }
  return 0;
}

int TagDlgGcCall::OutCall(std::string_view number) {
  if (initResult != 0) return -4;
  const int d = Dial(number);
  if (directVoice_) {
    if (d != 0) return -3;
    // With dialOnFlag and dialOnSeconds of 10, the limit is 10000 ms; without the flag it is 45000
    // ms.
    int64_t limit = dialOnFlag != 0 ? int64_t(dialOnSeconds) * 1000 : kOutCallMs;
    limit = std::max(limit, kMinDialLimitMs);
    dialling_ = true;
    while (!abortFlag.load(std::memory_order_relaxed) && dialling_ && state.load() == kCallIdle) {
      const WakeEvent::Ticket ticket = wake.Take();
      // Any nonzero CheckDial result ends the loop; the state that CheckDial left then decides the
      // return value.
      if (CheckDial() != 0) break;
      if (TickMs() - dialStart_ >= limit) {
        if (dialOnFlag != 0) {
          // Counts as connected without an answer signal: the analysis
          // stops, the channel is free for the call.
          rt_.Stop(voice_);
          PollTimes(1);
          state.store(kCallConnected);
        }
        break;
      }
      // After an event, the loop polls again without pausing.
      if (lastEvent_ != kLeNone) continue;
      // The pause never passes the limit: with 50 ms left, it waits 50 ms instead of 120.
      Pause(ticket, std::min(kDialPollMs, limit - (TickMs() - dialStart_)));
    }
    dialling_ = false;
    switch (state.load()) {
      case kCallConnected: ClearKeys(); return 0;
      case kCallIdle:
        Hangup();
        LineLog("Connect Failed, TimeOut");
        return -2;
      case kCallDisconnected:
      case kCallBusy:
      case kCallFailed: LineLog("Connect Failed."); return -3;
      default: return -4;
    }
  }
  // Call-control mode: a failed Dial returns -1 without polling.
  if (d != 0) {
    state.store(kCallDisconnected);
    return -1;
  }
  int r = 0;
  while (!abortFlag.load(std::memory_order_relaxed) && state.load() == kCallIdle) {
    const WakeEvent::Ticket ticket = wake.Take();
    r = CheckDial();
    // CheckDial's own result is returned for any state the switch below does not name.
    if (r != 0 || TickMs() - dialStart_ >= kOutCallMs) break;
    if (lastEvent_ != kLeNone) continue;
    Pause(ticket, std::min(kDialPollMs, kOutCallMs - (TickMs() - dialStart_)));
  }
  switch (state.load()) {
    case kCallConnected:
      LineLog("Connect OK");
      ClearKeys();
      return 0;
    case kCallIdle:
      Hangup();
      LineLog("Connect Failed, TimeOut");
      return -2;
    // A failed call is reported as a timeout, with -2, and the line is marked disconnected.
    case kCallFailed:
      Hangup();
      LineLog("Connect Failed, TimeOut");
      state.store(kCallDisconnected);
      return -2;
    default: state.store(kCallDisconnected); return r;
  }
}

// ---------------------------------------------------------------- tones

void TagDlgGcCall::SetBusyPara(int a, int b, int c) {
  // Both durations are scaled down by ten (500 becomes 50) and the count is kept as it is; a
  // direct voice line with an open channel rebuilds its tones at once.
  dial_.busy[0] = a / 10;
  dial_.busy[1] = b / 10;
  dial_.busy[2] = c;
  if (directVoice_ && voice_ >= 0) ApplyTones();
}

void TagDlgGcCall::SetRingbackPara(int a, int b, int c) {
  dial_.ringback[0] = a / 10;
  dial_.ringback[1] = b / 10;
  dial_.ringback[2] = c;
  if (directVoice_ && voice_ >= 0) ApplyTones();
}

// Frequency and deviation are stored unscaled.
void TagDlgGcCall::SetSignalFreqPara(int a, int b) {
  dial_.freq = a;
  dial_.deviation = b;
  if (directVoice_ && voice_ >= 0) ApplyTones();
}

// ---------------------------------------------------------------- transfer

int TagDlgGcCall::TransferTo(std::string_view number) {
  Log("TransferTo(%s)", std::string(number).c_str());
  // Transfer is only possible in call-control mode, on a connected call.
  if (directVoice_) return -1;
  if (state.load() != kCallConnected || crn_ == 0) {
    LineLogError("TransferTo() Err, conn-state not CONNSTAT_CONNECTED.");
    return -2;
  }
  if (rt_.BlindTransfer(crn_, number, kTransferMs) != 0) {
    const int value = rt_.ErrorValue();
    LogError("gc_BlindTransfer() ErrorValue: %d - %s", value, rt_.ResultMsg(lineDev_).c_str());
    Hangup();
    // The library's error values are positive: a failure reads as one.
    return value > 0 ? -value : (value < 0 ? value : -1);
  }
  // After a blind transfer the call is released and forgotten; play stops, and five polls read
  // what the transfer left before the line is marked disconnected.
  rt_.ReleaseCall(crn_);
  crn_ = 0;
  StopPlay();
  PollTimes(5);
  state.store(kCallDisconnected);
  LineLog("OK.");
  return 0;
}

}  // namespace hv
