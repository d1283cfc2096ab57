/*
 * Runs one station line of the telephony card. The constructor, under the card's station lock,
 * unroutes the station, sets its event mask and points its notifications at the line's wake.
 * GetHookState then drives the call state from the station's hook bit: off hook makes it
 * connected, on hook ends a connected call. Linking builds a conference through conf_, created for
 * this station on first use. Named rooms go to the card with this station as the party, and every
 * station-board call here holds the card's station lock.
 */
#include "lines/board/dlguser_call.h"

#include <algorithm>

#include "base/strfmt.h"
#include "lines/board/dlggc_drive.h"

namespace hv {

using namespace board;

namespace {
// Ceiling on the poll interval, so a hook change shows up within 250 ms even when the base class
// asks for a longer wait or none.
constexpr int64_t kMaxCheckMs = 250;
constexpr int kRingCount = 10;
}  // namespace

TagDlgUserCall::TagDlgUserCall(int index, int line, TagDlgGcDrive* card, const msi_struct& station)
    : drive_(card), station_(station.index), conf_(*card, *this, nullptr) {
  lineNo = line;
  channelIndex = index;
  this->card = card;
  lineType.store(kLineStation);
  stationDev_ = station.device;
  BoardRuntime& rt = drive_->Runtime();
  std::lock_guard lock(drive_->StationLock());
  // The station starts with no route; a trunk or conference routes it later.
  rt.Unlisten(stationDev_, kSideStation);
  if (rt.SetStationEventMask(stationDev_, kStationEvMask) != 0) LineLog("ms_setevtmsk() Err!");
  rt.SetNotify(stationDev_, &wake);
}

TagDlgUserCall::~TagDlgUserCall() {
  abortFlag.store(1);
  // No event may reach this line's wake any more; the card closes its stations.
  drive_->Runtime().SetNotify(stationDev_, nullptr);
}

// Polls with a zero wait on this station only and reads at most one event, which is only logged;
// the hook decision comes from StationHookBit in GetHookState.
void TagDlgUserCall::ReadEvent() {
  Event ev;
  const int one[] = {stationDev_};
  if (drive_->Runtime().WaitEvent(one, 0, &ev) != 0) return;
  if (ev.type == kEvStationSignal) {
    const bool on = (ev.data & kMsOnHook) == kMsOnHook, off = (ev.data & kMsOffHook) == kMsOffHook;
    LineLog(on                         ? "MSI: MSMM_ONHOOK"
            : off                      ? "MSI: MSMM_OFFHOOK"
            : (ev.data & kMsHookFlash) ? "MSI: MSMM_HOOKFLASH"
                                       : "MSI: DTEV_SIG");
  } else if (ev.type == kEvStationRing) {
    LineLog((ev.data & kMsRingOffHook) ? "MSI: MSMM_RNGOFFHK"
            : (ev.data & kMsRingEnd)   ? "MSI: MSMM_TERM"
                                       : "MSI: MSEV_RING");
  } else {
    LineLog(StrFormat("MSI: h=%ld, type=0x%X", long(stationDev_), unsigned(ev.type)));
  }
}

void TagDlgUserCall::StopPlay() {
  std::lock_guard lock(drive_->StationLock());
  drive_->Runtime().StopStation(stationDev_);
}

void TagDlgUserCall::Hangup() {
  StopPlay();
  state.store(kCallDisconnected);
}

// True while the station is off hook or its hook bit is neither on nor off.
bool TagDlgUserCall::CheckLine() {
  TagHvCall::CheckLine();
  return GetHookState() != 0;
}

// Stations collect no keys; the call only polls the hook state, so it always returns 0.
int TagDlgUserCall::KeysLen() {
  CheckLine();
  return 0;
}

int64_t TagDlgUserCall::NextCheckMs() const {
  const int64_t base = TagHvCall::NextCheckMs();
  return base < 0 ? kMaxCheckMs : std::min(base, kMaxCheckMs);
}

int TagDlgUserCall::GetHookState() {
  std::lock_guard lock(drive_->StationLock());
  ReadEvent();
  const int bit = drive_->Runtime().StationHookBit(stationDev_);
  // Only the first off-hook reading after another state stamps connectTime, so repeated polls keep
  // the original connect time.
  if (bit == kHookBitOff) {
    if (state.load() != kCallConnected) {
      connectTime.store(NowSeconds());
      state.store(kCallConnected);
    }
    return 1;
  }
  // Only a station that was connected hangs up; an idle one stays idle.
  if (state.load() == kCallConnected) state.store(kCallDisconnected);
  // A hook bit that is neither off nor on ends a connected call but still reports 1.
  return bit == kHookBitOn ? 0 : 1;
}

// Rings only a station that is on hook; off hook, or an unclear hook bit, returns 0 without
// ringing. The state becomes idle whatever the ring returns.
int TagDlgUserCall::MakeRing(std::string_view) {
  if (GetHookState() != 0) return 0;
  std::lock_guard lock(drive_->StationLock());
  const int r = drive_->Runtime().RingStation(stationDev_, kRingCount);
  state.store(kCallIdle);
  return r;
}

int TagDlgUserCall::VolumeAdjust(int value) {
  // Up to 100 the adjustment is negative, above 100 only value % 100 counts; truncation gives 50
  // to -3, 100 to 0, 150 to 3 and 200 to 0.
  const double step = value <= 100 ? -(100 - value) * 0.06 : (value % 100) * 0.06;
  return int(float(step));
}

void TagDlgUserCall::SetVolume(int value, int which) {
  TagHvCall::SetVolume(value, which);
  const int adjust = VolumeAdjust(value);
  std::lock_guard lock(drive_->StationLock());
  BoardRuntime& rt = drive_->Runtime();
  // The volume is reset first, so each call applies its adjustment from the reset level, not on
  // top of the last one.
  rt.SetStationVolume(stationDev_, true, 0);
  if (adjust == 0) return;
  if (rt.SetStationVolume(stationDev_, false, adjust) == 0) {
    LineLog(StrFormat("ms_setvol(VOLADJ, vol=%d) OK", adjust));
  } else {
    LineLogError(StrFormat("ms_setvol(VOLADJ, vol=%d) Err, %s", adjust, rt.ErrorText(stationDev_).c_str()));
  }
}

// ---------------------------------------------------------------- linking

int TagDlgUserCall::LinkTo(int dest, int mode) {
  LineLog(StrFormat("LinkTo(%d, %d) ...", dest, mode));
  // A destination at or past the card's line count always uses mode 0.
  if (dest >= drive_->TotalLines()) mode = 0;
  int index = 0, type = 0;
  if (const int r = conf_.Party(dest, mode, &index, &type); r != 0) return r;
  if (conf_.Active()) return conf_.Add(index, type, false);
  // Without a conference, one is created for this station before the destination is added.
  const int r = conf_.Create(station_);
  LineLog(StrFormat("TagDlgUserCall::CreateConf(dest=%d, %d), confId=%d, ...", dest, mode, conf_.id));
  if (r != 0) return r;
  const int added = conf_.Add(index, type, false);
  // A conference of the station alone is of no use: it goes again.
  if (added != 0) conf_.Free();
  return added;
}

int TagDlgUserCall::ListenTo(int dest, int mode) {
  // Listening needs a conference made earlier by LinkTo; the destination joins listen-only.
  if (!conf_.Active()) return -1;
  int index = 0, type = 0;
  if (const int r = conf_.Party(dest, dest >= drive_->TotalLines() ? 0 : mode, &index, &type); r != 0) return r;
  return conf_.Add(index, type, true);
}

int TagDlgUserCall::UnlinkTo(int dest, int mode) {
  LineLog(StrFormat("UnlinkTo(%d, %d) ...", dest, mode));
  int index = 0, type = 0;
  if (const int r = conf_.Party(dest, dest >= drive_->TotalLines() ? 0 : mode, &index, &type); r != 0) return r;
  return conf_.Remove(index, type);
}

int TagDlgUserCall::UnlinkAll() {
  LineLog("UnlinkAll()");
  if (!conf_.Active()) return -1;
  StopPlay();
  return conf_.RemoveAll();
}

int TagDlgUserCall::GetLinkList(std::vector<int>& list1, std::vector<int>& list2, std::vector<int>& list3) {
  return conf_.List(list1, list2, list3);
}

// ---------------------------------------------------------------- named rooms

int TagDlgUserCall::CreateConfRoom(int, int& sessOut) { return drive_->RoomCreate(&sessOut); }

// The line's station index is the party; the second argument is ignored here and in the other room
// calls.
int TagDlgUserCall::JoinConfRoom(int sess, int, int isListen) {
  return drive_->RoomJoin(sess, station_, true, isListen != 0);
}

int TagDlgUserCall::ExitConfRoom(int sess, int) { return drive_->RoomLeave(sess, station_, true); }

int TagDlgUserCall::CloseConfRoom(int sess, int) { return drive_->RoomClose(sess); }

}  // namespace hv
