// TagBoardLine: the call object of a board line (trunk or station) until the
// trunk and station call objects take its place. It opens the line's devices
// as they will (call-control mode for digital time slots, direct voice mode
// for analogue trunks, the station device for stations), registers trunks
// with the card for its conference and routing primitives, waits for a ring
// and answers it, hears the far end hang up and hangs up; every other
// operation keeps the defaults of TagHvCall.
#pragma once

#include <string>
#include <vector>

#include "lines/board/board_trunk.h"
#include "lines/hvcall.h"

namespace hv {

class TagDlgGcDrive;
struct msi_struct;
struct trunk_struct;

// Line event codes of a device poll.
enum LineEvent : int {
  kLeNone = 0,
  kLeConnected = 1,
  kLeDisconnected = 2,
  kLePlayDone = 3,
  kLeRecordDone = 4,
  kLeDigitsDone = 5,
  kLeDialDone = 6,
  kLeCallProgress = 7,
  kLeBlocked = 8,
  kLeUnblocked = 9,
  kLeOffered = 10,
  kLeAccepted = 11,
  kLeAlerting = 12,
  kLeTaskFail = 13,
  kLeTransferred = 14,
  kLePolarity = 15,
};

class TagBoardLine final : public TagHvCall, public BoardTrunk {
 public:
  static constexpr int64_t kRingPollMs = 150;

  TagBoardLine(int index, int lineNo, TagDlgGcDrive* card, const trunk_struct& trunk);
  TagBoardLine(int index, int lineNo, TagDlgGcDrive* card, const msi_struct& station);
  ~TagBoardLine() override;

  int WaitRing(int rings) override;
  int IsRings(int rings) override;
  int Answer(int flag) override;
  void Hangup() override;
  bool CheckLine() override;
  int64_t NextCheckMs() const override;
  int GetCallerId(std::string& out) override;
  int GetCalleeId(std::string& out) override;
  int GetHookState() override;

  int LineDevice() const override { return directVoice_ ? voice_ : net_; }
  board::Side LineSide() const override { return directVoice_ ? board::kSideAnalog : board::kSideDigital; }
  int VoiceDevice() const override { return voice_; }
  int LeaveVoiceRoute() override;
  int RestoreVoiceRoute() override;

  bool IsStation() const { return station_ >= 0; }
  int lastEvent = kLeNone;

 private:
  void OpenTrunk(const trunk_struct& t);
  int Poll();  // one device event as a line event code
  std::vector<int> Handles() const;
  bool WaitOnce(int rings);

  TagDlgGcDrive* drive_;
  int index_;
  int station_ = -1;  // station index, -1 for a trunk
  bool directVoice_ = true;
  bool ownVoice_ = false;  // voice_ was opened by name (not fetched from the line device)
  int voice_ = -1, net_ = -1, lineDev_ = -1, stationDev_ = -1;
  long crn_ = 0;
  bool blocked_ = true, waitPosted_ = false;
  int ringCount_ = 2;
};

}  // namespace hv
