// What the board driver needs of a trunk line for its conference, station
// and fax primitives: the devices that carry the line and its normal route
// between the line side and its voice channel. The trunk call object
// implements it and registers itself with the driver.
#pragma once

#include <atomic>

#include "lines/board/board_runtime.h"

namespace hv {

class BoardTrunk {
 public:
  virtual ~BoardTrunk() = default;
  // The line side: the voice channel of an analogue trunk (its front end,
  // kSideAnalog) or the time slot of a digital trunk (kSideDigital).
  virtual int LineDevice() const = 0;
  virtual board::Side LineSide() const = 0;
  // The trunk's voice channel; -1 when it has none.
  virtual int VoiceDevice() const = 0;
  // Takes the line side out of its normal route (it stops listening to its
  // voice channel and the channel to it) and puts it back: 0, or -1.
  virtual int LeaveVoiceRoute() = 0;
  virtual int RestoreVoiceRoute() = 0;

  // The conference the trunk sits in as a party (-1: none); written by the
  // line that adds or removes it.
  std::atomic<int> partyConf{-1};
};

}  // namespace hv
