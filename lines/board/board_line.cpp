/*
 * Drives one board line through the board runtime. The constructors open a trunk's devices
 * (OpenTrunk) or take over a station's device, and point each handle's notifications at the line's
 * wake event. Poll turns one queued device event into a LineEvent code. WaitOnce, WaitRing,
 * IsRings, CheckLine and GetHookState build on Poll. Answer and Hangup act either on the call
 * (crn_, lineDev_) or on the voice channel's hook, as directVoice_ selects. Station lines leave
 * most operations to TagHvCall and take the driver's station lock around station-device calls.
 */
#include "lines/board/board_line.h"

#include <algorithm>

#include "base/clock.h"
#include "base/host_ui.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "lines/board/dlggc_drive.h"

namespace hv {

using namespace board;

namespace {
// kEventPolls is how many polls drain pending events after a call-control line opens and after a
// hangup; kMaxCheckMs caps NextCheckMs so CheckLine polls at least every 250 ms.
constexpr int kEventPolls = 5;
constexpr int64_t kMaxCheckMs = 250;
}  // namespace

// The trunk registers with the card after OpenTrunk even when opening failed, so the card's
// routing and conference primitives find it by index; initResult then tells the other methods to
// do nothing.
TagBoardLine::TagBoardLine(int index, int line, TagDlgGcDrive* card, const trunk_struct& trunk)
    : drive_(card), index_(index) {
  lineNo = line;
  channelIndex = index;
  this->card = card;
  OpenTrunk(trunk);
  drive_->SetTrunkCall(index, this);
}

// The station is taken off the bus and its event mask set under the station lock; a failing mask
// is only logged.
TagBoardLine::TagBoardLine(int index, int line, TagDlgGcDrive* card, const msi_struct& station)
    : drive_(card), index_(index), station_(station.index) {
  lineNo = line;
  channelIndex = index;
  this->card = card;
  lineType.store(kLineStation);
  stationDev_ = station.device;
  BoardRuntime& rt = drive_->Runtime();
  std::lock_guard lock(drive_->StationLock());
  rt.Unlisten(stationDev_, kSideStation);
  if (rt.SetStationEventMask(stationDev_, kStationEvMask) != 0) LineLog("ms_setevtmsk() Err!");
  rt.SetNotify(stationDev_, &wake);
}

void TagBoardLine::OpenTrunk(const trunk_struct& t) {
  BoardRuntime& rt = drive_->Runtime();
  // Call-control mode needs both digital boards and a network name, so a trunk with an empty
  // networkName always runs in direct voice mode.
  directVoice_ = !(DigitalBoardsPresent() && !t.networkName.empty());
  std::string error;
  int result = 0;
  if (!directVoice_) {
    lineType.store(kLineDigital);
    isBlocked.store(1);  // until the network unblocks the line
    if (!t.voiceName.empty()) {
      voice_ = rt.Open(Family::kVoice, t.voiceName);
      // ownVoice_ marks a channel opened by name, which the destructor must close itself.
      ownVoice_ = voice_ >= 0;
      if (voice_ < 0) {
        error = StrFormat("dx_open('%s') err", t.voiceName.c_str());
        result = -1;
      }
    }
    // rfind at position 0 is a prefix test: a protocol "isdn..." counts as ISDN, "r2" does not.
    const bool isdn = t.protocol.rfind("isdn", 0) == 0;
    // Only a kind-1 non-ISDN trunk with a voice name gets the :V_ part, e.g. protocol "r2",
    // network "dtiB1T1", voice "dxxxB1C1" give ":P_r2:N_dtiB1T1:V_dxxxB1C1".
    const std::string name =
        t.kind == 1 && !isdn && !t.voiceName.empty()
            ? StrFormat(":P_%s:N_%s:V_%s", t.protocol.c_str(), t.networkName.c_str(), t.voiceName.c_str())
            : StrFormat(":P_%s:N_%s", t.protocol.c_str(), t.networkName.c_str());
    if (result == 0) {
      if (isdn) rt.Note("gc_util_insert_parm_val", -1, 0);
      const int r = rt.OpenLine(name, &lineDev_);
      if (r != 0) {
        error = StrFormat("line=%d, gc_OpenEx('%s') err, errno=%d, ret=%d", lineNo, name.c_str(), rt.ErrorValue(), r);
        result = -2;
      }
    }
    // Each step runs only while result is still 0, so the first failure's text and code are the
    // ones reported.
    if (result == 0 && rt.GetResource(lineDev_, Resource::kNetwork, &net_) != 0) {
      error = StrFormat("gc_GetResourceH() err, ret=%d", -1);
      result = -3;
    }
    if (result == 0) {
      int slot = -1;
      if (voice_ >= 0 && rt.GetXmitSlot(voice_, kSideVoice, &slot) != 0) LineLog("dx_getxmitslot() Err.");
      if (rt.GetXmitSlot(net_, kSideDigital, &slot) != 0) LineLog("dt_getxmitslot() Err.");
      // ISDN keeps the channel opened by name and routes it to the network slot; otherwise that
      // channel is closed and the line device's own voice resource is fetched, which the
      // destructor leaves alone.
      if (voice_ >= 0 && isdn) {
        if (drive_->RouteSlots(net_, kRouteDigital, voice_, kRouteVoice, kFullDuplex) != 0) {
          error = StrFormat("nr_scroute(%d) err", net_);
          result = -5;
        }
      } else if (voice_ >= 0) {
        rt.Close(voice_);
        ownVoice_ = false;
        rt.GetResource(lineDev_, Resource::kVoice, &voice_);
      }
    }
  } else {
    lineType.store(kLineAnalogTrunk);
    voice_ = rt.Open(Family::kVoice, t.voiceName);
    ownVoice_ = voice_ >= 0;
    if (voice_ < 0) {
      error = StrFormat("line=%d, dx_open('%s') err, errno=%d", lineNo, t.voiceName.c_str(), rt.LastError(voice_));
      result = -2;
    } else {
      // The ring count and ring event mask make the channel report a ring after ringCount_ (2)
      // rings.
      rt.SetParm(voice_, kParmHookReport, 1);
      rt.SetParm(voice_, kParmRingCount, ringCount_);
      rt.SetEventMask(voice_, kEvMaskRing);
      int slot = -1;
      if (rt.GetXmitSlot(voice_, kSideVoice, &slot) != 0) LineLog("dx_getxmitslot() Err.");
      if (rt.GetXmitSlot(voice_, kSideAnalog, &slot) != 0) LineLog("ag_getxmitslot() Err.");
      drive_->RouteSlots(voice_, kRouteAnalog, voice_, kRouteVoice, kFullDuplex);
      // Tones are replaced by one disconnect tone: 450 Hz within 30 Hz, 350 ms on and 350 ms off
      // within 60 ms (10 ms units), repeated twice; Poll reads its tone-on event as a far-end
      // hangup.
      rt.DeleteTones(voice_);
      ToneDef tone;
      tone.id = kDisconnectTone;
      tone.freq1 = 450;
      tone.dev1 = 30;
      tone.on = 35;
      tone.onDev = 6;
      tone.off = 35;
      tone.offDev = 6;
      tone.repeat = 2;
      rt.AddTone(voice_, tone);
      rt.ClearDigits(voice_);
    }
  }
  // Notifications are set before the failure check, so the destructor's clearing covers every
  // handle that did open.
  for (int h : Handles()) rt.SetNotify(h, &wake);
  if (result != 0) {
    LineLogError(error);
    TheHostUi().MessageBox("InitTelCard", error);
    initResult = result;
    return;
  }
  // Draining the first call-control events (such as an unblock) brings blocked_ up to date before
  // the first wait.
  if (!directVoice_) {
    for (int i = 0; i < kEventPolls; ++i) Poll();
  }
}

TagBoardLine::~TagBoardLine() {
  abortFlag.store(1);
  BoardRuntime& rt = drive_->Runtime();
  for (int h : Handles()) rt.SetNotify(h, nullptr);  // no event may reach this line's wake any more
  if (station_ >= 0) return;                         // the card closes its stations
  drive_->SetTrunkCall(index_, nullptr);
  // The voice channel opened by name is closed here (direct voice mode, and
  // ISDN); one fetched from the line device goes with it.
  if (ownVoice_ && voice_ >= 0) rt.Close(voice_);
  if (lineDev_ >= 0) rt.CloseLine(lineDev_);
}

// Only open handles (0 or more) are listed; a line whose devices all failed has none, and Poll
// then returns kLeNone.
std::vector<int> TagBoardLine::Handles() const {
  std::vector<int> h;
  for (int d : {lineDev_, voice_, net_, stationDev_}) {
    if (d >= 0) h.push_back(d);
  }
  return h;
}

// Both return -1 without a voice channel; otherwise they take the line side off its full-duplex
// voice route (for a conference) or put it back.
int TagBoardLine::LeaveVoiceRoute() {
  if (voice_ < 0) return -1;
  return drive_->UnrouteSlots(LineDevice(), LineSide(), voice_, kRouteVoice, kFullDuplex);
}

int TagBoardLine::RestoreVoiceRoute() {
  if (voice_ < 0) return -1;
  return drive_->RouteSlots(LineDevice(), LineSide(), voice_, kRouteVoice, kFullDuplex);
}

int TagBoardLine::Poll() {
  BoardRuntime& rt = drive_->Runtime();
  const std::vector<int> handles = Handles();
  Event ev;
  // A timeout of 0 only looks; with no event queued the result is kLeNone.
  if (handles.empty() || rt.WaitEvent(handles, 0, &ev) != 0) return kLeNone;
  if (rt.MetaEvent(ev)) {
    LineLog(GcEventName(ev.gcEvent));
    switch (ev.gcEvent) {
      // The call reference kept here is what Answer, Hangup and the caller-id methods use.
      case kGcOffered: crn_ = ev.crn; return kLeOffered;
      case kGcAnswered:
      case kGcConnected: return kLeConnected;
      case kGcDisconnected: return kLeDisconnected;
      case kGcBlocked:
      case kGcRestartFail:
        blocked_ = true;
        isBlocked.store(1);
        return kLeBlocked;
      case kGcUnblocked:
      case kGcResetLineDev:
        blocked_ = false;
        isBlocked.store(0);
        return kLeUnblocked;
      case kGcAccept: return kLeAccepted;
      case kGcAlerting: return kLeAlerting;
      case kGcTaskFail: return kLeTaskFail;
      case kGcBlindTransfer: return kLeTransferred;
      default: return kLeNone;
    }
  }
  switch (ev.type) {
    case kEvChannelState:
      // In direct voice mode the rings state counts as connected, which WaitOnce and IsRings
      // answer.
      if (ev.data == kCstRings) return kLeConnected;
      if (ev.data == kCstRingOff) return kLeDisconnected;
      if (ev.data == kCstPolarity) return kLePolarity;
      if (ev.data == kCstToneOn && ev.data2 == kDisconnectTone) {
        LineLog("POTS_DISCTONE");
        return kLeDisconnected;
      }
      return kLeNone;
    case kEvPlay: return kLePlayDone;
    case kEvRecord: return kLeRecordDone;
    case kEvDigits: return kLeDigitsDone;
    case kEvDial: return kLeDialDone;
    case kEvCallProgress: return kLeCallProgress;
    // Station hook signals are only logged; GetHookState reads the hook bit instead.
    case kEvStationSignal:
      LineLog(ev.data == kMsOnHook    ? "MSI: MSMM_ONHOOK"
              : ev.data == kMsOffHook ? "MSI: MSMM_OFFHOOK"
                                      : "MSI: DTEV_SIG");
      return kLeNone;
    case kEvVoiceError: LineLog("TDX_ERROR " + ev.text); return kLeNone;
    default: return kLeNone;
  }
}

// Returns false for fewer than 1 ring, on abort, or when the answer fails. A blocked call-control
// line gets four polls with 30 ms pauses (about 120 ms) to unblock. WaitCall is posted once and
// stays posted until Hangup clears waitPosted_.
bool TagBoardLine::WaitOnce(int rings) {
  BoardRuntime& rt = drive_->Runtime();
  if (rings < 1) return false;
  if (directVoice_) {
    rt.SetParm(voice_, kParmRingCount, rings);
    rt.SetEventMask(voice_, kEvMaskRing);
  } else {
    if (blocked_) {
      for (int i = 0; i < 4 && blocked_; ++i) {
        Poll();
        if (blocked_) SleepMs(30);
      }
      if (blocked_) return false;
    }
    if (!waitPosted_) {
      if (rt.WaitCall(lineDev_) != 0) {
        LineLog(StrFormat("gc_WaitCall() err, ret=%d, crn=%ld", -1, crn_));
        return false;
      }
      waitPosted_ = true;
    }
  }
  while (!abortFlag.load()) {
    // The ticket is taken before the poll, so an event queued after the poll still ends the wait
    // below.
    const WakeEvent::Ticket ticket = wake.Take();
    const int e = Poll();
    lastEvent = e;
    if ((directVoice_ && e == kLeConnected) || (!directVoice_ && e == kLeOffered)) {
      if (Answer(1) != 0) return false;
      state.store(kCallConnected);
      return true;
    }
    // Other events are consumed and the loop polls again at once; only an empty poll waits, up to
    // kRingPollMs or until woken.
    if (e != kLeNone) continue;
    WaitForEvent(ticket, TickMs() + kRingPollMs);
  }
  return false;
}

// Returns 0 whether the call was answered or the wait ended by abort or a failed line; between
// tries it waits up to 250 ms or until woken.
int TagBoardLine::WaitRing(int rings) {
  if (station_ >= 0) return TagHvCall::WaitRing(rings);
  while (!abortFlag.load() && initResult == 0) {
    if (WaitOnce(rings)) return 0;
    if (abortFlag.load()) break;
    const WakeEvent::Ticket ticket = wake.Take();
    WaitForEvent(ticket, TickMs() + 250);
  }
  return 0;
}

// One poll without waiting: 1 only when a ring or offer came and was answered.
int TagBoardLine::IsRings(int rings) {
  if (station_ >= 0) return TagHvCall::IsRings(rings);
  if (rings <= 0 || initResult != 0) return 0;
  const int e = Poll();
  if ((directVoice_ && e == kLeConnected) || (!directVoice_ && e == kLeOffered)) {
    if (Answer(1) != 0) return 0;
    state.store(kCallConnected);
    return 1;
  }
  return 0;
}

// Stations return flag unchanged. Direct voice goes off hook. Call control needs a call reference
// from an offered event, else -1, and hangs up when the answer fails.
int TagBoardLine::Answer(int flag) {
  BoardRuntime& rt = drive_->Runtime();
  if (station_ >= 0) return flag;
  if (directVoice_) return rt.SetHook(voice_, true) == 0 ? 0 : -1;
  if (crn_ == 0) return -1;
  if (rt.AnswerCall(crn_) != 0) {
    LineLog(StrFormat("gc_AnswerCall() err, ret=%d, crn=0x%lx", -1, crn_));
    LineLog(rt.ResultMsg(lineDev_));
    Hangup();
    return -1;
  }
  LineLog("gc_AnswerCall SUCCESS");
  return 0;
}

void TagBoardLine::Hangup() {
  BoardRuntime& rt = drive_->Runtime();
  if (station_ >= 0) {
    std::lock_guard lock(drive_->StationLock());
    rt.StopStation(stationDev_);
    state.store(kCallDisconnected);
    return;
  }
  // The call reference is cleared even when dropping or releasing fails. Clearing waitPosted_
  // makes the next WaitOnce post WaitCall again after the line device reset.
  if (initResult == 0) {
    if (voice_ >= 0) rt.Stop(voice_);
    if (directVoice_) {
      rt.SetHook(voice_, false);
    } else {
      if (crn_ != 0) {
        if (rt.DropCall(crn_, kCauseNormal) != 0)
          LineLog("gc_DropCall() Error.");
        else if (rt.ReleaseCall(crn_) != 0)
          LineLog("gc_ReleaseCallEx() Error.");
        crn_ = 0;
      }
      waitPosted_ = false;
      if (rt.ResetLineDev(lineDev_) != 0) LineLog("gc_ResetLineDev() Error.");
    }
  }
  const int s = state.load();
  // Lines already idle or disconnected return here; otherwise digits are cleared and pending
  // events drained before marking the line disconnected.
  if (s == kCallDisconnected || s == 11 || s == kCallNone) return;
  if (voice_ >= 0) rt.ClearDigits(voice_);
  for (int i = 0; i < kEventPolls; ++i) Poll();
  state.store(kCallDisconnected);
}

bool TagBoardLine::CheckLine() {
  TagHvCall::CheckLine();
  // For a station, being off hook is what counts as connected.
  if (station_ >= 0) return GetHookState() != 0;
  const int e = Poll();
  lastEvent = e;
  if (e == kLeDisconnected) {
    Hangup();
    return false;
  }
  return state.load() == kCallConnected;
}

int64_t TagBoardLine::NextCheckMs() const {
  const int64_t base = TagHvCall::NextCheckMs();
  // A negative base (nothing scheduled) gives 250; base 1000 gives 250, base 40 gives 40.
  return base < 0 ? kMaxCheckMs : std::min(base, kMaxCheckMs);
}

int TagBoardLine::GetHookState() {
  if (station_ < 0) return TagHvCall::GetHookState();
  BoardRuntime& rt = drive_->Runtime();
  std::lock_guard lock(drive_->StationLock());
  // The poll consumes a queued station event before the hook bit is read. kHookBitOff (16) means
  // off hook: connected, 1. kHookBitOn gives 0. Any other bit gives 1 but marks the line
  // disconnected.
  Poll();
  const int bit = rt.StationHookBit(stationDev_);
  if (bit == kHookBitOff) {
    if (state.load() != kCallConnected) state.store(kCallConnected);
    return 1;
  }
  state.store(kCallDisconnected);
  return bit == kHookBitOn ? 0 : 1;
}

int TagBoardLine::GetCallerId(std::string& out) {
  out.clear();
  BoardRuntime& rt = drive_->Runtime();
  // Stations and lines that failed to open give 0; otherwise the digit count is returned, and a
  // failed voice-channel read leaves it empty.
  if (station_ >= 0 || initResult != 0) return 0;
  if (directVoice_) {
    if (rt.GetCallerId(voice_, &out) != 0) out.clear();
  } else if (crn_ != 0) {
    rt.GetCallInfo(crn_, CallInfo::kCallingNumber, &out);
  }
  return int(out.size());
}

int TagBoardLine::GetCalleeId(std::string& out) {
  out.clear();
  if (station_ < 0 && !directVoice_ && crn_ != 0) {
    drive_->Runtime().GetCallInfo(crn_, CallInfo::kCalledNumber, &out);
  }
  return int(out.size());
}

}  // namespace hv
