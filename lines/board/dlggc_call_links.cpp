// Linking of a trunk: a direct full-duplex route to another trunk, or a
// conference it owns with trunks and stations as its parties; and the named
// rooms of JoinConf on the conference board.
#include "lines/board/dlggc_call.h"
#include "lines/board/dlggc_drive.h"

namespace hv {

using namespace board;

// Mode 1 without an active conference links directly to trunk dest. With a conference active, dest
// joins it as a talking party. A direct link with no conference gives -1. Otherwise a conference
// is created for the party dest resolves to with mode 0, and this trunk joins it.
int TagDlgGcCall::LinkTo(int dest, int mode) {
  Log("LinkTo(%d, %d) ...", dest, mode);
  if (!conf.Active() && mode == 1) return DirectLink(dest);
  if (conf.Active() || directLink >= 0) {
    if (!conf.Active()) return -1;
    int index = 0, type = 0;
    if (const int r = conf.Party(dest, mode, &index, &type); r != 0) return r;
    return conf.Add(index, type, false);
  }
  int station = 0, type = 0;
  if (const int r = conf.Party(dest, 0, &station, &type); r != 0) return r;
  const int r = conf.Create(station);
  Log("CreateConf(msiIndex=%d), confId=%d, ...", station, conf.id);
  if (r != 0) return r;
  std::lock_guard lock(drive_->StationLock());
  int inConf = -1;
  // The station lock is held while this trunk is added; if adding fails, the new conference is
  // freed, so no conference is left without its owner.
  const int added = drive_->AddFreeParty(conf.board, conf.id, index_, false, false, &inConf);
  if (added != 0) {
    conf.Free();
    return added;
  }
  // The owning trunk goes first in members, ahead of any parties added later.
  conf.members.insert(conf.members.begin(), {index_, 0, kPartyTrunk});
  return 0;
}

// Same path as LinkTo's conference branch, but Add's last flag is true where LinkTo passes false;
// -1 when no conference is active.
int TagDlgGcCall::ListenTo(int dest, int mode) {
  Log("ListenTo(%d, %d) ...", dest, mode);
  if (!conf.Active()) return -1;
  int index = 0, type = 0;
  if (const int r = conf.Party(dest, mode, &index, &type); r != 0) return r;
  return conf.Add(index, type, true);
}

int TagDlgGcCall::UnlinkTo(int dest, int mode) {
  Log("UnlinkTo(%d, %d) ...", dest, mode);
  // Without a direct link a conference the line owns stays as it is.
  if (mode == 1) return directLink >= 0 ? UndoDirectLink() : -1;
  int index = 0, type = 0;
  if (const int r = conf.Party(dest, mode, &index, &type); r != 0) return r;
  return conf.Remove(index, type);
}

// A direct link is undone first and ends the call here, so a conference is only removed when no
// direct link exists.
int TagDlgGcCall::UnlinkAll() {
  Log("UnlinkAll()");
  if (directLink >= 0) return UndoDirectLink();
  if (!conf.Active()) return -1;
  StopVoice();
  return conf.RemoveAll();
}

int TagDlgGcCall::GetLinkList(std::vector<int>& list1, std::vector<int>& list2, std::vector<int>& list3) {
  return conf.List(list1, list2, list3);
}

// Returns 0 when already linked to dest, -1 for an index outside the trunk range, -2 for this line
// itself, -3 when either line has no device, -4 when routing fails. A direct link to another trunk
// is undone first.
int TagDlgGcCall::DirectLink(int dest) {
  if (dest < 0 || dest >= drive_->TotalLines()) return -1;
  if (directLink == dest) return 0;
  if (dest == index_) return -2;
  if (directLink >= 0) UndoDirectLink();
  BoardTrunk* other = drive_->TrunkCall(dest);
  if (!other || other->LineDevice() < 0 || LineDevice() < 0) return -3;
  Log("Both: hd=%d, destLine=%d, lineType=%d, destIsDxxx=%d", LineDevice(), dest, int(lineType.load()),
      int(other->LineSide() == kSideAnalog));
  // Both lines leave their voice routes before their slots are joined; if the full-duplex route
  // fails, both routes are restored so neither line is left unrouted.
  const int ret1 = LeaveVoiceRoute();
  const int ret2 = other->LeaveVoiceRoute();
  Log("Both: UnlinkSelf(): ret1=%d, ret2=%d", ret1, ret2);
  if (drive_->RouteSlots(LineDevice(), LineSide(), other->LineDevice(), other->LineSide(), kFullDuplex) != 0) {
    LogError("Both: nr_scroute()<0");
    RestoreVoiceRoute();
    other->RestoreVoiceRoute();
    return -4;
  }
  directLink = dest;
  // The peer is recorded in conf.members; UndoDirectLink clears that list again.
  conf.members.push_back({dest, 0, kPartyTrunk});
  return 0;
}

// Voice is stopped and the member list cleared even when directLink is out of range and -1 is
// returned.
int TagDlgGcCall::UndoDirectLink() {
  StopVoice();
  conf.members.clear();
  if (directLink < 0 || directLink >= drive_->TotalLines()) return -1;
  BoardTrunk* other = drive_->TrunkCall(directLink);
  if (!other || other->LineDevice() < 0) return -2;
  drive_->UnrouteSlots(LineDevice(), LineSide(), other->LineDevice(), other->LineSide(), kFullDuplex);
  RestoreVoiceRoute();
  other->RestoreVoiceRoute();
  directLink = -1;
  return 0;
}

// ---------------------------------------------------------------- named rooms

int TagDlgGcCall::CreateConfRoom(int, int& sessOut) { return drive_->RoomCreate(&sessOut); }

// Any nonzero isListen joins the room as a listener; the trunk is named by its card index.
int TagDlgGcCall::JoinConfRoom(int sess, int, int isListen) {
  return drive_->RoomJoin(sess, index_, false, isListen != 0);
}

int TagDlgGcCall::ExitConfRoom(int sess, int) { return drive_->RoomLeave(sess, index_, false); }

int TagDlgGcCall::CloseConfRoom(int sess, int) { return drive_->RoomClose(sess); }

}  // namespace hv
