#include "lines/board/dlguser_call.h"

#include <algorithm>

#include "lines/board/dlggc_drive.h"

namespace hv {

using namespace board;

namespace {
constexpr int64_t kMaxCheckMs = 250;
}  // namespace

TagDlgUserCall::TagDlgUserCall(int index, int line, TagDlgGcDrive* card, const msi_struct& station)
    : drive_(card), station_(station.index) {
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

TagDlgUserCall::~TagDlgUserCall() {
  abortFlag.store(1);
  // No event may reach this line's wake any more; the card closes its stations.
  drive_->Runtime().SetNotify(stationDev_, nullptr);
}

void TagDlgUserCall::ReadEvent() {
  Event ev;
  const int one[] = {stationDev_};
  if (drive_->Runtime().WaitEvent(one, 0, &ev) != 0) return;
  if (ev.type == kEvStationSignal) {
    LineLog(ev.data == kMsOnHook ? "MSI: MSMM_ONHOOK" : ev.data == kMsOffHook ? "MSI: MSMM_OFFHOOK" : "MSI: DTEV_SIG");
  }
}

void TagDlgUserCall::Hangup() {
  std::lock_guard lock(drive_->StationLock());
  drive_->Runtime().StopStation(stationDev_);
  state.store(kCallDisconnected);
}

bool TagDlgUserCall::CheckLine() {
  TagHvCall::CheckLine();
  return GetHookState() != 0;
}

int64_t TagDlgUserCall::NextCheckMs() const {
  const int64_t base = TagHvCall::NextCheckMs();
  return base < 0 ? kMaxCheckMs : std::min(base, kMaxCheckMs);
}

int TagDlgUserCall::GetHookState() {
  std::lock_guard lock(drive_->StationLock());
  ReadEvent();
  const int bit = drive_->Runtime().StationHookBit(stationDev_);
  if (bit == kHookBitOff) {
    if (state.load() != kCallConnected) state.store(kCallConnected);
    return 1;
  }
  state.store(kCallDisconnected);
  return bit == kHookBitOn ? 0 : 1;
}

}  // namespace hv
