// TagDlgUserCall: the call object of an analogue station (extension) on a
// station board. The station is opened for its line (it stops listening to
// any time slot, its signalling events are enabled); its hook state is read
// from the board; it rings (MakeRing), stops ringing on a hang-up and takes
// its volume from SetVolume. It links with trunks and other stations
// through a conference it owns (LinkTo, ListenTo, UnlinkTo, UnlinkAll,
// GetLinkList), and joins named rooms on the conference board.
//
// An on-hook station that has not been connected is idle, not hung up: only
// a handset put down after the station was off hook makes the call state
// "disconnected" (so an idle station's script is not sent to OnDisconn()
// over and over).
#pragma once

#include "lines/board/board_links.h"
#include "lines/hvcall.h"

namespace hv {

class TagDlgGcDrive;
struct msi_struct;

class TagDlgUserCall final : public TagHvCall {
 public:
  TagDlgUserCall(int index, int lineNo, TagDlgGcDrive* card, const msi_struct& station);
  ~TagDlgUserCall() override;

  void Hangup() override;
  void StopPlay() override;
  bool CheckLine() override;
  int KeysLen() override;
  int64_t NextCheckMs() const override;
  int GetHookState() override;
  int MakeRing(std::string_view text) override;
  void SetVolume(int value, int which) override;

  int LinkTo(int dest, int mode) override;
  int ListenTo(int dest, int mode) override;
  int UnlinkTo(int dest, int mode) override;
  int UnlinkAll() override;
  int GetLinkList(std::vector<int>& list1, std::vector<int>& list2, std::vector<int>& list3) override;

  int CreateConfRoom(int isSipConfInOut, int& sessOut) override;
  int JoinConfRoom(int sess, int isSipConf, int isListen) override;
  int ExitConfRoom(int sess, int isSipConf) override;
  int CloseConfRoom(int sess, int isSipConf) override;

  int StationIndex() const { return station_; }
  // The station's volume adjustment for SetVolume's value.
  static int VolumeAdjust(int value);

 private:
  void ReadEvent();  // one event of the station, written to the run log

  TagDlgGcDrive* drive_;
  int station_ = -1;
  int stationDev_ = -1;
  BoardConf conf_;
};

}  // namespace hv
