// TagDlgGcCall: opening and closing the trunk, the device poll and its
// event codes, CheckLine, keys, hanging up and resetting the line device.
#include "lines/board/dlggc_call.h"

#include <algorithm>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/runcfg.h"
#include "base/status.h"
#include "base/text.h"
#include "lines/board/dlggc_drive.h"
#include "lines/key_collect.h"

namespace hv {

using namespace board;

namespace {

// Open, close and hang-up each drain this many queued events, discarding the codes but keeping
// their side effects such as keys, isBlocked and crn_.
constexpr int kEventPolls = 5;
constexpr int64_t kMaxCheckMs = 250;    // a wait polls at least this often
constexpr int64_t kDigitPollMs = 200;   // the digit poll's maximum time
constexpr int64_t kDigitGraceMs = 100;  // its event may come a little late
// ResetLine waits at most 60 idle periods of 150 ms, about 9 s, for the line device to report its
// state.
constexpr int kResetPolls = 60;
constexpr int64_t kResetPollMs = 150;
// SetKeys waits at least 60 ms per key and gives up 2000 ms after that. For 5 keys the dial is
// done no earlier than 300 ms and at the latest 2300 ms after it starts.
constexpr int64_t kKeyToneMs = 60;  // SetKeys: per key sent
constexpr int64_t kDialToneGraceMs = 2000;
constexpr int kDisconnectToneHz = 450, kDisconnectToneDev = 30;
// With 10 ms units, 35 is 350 ms on and 350 ms off, and 6 allows 60 ms either way.
constexpr int kDisconnectCadence = 35, kDisconnectCadenceDev = 6;  // 10 ms units
constexpr int kDisconnectRepeat = 2;

// Only uppercase A-D count. Translate drops any other character found in a digit event.
bool IsKey(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D'); }

}  // namespace

namespace {

// 450 Hz, 350 ms on and off, twice.
ToneDef DisconnectTone() {
  ToneDef t;
  t.id = kDisconnectTone;
  t.freq1 = kDisconnectToneHz;
  t.dev1 = kDisconnectToneDev;
  t.on = kDisconnectCadence;
  t.onDev = kDisconnectCadenceDev;
  t.off = kDisconnectCadence;
  t.offDev = kDisconnectCadenceDev;
  t.repeat = kDisconnectRepeat;
  return t;
}

}  // namespace

// The tone is registered on the voice channel, so a matching tone raises a channel-state tone-on
// event carrying kDisconnectTone. Translate turns that event into a disconnect on direct-voice
// lines.
void TagDlgGcCall::AddDisconnectTone() {
  rt_.Note("dx_bldstcad", voice_, 0);
  rt_.AddTone(voice_, DisconnectTone());
}

// ---------------------------------------------------------------- opening

TagDlgGcCall::TagDlgGcCall(int index, int line, TagDlgGcDrive* card, const trunk_struct& trunk)
    : conf(*card, *this, [this] { RestoreVoiceRoute(); }), drive_(card), rt_(card->Runtime()), index_(index) {
  // Chooses the direct path, where the trunk is driven through its voice channel, when no digital
  // boards are present or the trunk names no network device. Otherwise the line is opened through
  // call control.
  lineNo = line;
  channelIndex = index;
  this->card = card;
  hasVoice_ = trunk.kind == 1;
  protocol_ = trunk.protocol;
  networkName_ = trunk.networkName;
  voiceName_ = trunk.voiceName;
  directVoice_ = !(DigitalBoardsPresent() && !networkName_.empty());
  std::string error;
  const int result = directVoice_ ? OpenDirect(trunk, &error) : OpenControl(trunk, &error);
  // Handles are watched and the call registered with the driver even when opening failed, matching
  // the destructor, which undoes both whatever the result. initResult keeps the failure, and
  // hang-up and digit polling check it.
  WatchHandles(true);
  drive_->SetTrunkCall(index_, this);
  if (result != 0) {
    LineLogError(error);
    TheHostUi().MessageBox("InitTelCard", error);
    initResult = result;
    return;
  }
  keysLen = 0;
  keys[0] = 0;
  if (voice_ >= 0) rt_.ClearDigits(voice_);
}

int TagDlgGcCall::OpenControl(const trunk_struct& t, std::string* error) {
  lineType.store(kLineDigital);
  isBlocked.store(1);  // until the network's unblock event
  // A protocol counts as ISDN only when its name starts with lowercase "isdn".
  isdn_ = protocol_.rfind("isdn", 0) == 0;
  if (!voiceName_.empty()) {
    voice_ = rt_.Open(Family::kVoice, voiceName_);
    if (voice_ < 0) {
      *error = StrFormat("dx_open('%s') err", voiceName_.c_str());
      return -1;
    }
    ownVoice_ = true;
  }
  if (isdn_) {
    // The set-up block of outbound calls: numbering from isdn.ini, the
    // calling number from the run configuration.
    block_.addressPlan = drive_->addressPlan;
    block_.addressType = drive_->addressType;
    block_.subAddressType = drive_->subAddressType;
    block_.callingNumber = TheRunCfg().isdn_calling_number;
    rt_.Note("gc_util_insert_parm_val", -1, 0);
  }
  (void)t;
  // Open failures return distinct codes: -1 for the voice channel, -2 and -3 from OpenLineDevice,
  // -5 for routing.
  if (const int r = OpenLineDevice(error); r != 0) return r;
  int slot = -1;
  // Failing to read a transmit slot is only logged; the open goes on.
  if (voice_ >= 0 && rt_.GetXmitSlot(voice_, kSideVoice, &slot) != 0) LineLog("dx_getxmitslot() Err.");
  if (rt_.GetXmitSlot(net_, kSideDigital, &slot) != 0) LineLog("dt_getxmitslot() Err.");
  // For ISDN, the separately opened voice channel is routed full duplex to the network time slot;
  // a routing failure fails the whole open.
  if (voice_ >= 0 && isdn_) {
    if (drive_->RouteSlots(net_, kRouteDigital, voice_, kRouteVoice, kFullDuplex) != 0) {
      *error = StrFormat("nr_scroute(%d) err", net_);
      return -5;
    }
  } else if (voice_ >= 0) {
    // The line device carries the voice channel: use its handle.
    rt_.Close(voice_);
    ownVoice_ = false;
    voice_ = -1;
    if (rt_.GetResource(lineDev_, Resource::kVoice, &voice_) != 0) voice_ = -1;
  }
  // handles_ lists the open devices in the order line device, voice, network; NextEvent waits
  // across all of them.
  handles_.clear();
  for (int h : {lineDev_, voice_, net_}) {
    if (h >= 0) handles_.push_back(h);
  }
  PollTimes(kEventPolls);
  return 0;
}

int TagDlgGcCall::OpenLineDevice(std::string* error) {
  const bool withVoice = hasVoice_ && !isdn_ && !voiceName_.empty() && !networkName_.empty();
  // With protocol "pdk_us", network "dtiB1T1" and voice "dxxxB1C1", a non-ISDN trunk with voice
  // opens ":P_pdk_us:N_dtiB1T1:V_dxxxB1C1". Otherwise the ":V_" part is left out.
  const std::string name =
      withVoice ? StrFormat(":P_%s:N_%s:V_%s", protocol_.c_str(), networkName_.c_str(), voiceName_.c_str())
                : StrFormat(":P_%s:N_%s", protocol_.c_str(), networkName_.c_str());
  const int r = rt_.OpenLine(name, &lineDev_);
  if (r != 0) {
    lineDev_ = -1;
    *error = StrFormat("line=%d, gc_OpenEx('%s') err, errno=%d, ret=%d", lineNo, name.c_str(), rt_.ErrorValue(), r);
    return -2;
  }
  if (const int g = rt_.GetResource(lineDev_, Resource::kNetwork, &net_); g != 0) {
    net_ = -1;
    *error = StrFormat("gc_GetResourceH() err, ret=%d", g);
    return -3;
  }
  return 0;
}

int TagDlgGcCall::OpenDirect(const trunk_struct&, std::string* error) {
  lineType.store(kLineAnalogTrunk);
  voice_ = rt_.Open(Family::kVoice, voiceName_);
  if (voice_ < 0) {
    *error = StrFormat("line=%d, dx_open('%s') err, errno=%d", lineNo, voiceName_.c_str(), rt_.LastError(voice_));
    return -2;
  }
  ownVoice_ = true;
  handles_ = {voice_};
  // Hook reporting, the ring count and the ring event mask are set so the idle channel reports
  // incoming rings; Hangup sets the last two again after each call.
  rt_.SetParm(voice_, kParmHookReport, 1);
  rt_.SetParm(voice_, kParmRingCount, ringCount_);
  rt_.SetEventMask(voice_, kEvMaskRing);
  int slot = -1;
  if (rt_.GetXmitSlot(voice_, kSideVoice, &slot) != 0) LineLog("dx_getxmitslot() Err.");
  if (rt_.GetXmitSlot(voice_, kSideAnalog, &slot) != 0) LineLog("ag_getxmitslot() Err.");
  drive_->RouteSlots(voice_, kRouteAnalog, voice_, kRouteVoice, kFullDuplex);
  // Tones defined earlier on the channel are deleted first, so the disconnect tone is the only one
  // registered here.
  rt_.DeleteTones(voice_);
  AddDisconnectTone();
  return 0;
}

void TagDlgGcCall::WatchHandles(bool on) {
  // Every open handle then signals this line's wake event, or stops signalling it, so a thread
  // waiting in Pause or DigitPoll is woken by device events.
  for (int h : handles_) rt_.SetNotify(h, on ? &wake : nullptr);
}

TagDlgGcCall::~TagDlgGcCall() {
  // The abort flag is set first, so a running DigitPoll or SetKeys loop stops waiting.
  abortFlag.store(1);
  PollTimes(kEventPolls);
  if (faxChannel_ >= 0) ReleaseFaxChannel(faxChannel_);
  if (voice_ >= 0) StopVoice();
  WatchHandles(false);  // no event may reach this line's wake any more
  LineLog("CloseCh())...");
  LineLog("UnlinkSelf()...");
  // The voice route is left only when the open succeeded. The call is unregistered from the driver
  // before its own voice channel is closed.
  if (voice_ >= 0 && initResult == 0) LeaveVoiceRoute();
  drive_->SetTrunkCall(index_, nullptr);
  if (ownVoice_ && voice_ >= 0) rt_.Close(voice_);
  if (!directVoice_) {
    if (isdn_) rt_.Note("gc_util_delete_parm_blk", -1, 0);
    if (lineDev_ >= 0) LineLog(rt_.CloseLine(lineDev_) == 0 ? "gc_Close() OK." : "gc_Close() Err.");
    LineLog("CloseCh().");
  }
}

// ---------------------------------------------------------------- routes

int TagDlgGcCall::LeaveVoiceRoute() {
  // Returns -1 when either side is missing; otherwise both directions between the line side and
  // the voice channel are unrouted.
  if (voice_ < 0 || LineDevice() < 0) return -1;
  return drive_->UnrouteSlots(LineDevice(), LineSide(), voice_, kRouteVoice, kFullDuplex);
}

int TagDlgGcCall::RestoreVoiceRoute() {
  if (voice_ < 0 || LineDevice() < 0) return -1;
  return drive_->RouteSlots(LineDevice(), LineSide(), voice_, kRouteVoice, kFullDuplex);
}

// ---------------------------------------------------------------- events

bool TagDlgGcCall::NextEvent(Event* ev) {
  // Events that DigitPoll set aside come first, in arrival order. Only then is a non-blocking wait
  // (timeout 0) made across all handles.
  if (!deferred_.empty()) {
    *ev = std::move(deferred_.front());
    deferred_.pop_front();
    return true;
  }
  return !handles_.empty() && rt_.WaitEvent(handles_, 0, ev) == 0;
}

int TagDlgGcCall::Poll() {
  Event ev;
  if (!NextEvent(&ev)) return kLeNone;
  return Translate(ev);
}

void TagDlgGcCall::PollTimes(int n) {
  for (int i = 0; i < n; ++i) Poll();
}

void TagDlgGcCall::Pause(WakeEvent::Ticket ticket, int64_t ms) {
  // While deferred events are pending there is no waiting, because the next poll returns one at
  // once.
  if (!deferred_.empty()) return;
  WaitForEvent(ticket, TickMs() + ms);
}

int TagDlgGcCall::Translate(const Event& ev) {
  // Call-control events exist only on lines opened through call control; every other event is
  // decoded by its type.
  if (!directVoice_ && rt_.MetaEvent(ev)) return TranslateCallControl(ev);
  switch (ev.type) {
    case kEvChannelState:
      // Rings are reported as kLeConnected and ring-off as kLeDisconnected.
      if (ev.data == kCstRings) {
        LineLog("DE_RINGS");
        return kLeConnected;
      }
      if (ev.data == kCstRingOff) {
        LineLog("DE_RNGOFF");
        return kLeDisconnected;
      }
      // The disconnect tone and a polarity reversal are recognised only on direct-voice lines.
      if (directVoice_ && ev.data == kCstToneOn && ev.data2 == kDisconnectTone) {
        LineLog("POTS_DISCTONE");
        return kLeDisconnected;
      }
      if (directVoice_ && ev.data == kCstPolarity) {
        LineLog(HV_GBK("DE_LCREV: 极性反转..."));
        return kLePolarity;
      }
      Log(HV_GBK("TDX_CST:消息类型:%d").c_str(), ev.data);
      return kLeNone;
    case kEvPlay: LineLog("TDX_PLAY"); return kLePlayDone;
    case kEvRecord: LineLog("HV_EVT_RECORD"); return kLeRecordDone;
    case kEvDigits: {
      LineLog(directVoice_ ? "HV_EVT_GETDIG" : "TDX_GETDIG");
      std::string got;
      // Keys are filtered through IsKey and added to the buffer only when at least one is left.
      for (char c : ev.text) {
        if (IsKey(c)) got.push_back(c);
      }
      if (!got.empty()) AddKeys(got);
      return kLeDigitsDone;
    }
    case kEvDial: LineLog("TDX_DIAL"); return kLeDialDone;
    case kEvCallProgress: LineLog("HV_EVT_CALLP"); return kLeCallProgress;
    case kEvVoiceError:
      LineLogError("TDX_ERROR " + (ev.text.empty() ? rt_.ErrorText(ev.handle) : ev.text));
      return kLeNone;
    // The type of an unknown event is logged in hex on direct lines and in decimal on the others.
    default: Log(directVoice_ ? "h=%ld, type=0x%X" : "h=%ld, type=%d", long(ev.handle), ev.type); return kLeNone;
  }
}

int TagDlgGcCall::TranslateCallControl(const Event& ev) {
  // The first switch logs each recognised event and rejects all others. Proceeding, progressing,
  // call status, release and drop are logged, but the second switch maps them to kLeNone.
  switch (ev.gcEvent) {
    case kGcOffered:
    case kGcAnswered:
    case kGcConnected:
    case kGcDisconnected:
    case kGcBlocked:
    case kGcRestartFail:
    case kGcUnblocked:
    case kGcResetLineDev:
    case kGcAccept:
    case kGcAlerting:
    case kGcTaskFail:
    case kGcBlindTransfer:
    case kGcProceeding:
    case kGcProgressing:
    case kGcCallStatus:
    case kGcReleaseCall:
    case kGcDropCall: LineLog(GcEventName(ev.gcEvent)); break;
    default: Log(HV_GBK("未定义的消息:Type=0x%x,").c_str(), ev.gcEvent); return kLeNone;
  }
  switch (ev.gcEvent) {
    case kGcOffered: {
      // crn_ is kept for the drop and release in Hangup. The called number is cleared first, so a
      // failed lookup leaves it empty.
      crn_ = ev.crn;
      calledNumber_.clear();
      rt_.GetCallInfo(crn_, CallInfo::kCalledNumber, &calledNumber_);
      // Raw signalling the call brought waits for GetSigRawData.
      std::string elements;
      if (rt_.GetCallInfo(crn_, CallInfo::kUserElements, &elements) == 0 && !elements.empty()) {
        ReceiveSigRawData(elements);
      }
      return kLeOffered;
    }
    case kGcAnswered:
    case kGcConnected: return kLeConnected;
    case kGcDisconnected: return kLeDisconnected;
    case kGcBlocked:
    // isBlocked follows the line: blocked or a failed restart sets it, unblocked or a line-device
    // reset clears it.
    case kGcRestartFail: isBlocked.store(1); return kLeBlocked;
    case kGcUnblocked:
    case kGcResetLineDev: isBlocked.store(0); return kLeUnblocked;
    case kGcAccept: return kLeAccepted;
    case kGcAlerting: return kLeAlerting;
    case kGcTaskFail: return kLeTaskFail;
    case kGcBlindTransfer: return kLeTransferred;
    default: return kLeNone;
  }
}

bool TagDlgGcCall::CheckLine() {
  TagHvCall::CheckLine();
  // lastEvent_ keeps this poll's code for SetKeys. A permanent line is never hung up here.
  const int e = Poll();
  lastEvent_ = e;
  if (permanent_) return true;
  if (e == kLeDisconnected) {
    Hangup();
    return false;
  }
  // When the background loop prompt ends, it restarts from position 0; a failed restart ends the
  // loop.
  if (e == kLePlayDone && loopPlaying && !loopFile.empty()) {
    // The background loop: the prompt starts again from its beginning.
    if (StartFilePlay(loopFile, 0, false) == 0) {
      loopStartTick = TickMs();
      loopPosition = 0;
    } else {
      loopPlaying = 0;
    }
  }
  return true;
}

int64_t TagDlgGcCall::NextCheckMs() const {
  const int64_t base = TagHvCall::NextCheckMs();
  // A negative base means no deadline and gives 250 ms. Otherwise the smaller value wins: 1000
  // gives 250, and 40 gives 40.
  return base < 0 ? kMaxCheckMs : std::min(base, kMaxCheckMs);
}

// ---------------------------------------------------------------- keys

void TagDlgGcCall::DigitPoll() {
  // Asks for one digit, ending after 200 ms or on loop drop; direct lines also end on the
  // disconnect tone.
  if (voice_ < 0 || initResult != 0) return;
  rt_.ClearTerminations(voice_);
  Terminations t;
  t.maxDigits = 1;
  t.loopDrop = true;
  t.maxTimeMs = int(kDigitPollMs);
  if (directVoice_) t.toneId = kDisconnectTone;
  if (rt_.GetDigits(voice_, t) != 0) return;
  // Waits for the digit function to end; the other events of the channel
  // keep their turn for the next poll.
  const int64_t deadline = TickMs() + kDigitPollMs + kDigitGraceMs;
  bool stopped = false;
  // Reads only the voice channel. A digit event ends the poll, and other events are deferred in
  // order for NextEvent. At the deadline or on abort the channel is stopped once, and one more
  // pass reads its ending event before returning.
  for (;;) {
    const WakeEvent::Ticket ticket = wake.Take();
    Event ev;
    const int one[] = {voice_};
    if (rt_.WaitEvent(one, 0, &ev) == 0) {
      if (ev.type == kEvDigits) {
        Translate(ev);
        return;
      }
      deferred_.push_back(std::move(ev));
      continue;
    }
    if (stopped) return;
    if (abortFlag.load(std::memory_order_relaxed) || TickMs() >= deadline) {
      rt_.Stop(voice_);  // its event, if any, is read above
      stopped = true;
      continue;
    }
    wake.WaitUntil(ticket, deadline);
  }
}

int TagDlgGcCall::KeysLen() {
  // The line and the digits are polled first, so the count includes keys that arrived since the
  // last call.
  CheckLine();
  DigitPoll();
  return keysLen;
}

void TagDlgGcCall::ClearKeys() {
  EmptyKeys();
  // Clears the channel's own digit buffer and the monitor's key display as well as the local
  // buffer.
  if (voice_ >= 0) rt_.ClearDigits(voice_);
  if (TagMonitor* m = TheLineStatus()) m->SetLineKeys(lineNo, "");
}

int TagDlgGcCall::GetKeys(std::string& out, int maxLen, int timeoutSeconds, char endKey) {
  KeyCollectOptions options;
  options.poll = [this] { DigitPoll(); };
  return CollectLineKeys(*this, out, maxLen, timeoutSeconds, endKey, options);
}

// Returns 0 on every path, including a dial that fails to start.
int TagDlgGcCall::SetKeys(std::string_view text) {
  if (voice_ < 0) return 0;
  const int r = rt_.Dial(voice_, text, false);
  Log("dx_dial(%s): ret=%d", std::string(text).c_str(), r);
  if (r != 0) return 0;
  // The keys take their time on the line; the channel is free again once
  // the dial has ended.
  const int64_t start = TickMs();
  const int64_t least = start + kKeyToneMs * int64_t(text.size());
  const int64_t most = least + kDialToneGraceMs;
  bool dialled = false;
  while (!abortFlag.load(std::memory_order_relaxed)) {
    const WakeEvent::Ticket ticket = wake.Take();
    // A disconnect seen here hangs up and ends the wait.
    if (!CheckLine()) break;
    if (lastEvent_ == kLeDialDone) dialled = true;
    const int64_t now = TickMs();
    if ((dialled && now >= least) || now >= most) break;
    // Any other event re-polls at once without pausing. The loop waits for the dial-done event and
    // then for the per-key minimum; for "12#" that is start+180 ms, with start+2180 ms as the
    // limit.
    if (lastEvent_ != kLeNone) continue;
    Pause(ticket, (dialled ? least : most) - now);
  }
  // A dial whose end was never seen is stopped.
  if (!dialled) rt_.Stop(voice_);
  return 0;
}

// ---------------------------------------------------------------- hanging up

void TagDlgGcCall::Hangup() {
  // A hang-up seen by a poll inside the hang-up is this same hang-up.
  if (inHangup_) return;
  // Polls inside this hang-up can see a disconnect and call Hangup again; the flag makes that
  // inner call return at once.
  inHangup_ = true;
  if (initResult == 0) {
    StopVoice();
    if (directVoice_) {
      rt_.SetHook(voice_, false);
    } else {
      if (crn_ != 0) {
        // The call is released only after a successful drop. crn_ is cleared either way, so a
        // later hang-up never drops the same call again.
        if (rt_.DropCall(crn_, kCauseNormal) != 0) {
          LineLogError("gc_DropCall() Error.");
        } else if (rt_.ReleaseCall(crn_) != 0) {
          LineLogError("gc_ReleaseCallEx() Error.");
        }
        crn_ = 0;
      }
      ResetLine();
    }
  }
  const int s = state.load();
  // A call already ended (or its end already handled by OnDisconn) is not
  // ended again: the handler is not entered twice for one call.
  if (s == kCallDisconnected || s == kCallDialFailed || s == kCallNone || s == kCallDisconnHandled) {
    inHangup_ = false;
    return;
  }
  // Keys are cleared and queued events drained before the state becomes disconnected.
  ClearKeys();
  PollTimes(kEventPolls);
  state.store(kCallDisconnected);
  confRecording_ = false;
  // Ring detection is re-armed so a direct line can take its next call.
  if (directVoice_ && initResult == 0) {
    rt_.SetParm(voice_, kParmRingCount, ringCount_);
    rt_.SetEventMask(voice_, kEvMaskRing);
  }
  inHangup_ = false;
}

void TagDlgGcCall::ResetLine() {
  // With no line device there is nothing to reset, so the channel is reopened.
  waitPosted_ = false;
  if (lineDev_ < 0) {
    ReopenChannel();
    return;
  }
  if (rt_.ResetLineDev(lineDev_) != 0) {
    const std::string text = rt_.ResultMsg(lineDev_);
    LineLogError("gc_ResetLineDev() Error.");
    LineLogError(text);
    // A failed reset reopens the channel unless the result text is "Success" or the result value
    // is 0.
    if (text != "Success" && rt_.ResultValue(lineDev_) != 0) ReopenChannel();
    return;
  }
  for (int i = 0; i < kResetPolls; ++i) {
    const WakeEvent::Ticket ticket = wake.Take();
    const int e = Poll();
    // Blocked, unblocked or task-fail ends the wait. Any other event does not use up one of the 60
    // idle periods.
    if (e == kLeBlocked || e == kLeUnblocked || e == kLeTaskFail) return;
    if (e != kLeNone) {
      --i;  // another event: not a poll period
      continue;
    }
    Pause(ticket, kResetPollMs);
  }
}

void TagDlgGcCall::ReopenChannel() {
  LineLogError("ReOpen Chanel...");
  // Notifications are detached before the handles change. voice_ is kept only when this call
  // opened it; otherwise it came from the old line device.
  WatchHandles(false);
  if (lineDev_ >= 0) rt_.CloseLine(lineDev_);
  lineDev_ = -1;
  net_ = -1;
  if (!ownVoice_) voice_ = -1;
  std::string error;
  int r = OpenLineDevice(&error);
  if (r == 0 && !ownVoice_ && hasVoice_ && rt_.GetResource(lineDev_, Resource::kVoice, &voice_) != 0) voice_ = -1;
  // An ISDN voice channel that this call owns is routed again to the new network slot; for other
  // trunks with voice, the voice resource is taken from the new line device.
  if (r == 0 && ownVoice_ && isdn_) r = drive_->RouteSlots(net_, kRouteDigital, voice_, kRouteVoice, kFullDuplex);
  // Handles are rebuilt and watched even when the reopen fails, holding only the devices that did
  // open. The line counts as blocked until its unblock event.
  handles_.clear();
  for (int h : {lineDev_, voice_, net_}) {
    if (h >= 0) handles_.push_back(h);
  }
  WatchHandles(true);
  isBlocked.store(1);
  if (r != 0) {
    LineLogError(error);
    LineLogError("ReOpen Chanel Failed.");
  } else {
    LineLogError("ReOpen Chanel OK.");
  }
}

}  // namespace hv
