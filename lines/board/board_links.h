// BoardConf: the conference a board line (trunk or station) owns on the
// station or conference board, and its parties. Script line numbers of the
// card put the trunks first (0 .. T-1) and the stations after them (T ..);
// a party is a trunk index (type 1) or a station index (type 0).
//
// Threads: the owning line's script thread. The recorded conference of a
// party is checked and set under the driver's station lock, so two lines
// cannot both add the same party.
#pragma once

#include <functional>
#include <vector>

namespace hv {

class TagDlgGcDrive;
class TagHvCall;

struct ConfMember {
  int index = 0;
  int listen = 0;  // 1: listen only
  int type = 0;    // 1 trunk, 0 station
};

inline constexpr int kPartyStation = 0;
inline constexpr int kPartyTrunk = 1;

class BoardConf {
 public:
  // restoreOwnRoute puts the owner's own voice route back when the
  // conference is freed.
  BoardConf(TagDlgGcDrive& drive, TagHvCall& owner, std::function<void()> restoreOwnRoute);

  // The party a script's line number names with a mode: a line at or above
  // T is a station; below T the mode gives the type. A trunk number taken
  // as a station is refused with -3 (it would link the wrong device).
  int Party(int dest, int mode, int* index, int* type) const;

  // Creates the conference around the station `station` (its recorded
  // conference set): 0, -2 it sits in one, or the board's refusal.
  int Create(int station);
  // Adds a party: -1 without a conference, -2 it sits in a conference.
  int Add(int index, int type, bool listen);
  // Removes a party as UnlinkTo does.
  int Remove(int index, int type);
  // Frees the conference: every party's recorded conference cleared.
  void Free();
  // Removes every party and frees the conference: 0, -1 without one.
  int RemoveAll();
  int List(std::vector<int>& lines, std::vector<int>& listens, std::vector<int>& types) const;

  bool Active() const { return id >= 0; }

  int board = -1, id = -1;
  std::vector<ConfMember> members;

 private:
  TagDlgGcDrive& drive_;
  TagHvCall& owner_;
  std::function<void()> restoreOwnRoute_;
};

}  // namespace hv
