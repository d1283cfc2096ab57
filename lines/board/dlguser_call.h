// TagDlgUserCall: the call object of an analogue station (extension) on a
// station board. What is here: the station opened for its line (it stops
// listening to any time slot, its signalling events are enabled), its hook
// state read from the board, ringing stopped on a hang-up; every other
// operation keeps the defaults of TagHvCall until the station lines and
// the linking of board lines are built on it.
#pragma once

#include "lines/hvcall.h"

namespace hv {

class TagDlgGcDrive;
struct msi_struct;

class TagDlgUserCall final : public TagHvCall {
 public:
  TagDlgUserCall(int index, int lineNo, TagDlgGcDrive* card, const msi_struct& station);
  ~TagDlgUserCall() override;

  void Hangup() override;
  bool CheckLine() override;
  int64_t NextCheckMs() const override;
  int GetHookState() override;

  int StationIndex() const { return station_; }

 private:
  void ReadEvent();  // one event of the station, written to the run log

  TagDlgGcDrive* drive_;
  int station_ = -1;
  int stationDev_ = -1;
};

}  // namespace hv
