/*
 * Keeps one line's conference on the driver's boards and the list of its parties. Create opens it
 * around a station, and Add and Remove change its parties through the driver, which records each
 * party's conference. Free releases it, clears every recorded conference and calls
 * restoreOwnRoute_. Remove and RemoveAll fall back to Free when too few parties remain.
 */
#include "lines/board/board_links.h"

#include <algorithm>

#include "base/strfmt.h"
#include "lines/board/dlggc_drive.h"
#include "lines/hvcall.h"

namespace hv {

BoardConf::BoardConf(TagDlgGcDrive& drive, TagHvCall& owner, std::function<void()> restoreOwnRoute)
    : drive_(drive), owner_(owner), restoreOwnRoute_(std::move(restoreOwnRoute)) {}

// With T = 8 trunks: dest 10 is station 2 (0 if 2 < MsiNum, else -3); dest 3 with mode 1 is trunk
// 3; dest 3 with mode 0 or a negative dest is refused with -3.
int BoardConf::Party(int dest, int mode, int* index, int* type) const {
  const int trunks = drive_.TotalLines();
  if (dest >= trunks) {
    *index = dest - trunks;
    *type = kPartyStation;
    return *index < drive_.MsiNum() ? 0 : -3;
  }
  *index = dest;
  *type = mode == 0 ? kPartyStation : kPartyTrunk;
  if (dest < 0 || *type == kPartyStation) {
    owner_.LineLogError(StrFormat("line %d is not a station", dest));
    return -3;
  }
  return 0;
}

int BoardConf::Create(int station) {
  std::lock_guard lock(drive_.StationLock());
  // A station already recorded in a conference is refused with -2 before the board is asked.
  if (const int current = drive_.PartyConf(station, true); current >= 0) {
    owner_.LineLogError(
        StrFormat("AddToConf(dest=%d) Failed, it in confId %d", station + drive_.TotalLines(), current));
    return -2;
  }
  const int r = drive_.CreateConf(station, &board, &id);
  if (r != 0) {
    // A refused creation leaves id at -1, so Add and Remove return -1 afterwards.
    id = -1;
    return r;
  }
  members.push_back({station, 0, kPartyStation});
  return 0;
}

int BoardConf::Add(int index, int type, bool listen) {
  owner_.LineLog(StrFormat("AddToConf(dest=%d, type=%d, isListen=%d), confId=%d, ...", index, type, int(listen), id));
  if (id < 0) return -1;
  int inConf = -1;
  const int r = drive_.AddFreeParty(board, id, index, type == kPartyStation, listen, &inConf);
  if (r == -2) {
    owner_.LineLogError(StrFormat("AddToConf(dest=%d) Failed, it in confId %d", index, inConf));
    return -2;
  }
  // A party is listed only when the board accepted it; a board error is returned unlisted.
  if (r == 0) members.push_back({index, listen ? 1 : 0, type});
  return r;
}

int BoardConf::Remove(int index, int type) {
  owner_.LineLog(StrFormat("SubToConf(dest=%d, type=%d), confId=%d, ...", index, type, id));
  if (id < 0) return -1;
  const bool isStation = type == kPartyStation;
  // With one member left the whole conference is freed, whatever index was asked for. A party not
  // listed returns 0.
  if (members.size() == 1) {
    Free();
    drive_.SetPartyConf(index, isStation, -1);
    return 0;
  }
  auto m = std::find_if(members.begin(), members.end(),
                        [&](const ConfMember& c) { return c.index == index && c.type == type; });
  if (m == members.end()) return 0;
  const int listen = m->listen;
  members.erase(m);
  const int r = drive_.RemoveFromConf(board, id, index, isStation, listen != 0);
  drive_.SetPartyConf(index, isStation, -1);
  // Dropping below two members frees the conference: 3 members minus one keeps it, 2 minus one
  // frees it.
  if (members.size() < 2) Free();
  return r;
}

void BoardConf::Free() {
  if (id >= 0) drive_.FreeConf(board, id);
  id = -1;
  for (const ConfMember& m : members) drive_.SetPartyConf(m.index, m.type == kPartyStation, -1);
  members.clear();
  if (restoreOwnRoute_) restoreOwnRoute_();
}

int BoardConf::RemoveAll() {
  if (id < 0) return -1;
  while (id >= 0 && !members.empty()) Remove(members.back().index, members.back().type);
  if (id >= 0) Free();
  return 0;
}

int BoardConf::List(std::vector<int>& lines, std::vector<int>& listens, std::vector<int>& types) const {
  lines.clear();
  listens.clear();
  types.clear();
  for (const ConfMember& m : members) {
    lines.push_back(m.type == kPartyStation ? m.index + drive_.TotalLines() : m.index);
    listens.push_back(m.listen);
    types.push_back(m.type);
  }
  return int(members.size());
}

}  // namespace hv
