// The named conference rooms of board lines, and the one way a party that
// must be free joins a conference.
#include <algorithm>

#include "base/runlog.h"
#include "lines/board/board_trunk.h"
#include "lines/board/dlggc_drive.h"

namespace hv {

using namespace board;

// The check and the add happen under one lock, so a party cannot join two conferences. inConf may
// be null. The party's conference is recorded only when the board accepted it.
int TagDlgGcDrive::AddFreeParty(int board, int confId, int index, bool isStation, bool listen, int* inConf) {
  std::lock_guard lock(stationLock_);
  const int current = PartyConf(index, isStation);
  if (current >= 0) {
    if (inConf) *inConf = current;
    return -2;
  }
  const int r = AddToConf(board, confId, index, isStation, listen);
  if (r == 0) SetPartyConf(index, isStation, confId);
  return r;
}

// -1 without a conference board. Session numbers come from nextRoom_ and are not reused here;
// operator[] creates an empty room with no board conference yet.
int TagDlgGcDrive::RoomCreate(int* sess) {
  std::lock_guard lock(stationLock_);
  if (confBoard_ < 0) return -1;
  *sess = nextRoom_++;
  rooms_[*sess];
  return 0;
}

int TagDlgGcDrive::RoomJoin(int sess, int index, bool isStation, bool listen) {
  std::lock_guard lock(stationLock_);
  auto it = rooms_.find(sess);
  if (it == rooms_.end()) return -1;
  BoardRoom& room = it->second;
  // -3 for a station index outside 0 .. msiNum_-1 or a trunk index with no registered trunk.
  if (isStation ? index < 0 || index >= msiNum_ : !TrunkCall(index)) return -3;
  if (PartyConf(index, isStation) >= 0) {
    WriteRunLogF("RoomJoin(%d): the party %d sits in conference %d", sess, index, PartyConf(index, isStation));
    return -2;
  }
  if (room.confId >= 0) {
    const int r = AddToConf(confBoard_, room.confId, index, isStation, listen);
    if (r != 0) return r;
  } else {
    // The room's first party establishes its board conference.
    BoardTrunk* trunk = isStation ? nullptr : TrunkCall(index);
    if (trunk) {
      // The first party leaves its own route before the conference is established. If establishing
      // fails, a trunk gets its route back and the result is -5; otherwise the party listens to
      // the conference's slot.
      trunk->LeaveVoiceRoute();
    } else {
      rt_->Unlisten(msi_[size_t(index)].device, kSideStation);
    }
    ConfParty party;
    party.attributes = listen ? kPartyListen : 0;
    int id = -1;
    if (PartyOf(confBoard_, index, isStation, &party) != 0 ||
        rt_->EstablishConf(confBoard_, {&party, 1}, kConfAttrDefault, &id) != 0) {
      WriteRunLogAlwaysF("Err: dcb_estconf(%d)=-1: %s", confBoard_, rt_->ErrorText(confBoard_).c_str());
      if (trunk) trunk->RestoreVoiceRoute();
      return -5;
    }
    if (trunk) {
      rt_->Listen(trunk->LineDevice(), trunk->LineSide(), party.listenSlot);
    } else {
      rt_->Listen(msi_[size_t(index)].device, kSideStation, party.listenSlot);
    }
    room.confId = id;
  }
  SetPartyConf(index, isStation, room.confId);
  room.parties.emplace_back(index, isStation);
  return 0;
}

int TagDlgGcDrive::RoomLeave(int sess, int index, bool isStation) {
  std::lock_guard lock(stationLock_);
  auto it = rooms_.find(sess);
  if (it == rooms_.end()) return -1;
  BoardRoom& room = it->second;
  auto p = std::find(room.parties.begin(), room.parties.end(), std::pair{index, isStation});
  // -1 for an unknown room or a party not in it.
  if (p == room.parties.end()) return -1;
  room.parties.erase(p);
  const int r = RemoveFromConf(confBoard_, room.confId, index, isStation, false);
  SetPartyConf(index, isStation, -1);
  // The last party's leaving deletes the board conference but keeps the room, so the next join
  // establishes a new one.
  if (room.parties.empty()) {
    rt_->DeleteConf(confBoard_, room.confId);
    room.confId = -1;
  }
  return r;
}

int TagDlgGcDrive::RoomClose(int sess) {
  std::lock_guard lock(stationLock_);
  auto it = rooms_.find(sess);
  if (it == rooms_.end()) return -1;
  // Every party is removed and its recorded conference cleared before the conference is deleted
  // and the room erased.
  for (auto [index, isStation] : it->second.parties) {
    RemoveFromConf(confBoard_, it->second.confId, index, isStation, false);
    SetPartyConf(index, isStation, -1);
  }
  if (it->second.confId >= 0) rt_->DeleteConf(confBoard_, it->second.confId);
  rooms_.erase(it);
  return 0;
}

}  // namespace hv
