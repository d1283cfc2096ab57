// TagDlgGcDrive: what the lines share - time-slot routing, conferences on
// the station boards or the conference board, station routing and the fax
// pool.
#include <algorithm>

#include "base/clock.h"
#include "base/runlog.h"
#include "lines/board/board_trunk.h"
#include "lines/board/dlggc_drive.h"

namespace hv {

using namespace board;

namespace {

// Pause after a station board refuses a conference; CreateConf sleeps only after leaving the
// station lock, and never after a conference-board refusal.
constexpr int64_t kConfFailPauseMs = 400;

// KindPrefix indexes its five-entry table by k - 1, so the table's order follows the route kinds
// upward from kRouteVoice.
bool ValidKind(int k) { return k >= kRouteVoice && k <= kRouteStation; }

// Gives the board call family of a side for run-log text; a kind out of range falls back to the
// voice prefix.
const char* KindPrefix(int k) {
  static const char* const kPrefix[] = {"dx_", "ag_", "dt_", "fx_", "ms_"};
  return ValidKind(k) ? kPrefix[k - 1] : "dx_";
}

}  // namespace

// ---------------------------------------------------------------- routing

int TagDlgGcDrive::RouteSlots(int dev1, int kind1, int dev2, int kind2, int mode) {
  // The order is fixed: dev2 listens to dev1's transmit slot first, and only in full duplex does
  // dev1 then listen to dev2's. kind2 is checked only after dev1's slot is read, which changes no
  // route.
  if (!ValidKind(kind1)) {
    WriteRunLogF("nr_scroute: %s: ERROR: Invalid 1st device type\n", rt_->DeviceName(dev1).c_str());
    return -1;
  }
  int slot1 = -1;
  if (rt_->GetXmitSlot(dev1, Side(kind1), &slot1) != 0) {
    WriteRunLogF("nr_scroute: %s: %sgetxmitslot ERROR: %s\n", rt_->DeviceName(dev1).c_str(), KindPrefix(kind1),
                 rt_->ErrorText(dev1).c_str());
    return -1;
  }
  if (!ValidKind(kind2)) {
    WriteRunLogF("nr_scroute: %s: ERROR: Invalid 2nd device type\n", rt_->DeviceName(dev2).c_str());
    return -1;
  }
  if (rt_->Listen(dev2, Side(kind2), slot1) != 0) {
    WriteRunLogF("nr_scroute: %s: Cannot %slisten %d ERROR: %s\n", rt_->DeviceName(dev2).c_str(), KindPrefix(kind2),
                 slot1, rt_->ErrorText(dev2).c_str());
    return -1;
  }
  // Half duplex ends here: dev2 hears dev1, and dev1 keeps whatever it listened to before.
  if (mode == kHalfDuplex) return 0;
  // A failure of the second half takes the first back: no one-way route stays.
  int slot2 = -1;
  if (rt_->GetXmitSlot(dev2, Side(kind2), &slot2) != 0) {
    WriteRunLogF("nr_scroute: %s: %sgetxmitslot ERROR: %s\n", rt_->DeviceName(dev2).c_str(), KindPrefix(kind2),
                 rt_->ErrorText(dev2).c_str());
    rt_->Unlisten(dev2, Side(kind2));
    return -1;
  }
  if (rt_->Listen(dev1, Side(kind1), slot2) != 0) {
    WriteRunLogF("nr_scroute: %s: Cannot %slisten %d ERROR: %s\n", rt_->DeviceName(dev1).c_str(), KindPrefix(kind1),
                 slot2, rt_->ErrorText(dev1).c_str());
    // dev1's own listen never took effect, so only dev2's listen has to be undone.
    rt_->Unlisten(dev2, Side(kind2));
    return -1;
  }
  return 0;
}

// Undoes RouteSlots in the same order, dev2 first, and half duplex stops after it. A failed step
// does not stop the next one: every failure is logged, and -1 comes back if any step failed.
int TagDlgGcDrive::UnrouteSlots(int dev1, int kind1, int dev2, int kind2, int mode) {
  int r = 0;
  if (!ValidKind(kind2)) {
    WriteRunLogF("nr_scunroute: %s: ERROR: Invalid 2nd device type\n", rt_->DeviceName(dev2).c_str());
    r = -1;
  } else if (rt_->Unlisten(dev2, Side(kind2)) != 0) {
    WriteRunLogF("nr_scunroute: %s: %sunlisten ERROR: %s\n", rt_->DeviceName(dev2).c_str(), KindPrefix(kind2),
                 rt_->ErrorText(dev2).c_str());
    r = -1;
  }
  if (mode == kHalfDuplex) return r;
  if (!ValidKind(kind1)) {
    WriteRunLogF("nr_scunroute: %s: ERROR: Invalid 1st device type\n", rt_->DeviceName(dev1).c_str());
    r = -1;
  } else if (rt_->Unlisten(dev1, Side(kind1)) != 0) {
    WriteRunLogF("nr_scunroute: %s: %sunlisten ERROR: %s\n", rt_->DeviceName(dev1).c_str(), KindPrefix(kind1),
                 rt_->ErrorText(dev1).c_str());
    r = -1;
  }
  return r;
}

// Reads the slot from the trunk call registered at index, so a trunk without a registered call
// reports -1 like a failed runtime call.
int TagDlgGcDrive::GetScSlot(int index) {
  BoardTrunk* t = TrunkCall(index);
  if (!t) return -1;
  int slot = -1;
  return rt_->GetXmitSlot(t->LineDevice(), t->LineSide(), &slot) == 0 ? slot : -1;
}

// ---------------------------------------------------------------- conferences

int TagDlgGcDrive::CreateConf(int stationIndex, int* board, int* confId) {
  bool pause = false;
  int result = -3;
  {
    std::lock_guard lock(stationLock_);
    WriteRunLogF("TagDlgGcDrive::CreateConf(%d:%d) ...", stationIndex, msiNum_);
    // The range check sits inside the lock but comes before any board call, so -1 needs no pause.
    if (stationIndex < 0 || stationIndex >= msiNum_) return -1;
    msi_struct& m = msi_[size_t(stationIndex)];
    // When a conference board exists it hosts every conference, whatever board the station sits
    // on; otherwise the station's own board hosts it.
    const bool dcb = confBoard_ >= 0;
    const int host = dcb ? confBoard_ : m.board;
    const char* call = dcb ? "dcb_estconf" : "ms_estconf";
    // A station-board conference needs the station unrouted first; on the conference board uRet
    // stays 0, and the station keeps its route until the Listen below moves it.
    const int uRet = dcb ? 0 : rt_->Unlisten(m.device, kSideStation);
    board::ConfParty party;
    party.selector = dcb ? kSelTimeSlot : kSelStation;
    // On the conference board a party is named by its transmit time slot, on a station board by
    // its channel number there.
    party.channel = dcb ? m.xmitSlot : m.channel;
    const int src0 = rt_->ResourceCount(host);
    int id = -1;
    if (rt_->EstablishConf(host, {&party, 1}, kConfAttrDefault, &id) != 0) {
      const int err = rt_->LastError(host);
      const std::string text = rt_->ErrorText(host);
      const int src2 = rt_->ResourceCount(host);
      WriteRunLogAlwaysF("Err: %s(%d)=-1: ErrNo=%d, %s, uRet=%d", call, host, err, text.c_str(), uRet);
      WriteRunLogAlwaysF(dcb ? "DCB Conf: src0=%d, src2=%d" : "Conf: src0=%d, src2=%d", src0, src2);
      pause = !dcb;
    } else {
      WriteRunLogF("OK: %s: src0=%d, src2=%d", call, src0, rt_->ResourceCount(host));
      if (dcb) {
        // Only on the conference board must the station listen to the slot the board returned in
        // party.listenSlot; a station board routes it itself.
        const int lr = rt_->Listen(m.device, kSideStation, party.listenSlot);
        WriteRunLogF("OK: ms_listen(%d). ms_listen=%d", party.listenSlot, lr);
      }
      m.conference = id;
      // confCreator_ lets FreeConf find the station to unroute when the conference is deleted.
      confCreator_[id] = stationIndex;
      if (board) *board = host;
      if (confId) *confId = id;
      result = 0;
    }
  }
  // The pause after a refusal is kept, but outside the station lock: other
  // lines' board calls go on meanwhile.
  if (pause) SleepMs(kConfFailPauseMs);
  return result;
}

// No range check here; AddToConf and RemoveFromConf check the index first. A trunk party is its
// line side's transmit slot, and -1 comes back when there is none.
int TagDlgGcDrive::PartyOf(int board, int index, bool isStation, board::ConfParty* party) {
  if (isStation) {
    const msi_struct& m = msi_[size_t(index)];
    party->selector = OnConfBoard(board) ? kSelTimeSlot : kSelStation;
    party->channel = OnConfBoard(board) ? m.xmitSlot : m.channel;
    return 0;
  }
  party->selector = kSelTimeSlot;
  party->channel = GetScSlot(index);
  return party->channel >= 0 ? 0 : -1;
}

// Returns -3 for a station index out of range, -4 for a trunk index out of range, -5 for a trunk
// with no registered call or a board refusal, -1 when the final listen fails, else 0.
int TagDlgGcDrive::AddToConf(int board, int confId, int index, bool isStation, bool listen) {
  std::lock_guard lock(stationLock_);
  WriteRunLogF("TagDlgGcDrive::AddToConf(hd=%d,id=%d,idx=%d,isMsi=%d,listen=%d), msiNum=%d, ...", board, confId, index,
               int(isStation), int(listen), msiNum_);
  if (isStation && (index < 0 || index >= msiNum_)) {
    WriteRunLog("Out MSI range: isMsi && (index<0 || index>=_msiNum)");
    return -3;
  }
  if (!isStation && (index < 0 || index >= totalLines_)) {
    WriteRunLog("Out exLine range: !isMsi && (index<0 || index>=_totalLines)");
    return -4;
  }
  const char* prefix = OnConfBoard(board) ? "dcb_" : "ms_";
  BoardTrunk* trunk = isStation ? nullptr : TrunkCall(index);
  if (!isStation && !trunk) {
    WriteRunLogF("Err: no line for trunk %d", index);
    return -5;
  }
  board::ConfParty party;
  party.attributes = listen ? kPartyListen : 0;
  // The party's current route is broken before it joins. On a refusal only a trunk gets its voice
  // route back; a station stays unrouted.
  if (isStation) {
    rt_->Unlisten(msi_[size_t(index)].device, kSideStation);
  } else {
    trunk->LeaveVoiceRoute();
  }
  PartyOf(board, index, isStation, &party);
  if (!isStation) WriteRunLogF("sctslot=%d", party.channel);
  const int r = rt_->AddToConf(board, confId, &party);
  WriteRunLogF("%saddtoconf(%d,%d, listen=%d)=%d.", prefix, board, confId, int(listen), r);
  if (r != 0) {
    WriteRunLogF("Err: ms_addtoconf OR ms_monconf(%d,%d)=-1: %s", board, confId, rt_->ErrorText(board).c_str());
    if (trunk) trunk->RestoreVoiceRoute();
    return -5;
  }
  // After joining, a trunk's line side listens to the conference slot the board returned,
  // whichever board hosts it.
  if (trunk) {
    const int lr = rt_->Listen(trunk->LineDevice(), trunk->LineSide(), party.listenSlot);
    WriteRunLogF("ag_listen() or dt_listen() return: %d.", lr);
    return lr == 0 ? 0 : -1;
  }
  if (OnConfBoard(board)) {
    return rt_->Listen(msi_[size_t(index)].device, kSideStation, party.listenSlot) == 0 ? 0 : -1;
  }
  return r;
}

// Same range codes as AddToConf. The trunk's voice route, or on the conference board the station's
// listen, is undone even when the board refuses; the result is then -1.
int TagDlgGcDrive::RemoveFromConf(int board, int confId, int index, bool isStation, bool listen) {
  std::lock_guard lock(stationLock_);
  WriteRunLogF("TagDlgGcDrive::RemoveFromConf(hd=%d,id=%d, idx=%d,isMsi=%d,listen=%d), msiNum=%d, ...", board, confId,
               index, int(isStation), int(listen), msiNum_);
  if (isStation && (index < 0 || index >= msiNum_)) {
    WriteRunLog("Out MSI range: isMsi && (index<0 || index>=_msiNum)");
    return -3;
  }
  if (!isStation && (index < 0 || index >= totalLines_)) {
    WriteRunLog("!isMsi && (index<0 || index>=_totalLines)");
    return -4;
  }
  const bool dcb = OnConfBoard(board);
  board::ConfParty party;
  PartyOf(board, index, isStation, &party);
  const int r = rt_->RemoveFromConf(board, confId, party);
  if (r == 0) {
    WriteRunLogF("%sremfromconf(%d,%d,listen=%d)=%d.", dcb ? "dcb_" : "ms_", board, confId, int(listen), r);
  } else if (dcb) {
    WriteRunLogF("Err: dcb_remfromconf(dest=%d, isMsi=%d, dcbHd=%d, confId=%d)=-1: %s", index, int(isStation), board,
                 confId, rt_->ErrorText(board).c_str());
  } else {
    WriteRunLogF("Err: ms_remfromconf OR ms_unmonconf (dest=%d, isMsi=%d, brdHd=%d, confId=%d)=-1: %s", index,
                 int(isStation), board, confId, rt_->ErrorText(board).c_str());
  }
  if (!isStation) {
    if (BoardTrunk* t = TrunkCall(index)) t->RestoreVoiceRoute();
  } else if (dcb) {
    rt_->Unlisten(msi_[size_t(index)].device, kSideStation);
  }
  return r == 0 ? 0 : -1;
}

// Only a successful delete unroutes the creator station and drops the creator entry; after a
// failure confCreator_ keeps the conference.
int TagDlgGcDrive::FreeConf(int board, int confId) {
  std::lock_guard lock(stationLock_);
  WriteRunLogF("TagDlgGcDrive::FreeConf(hd=%d, id=%d)...", board, confId);
  const char* prefix = OnConfBoard(board) ? "dcb_" : "ms_";
  const int r = rt_->DeleteConf(board, confId);
  if (r == 0) {
    WriteRunLogF("%sdelconf(%d, %d)=%d.", prefix, board, confId, r);
  } else {
    WriteRunLogAlwaysF("Err: %sdelconf(%d, %d)=%d: %s", prefix, board, confId, r, rt_->ErrorText(board).c_str());
  }
  if (auto it = confCreator_.find(confId); it != confCreator_.end() && r == 0) {
    msi_struct& m = msi_[size_t(it->second)];
    rt_->Unlisten(m.device, kSideStation);
    // A station already marked with another conference keeps that mark.
    if (m.conference == confId) m.conference = -1;
    confCreator_.erase(it);
  }
  return r;
}

// Adds the trunk's voice channel to the conference by its transmit slot, then makes it listen to
// the slot the board returned. -4 is a range error, -5 means no voice device, no slot or a
// refusal; otherwise the Listen result comes back.
int TagDlgGcDrive::StartRecConf(int board, int confId, int trunkIndex) {
  std::lock_guard lock(stationLock_);
  WriteRunLogF("TagDlgGcDrive::StartRecConf(hd=%d,id=%d,idx=%d), msiNum=%d, ...", board, confId, trunkIndex, msiNum_);
  if (trunkIndex < 0 || trunkIndex >= totalLines_) {
    WriteRunLog("index<0 || index>=_totalLines");
    return -4;
  }
  const bool dcb = OnConfBoard(board);
  BoardTrunk* t = TrunkCall(trunkIndex);
  const int voice = t ? t->VoiceDevice() : -1;
  int slot = -1;
  if (voice < 0 || rt_->GetXmitSlot(voice, kSideVoice, &slot) != 0) slot = -1;
  WriteRunLogF("dxtslot=%d", slot);
  board::ConfParty party;
  party.channel = slot;
  if (slot < 0 || rt_->AddToConf(board, confId, &party) != 0) {
    WriteRunLogF(dcb ? "Err: dcb_addtoconf(%d,%d)=-1: %s" : "Err: ms_addtoconf(%d,%d)=-1: %s", board, confId,
                 rt_->ErrorText(board).c_str());
    return -5;
  }
  WriteRunLogF(dcb ? "OK: dcb_addtoconf(%d,%d)." : "OK: ms_addtoconf(%d,%d).", board, confId);
  const int lr = rt_->Listen(voice, kSideVoice, party.listenSlot);
  WriteRunLogF("dx_listen() return: %d.", lr);
  return lr;
}

// Removes the voice channel by its transmit slot and returns the board result; the voice channel's
// listen is left as it is.
int TagDlgGcDrive::StopRecConf(int board, int confId, int trunkIndex) {
  std::lock_guard lock(stationLock_);
  if (trunkIndex < 0 || trunkIndex >= totalLines_) return -4;
  BoardTrunk* t = TrunkCall(trunkIndex);
  const int voice = t ? t->VoiceDevice() : -1;
  board::ConfParty party;
  if (voice < 0 || rt_->GetXmitSlot(voice, kSideVoice, &party.channel) != 0) party.channel = -1;
  const int r = rt_->RemoveFromConf(board, confId, party);
  if (r != 0) {
    WriteRunLogF(OnConfBoard(board) ? "StopRecConf: Err: dcb_remfromconf(%d,%d)=-1."
                                    : "StopRecConf: Err: ms_remfromconf(%d,%d)=-1.",
                 board, confId);
  }
  return r;
}

// Takes no lock. A trunk with no registered call stores nothing, yet confId still comes back.
int TagDlgGcDrive::SetPartyConf(int index, bool isStation, int confId) {
  if (isStation) {
    if (index < 0 || index >= msiNum_) return -1;
    msi_[size_t(index)].conference = confId;
    return confId;
  }
  if (index < 0 || index >= totalLines_) return -2;
  if (BoardTrunk* t = TrunkCall(index)) t->partyConf.store(confId);
  return confId;
}

int TagDlgGcDrive::PartyConf(int index, bool isStation) const {
  if (isStation) return index < 0 || index >= msiNum_ ? -1 : msi_[size_t(index)].conference;
  if (index < 0 || index >= totalLines_) return -2;
  const BoardTrunk* t = TrunkCall(index);
  return t ? t->partyConf.load() : -1;
}

// ---------------------------------------------------------------- stations

int TagDlgGcDrive::RouteToStation(int stationIndex, int voiceDevice, bool isDigital, int networkDevice) {
  // An index out of range returns 0, the failure value, before the lock is taken.
  if (stationIndex < 0 || stationIndex >= msiNum_) return 0;
  std::lock_guard lock(stationLock_);
  msi_struct& m = msi_[size_t(stationIndex)];
  const int kind = isDigital ? kRouteDigital : kRouteAnalog;
  rt_->Stop(voiceDevice);
  // Only a digital time slot is split from its voice channel first; an analogue trunk goes
  // straight to the station.
  if (isDigital) UnrouteSlots(networkDevice, kRouteDigital, voiceDevice, kRouteVoice, kFullDuplex);
  if (RouteSlots(networkDevice, kind, m.device, kRouteStation, kFullDuplex) == 0) {
    m.routed = 1;
    m.routedTrunk = networkDevice;
    return 1;
  }
  WriteRunLogF("route to MSI Err, DtiChnlHd = %d, _msi[%d] = %d", networkDevice, stationIndex, m.device);
  // After a failed route a digital trunk gets its voice channel back, so it is not left without
  // audio.
  if (isDigital) RouteSlots(networkDevice, kRouteDigital, voiceDevice, kRouteVoice, kFullDuplex);
  return 0;
}

// The station's route marks are cleared even when the unroute fails.
void TagDlgGcDrive::UnrouteStation(int stationIndex, int voiceDevice, bool isDigital, int networkDevice) {
  if (stationIndex < 0 || stationIndex >= msiNum_) return;
  std::lock_guard lock(stationLock_);
  msi_struct& m = msi_[size_t(stationIndex)];
  UnrouteSlots(networkDevice, isDigital ? kRouteDigital : kRouteAnalog, m.device, kRouteStation, kFullDuplex);
  m.routed = 0;
  m.routedTrunk = -1;
  if (isDigital) RouteSlots(networkDevice, kRouteDigital, voiceDevice, kRouteVoice, kFullDuplex);
}

// ---------------------------------------------------------------- fax pool

bool TagDlgGcDrive::FaxFree(const fax_struct& f) {
  // Free means opened, not marked by this pool and reported idle by the runtime; callers hold
  // faxLock_.
  return f.device >= 0 && f.inUse == 0 && rt_->FaxState(f.device) == kFaxStateIdle;
}

// The caller holds faxLock_. Only round-robin picks move faxLastUsed_.
int TagDlgGcDrive::TakeFax(int i, bool setLast) {
  fax_[size_t(i)].inUse = 1;
  if (setLast) faxLastUsed_ = i;
  return i;
}

// Looks for the fax channel named after the line's voice channel; this pick leaves the round-robin
// position alone.
int TagDlgGcDrive::AcquireFaxByName(std::string_view voiceName) {
  std::lock_guard lock(faxLock_);
  for (int i = 0; i < faxNum_; ++i) {
    if (fax_[size_t(i)].name == voiceName && FaxFree(fax_[size_t(i)])) return TakeFax(i, false);
  }
  return -1;
}

int TagDlgGcDrive::AcquireNextFax() {
  std::lock_guard lock(faxLock_);
  // Round robin: the scan starts after the last channel used and wraps to 0. With faxNum_ = 4 and
  // faxLastUsed_ = 3 it starts at 4, so the first loop is empty and the second scans 0 to 3. The
  // increment stays even when nothing is free.
  const int from = ++faxLastUsed_;
  for (int i = std::max(0, from); i < faxNum_; ++i) {
    if (FaxFree(fax_[size_t(i)])) return TakeFax(i, true);
  }
  for (int i = 0; i < faxNum_; ++i) {
    if (FaxFree(fax_[size_t(i)])) return TakeFax(i, true);
  }
  return -1;
}

int TagDlgGcDrive::AcquireFaxForSend(std::string_view voiceName) {
  const int byName = AcquireFaxByName(voiceName);
  return byName >= 0 ? byName : AcquireNextFax();
}

int TagDlgGcDrive::AcquireFaxForReceive(int lineNo) {
  std::lock_guard lock(faxLock_);
  const int s = (lineNo / 15) * faxNum_ / 2;
  const int next = ++faxLastUsed_;
  const int start = next >= s && next < faxNum_ ? next : s;
  for (int i = std::max(0, start); i < faxNum_; ++i) {
    if (FaxFree(fax_[size_t(i)])) return TakeFax(i, true);
  }
  for (int i = 0; i < faxNum_; ++i) {
    if (FaxFree(fax_[size_t(i)])) return TakeFax(i, true);
  }
  return -1;
}

int TagDlgGcDrive::RouteFax(int channel, int voiceDevice, bool isDigital, int networkDevice) {
  // Takes no fax lock. On failure the channel stays marked; ReleaseFaxMark frees it.
  if (channel < 0 || channel >= faxNum_) return 0;
  fax_struct& f = fax_[size_t(channel)];
  const int kind = isDigital ? kRouteDigital : kRouteAnalog;
  rt_->Stop(voiceDevice);
  // Unlike RouteToStation, the voice route is dropped for analogue trunks too, and it is rebuilt
  // when the fax route fails.
  UnrouteSlots(networkDevice, kind, voiceDevice, kRouteVoice, kFullDuplex);
  if (RouteSlots(networkDevice, kind, f.device, kRouteFax, kFullDuplex) != 0) {
    WriteRunLogF(isDigital ? "route Err, DtiChnlHd = %d, _fax[%d] = %d" : "route Err, VocChnlHd = %d, _fax[%d] = %d",
                 networkDevice, channel, f.device);
    RouteSlots(networkDevice, kind, voiceDevice, kRouteVoice, kFullDuplex);
    return 0;
  }
  // routedDevice tells ReleaseFax whether a fax route exists to undo.
  f.routedDevice = networkDevice;
  return 1;
}

// Stops the voice channel and fax, frees the mark and closes the file. It undoes the fax route
// only if RouteFax recorded one, then always rebuilds the voice route.
void TagDlgGcDrive::ReleaseFax(int channel, int voiceDevice, bool isDigital, int networkDevice) {
  if (channel < 0 || channel >= faxNum_) return;
  fax_struct& f = fax_[size_t(channel)];
  const int kind = isDigital ? kRouteDigital : kRouteAnalog;
  rt_->Stop(voiceDevice);
  rt_->FaxStop(f.device);
  {
    std::lock_guard lock(faxLock_);
    f.inUse = 0;
  }
  if (f.file >= 0) {
    rt_->FileClose(f.file);
    f.file = -1;
  }
  if (f.routedDevice >= 0) {
    UnrouteSlots(networkDevice, kind, f.device, kRouteFax, kFullDuplex);
    f.routedDevice = -1;
  }
  RouteSlots(networkDevice, kind, voiceDevice, kRouteVoice, kFullDuplex);
}

void TagDlgGcDrive::ReleaseFaxMark(int channel) {
  if (channel < 0 || channel >= faxNum_) return;
  std::lock_guard lock(faxLock_);
  fax_[size_t(channel)].inUse = 0;
}

// Takes no lock; ReleaseFax closes the file given here.
void TagDlgGcDrive::SetFaxFile(int channel, int fd) {
  if (channel >= 0 && channel < faxNum_) fax_[size_t(channel)].file = fd;
}

void TagDlgGcDrive::FaxCounts(int* inUse, int* total) {
  std::lock_guard lock(faxLock_);
  int n = 0;
  // inUse is only ever 0 or 1, so the sum counts the marked channels.
  for (const fax_struct& f : fax_) n += f.inUse;
  if (inUse) *inUse = n;
  if (total) *total = faxNum_;
}

}  // namespace hv
