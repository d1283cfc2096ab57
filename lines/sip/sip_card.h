// TagSipCard: the SIP card, SIP_LINES_NUM lines of type "SIP " numbered
// after the board lines. It owns the SIP stack, the RTP engine, one slot per
// line (where the SIP thread leaves calls and keys for the line) and the
// conference recordings and plays the lines start.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lines/hvcard.h"
#include "lines/sip/sip_stack.h"

namespace hv {

class RtpEngine;
class PipeSoundDevice;
class TagWavePlay;
class TagWaveRecord;
struct TagRunCfg;

// The SIP settings of a run configuration.
SipSettings SipSettingsOf(const TagRunCfg& cfg);

class TagSipCard final : public TagHvCard {
 public:
  // Starts the stack and the media thread when there are lines; a failure
  // is logged and every line opens with initResult -1.
  TagSipCard(int lines, SipSettings settings, bool english);
  ~TagSipCard() override;

  int GetLineName(int index, std::string& out) override;
  std::unique_ptr<TagTelLine> MakeLine(int index, int lineNo) override;

  bool Running() const { return running_; }
  SipStack& Stack() { return *stack_; }
  RtpEngine& Engine() { return *engine_; }
  // The line whose call uses media session `id`, or -1.
  int LineOfSession(int id) const;
  void NoteSession(int id, int lineNo);
  void ForgetSession(int id);

  // Conference recordings and plays (handles > 0): -1 when they cannot start.
  int StartRoomRecord(int room, std::string_view file);
  int StartMemberRecord(int session, std::string_view file);
  int StartRoomPlay(int room, std::string_view file);
  bool IsPlayEnd(int handle);
  int StopJob(int handle);
  void StopRoomJobs(int room);

 private:
  struct Job;
  int AddJob(std::unique_ptr<Job> job);

  bool english_;
  bool running_ = false;
  int metricsCollector_ = 0;  // the account's registration state
  std::vector<std::shared_ptr<SipSlot>> slots_;
  std::unique_ptr<RtpEngine> engine_;
  std::unique_ptr<SipStack> stack_;
  mutable std::mutex mu_;  // guards sessions_, jobs_
  std::map<int, int> sessions_;
  std::map<int, std::unique_ptr<Job>> jobs_;
  int nextJob_ = 1;
};

}  // namespace hv
