// TagDlgGcCall: the call object of a trunk line on the telephony boards. A
// trunk works in one of two modes, fixed when it is opened: call-control
// mode (a digital time slot opened as a call-control line device, with the
// voice channel paired to it) or direct voice mode (an analogue trunk driven
// by its voice channel alone: rings, hook and call-progress analysis).
//
// Every device event is read by the line's own thread: CheckLine and the
// waits of the operations poll the line's devices and translate each event
// into a line event code; a disconnection seen there hangs the line up. An
// event queued for the line's devices wakes those waits at once; they also
// poll on their own periods, so a runtime that only produces events when it
// is called still works.
//
// Threads: the script thread runs every operation. The board driver calls
// the BoardTrunk side from other lines' threads (their conferences); it only
// reads the device handles, which change only while the line reopens its
// channel on its own thread.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/runlog.h"
#include "base/strfmt.h"
#include "lines/board/board_links.h"
#include "lines/board/board_runtime.h"
#include "lines/board/board_trunk.h"
#include "lines/hvcall.h"

namespace hv {

class TagDlgGcDrive;
struct trunk_struct;

// Line event codes of a device poll.
enum LineEvent : int {
  kLeNone = 0,
  kLeConnected = 1,  // rang enough, answered, connected
  kLeDisconnected = 2,
  kLePlayDone = 3,
  kLeRecordDone = 4,
  kLeDigitsDone = 5,
  kLeDialDone = 6,
  kLeCallProgress = 7,
  kLeBlocked = 8,
  kLeUnblocked = 9,  // or the reset is done
  kLeOffered = 10,
  kLeAccepted = 11,
  kLeAlerting = 12,
  kLeTaskFail = 13,
  kLeTransferred = 14,
  kLePolarity = 15,
};

class TagDlgGcCall final : public TagHvCall, public BoardTrunk {
 public:
  // Mode words of a play or record: VOX, and A-law (the A-law bit 0x20).
  static constexpr int kModeVox = 0xC000;
  static constexpr int kModeALaw = 0xC020;

  TagDlgGcCall(int index, int lineNo, TagDlgGcDrive* card, const trunk_struct& trunk);
  ~TagDlgGcCall() override;

  // ---- keys
  void ClearKeys() override;
  int GetKeys(std::string& out, int maxLen, int timeoutSeconds, char endKey) override;
  int SetKeys(std::string_view text) override;
  int KeysLen() override;
  // ---- voice
  int PlayFile(std::string_view path, bool breakOnKey, bool toSpeaker) override;
  int PlayMemory(std::shared_ptr<const MemStruct> data, int start, int length, int flag, bool breakOnKey) override;
  int StartLoopPlay(std::string_view path, bool toSpeaker) override;
  int ReLoopPlay() override;
  void StopPlay() override;
  int Record(std::string_view path, int maxSeconds, bool breakOnKey) override;
  int StartRecord(std::string_view path, int maxSeconds) override;
  // ---- calls
  int WaitRing(int rings) override;
  int IsRings(int rings) override;
  int Answer(int flag) override;
  int SetRingCount(int rings) override;
  void Hangup() override;
  int GetCallerId(std::string& out) override;
  int GetCalleeId(std::string& out) override;
  int GetFirstCalleeId(std::string& out) override;
  int Dial(std::string_view number) override;
  int CheckDial() override;
  int OutCall(std::string_view number) override;
  int TransferTo(std::string_view number) override;
  void SetBusyPara(int a, int b, int c) override;
  void SetRingbackPara(int a, int b, int c) override;
  void SetSignalFreqPara(int a, int b) override;
  // ---- fax
  void SetFaxLocalId(std::string_view text) override;
  void GetFaxResource(int& inUse, int& total) override;
  int SendFax(std::string_view file) override;
  int RecvFax(std::string_view file) override;
  // ---- the poll
  bool CheckLine() override;
  int64_t NextCheckMs() const override;

  // ---- BoardTrunk
  int LineDevice() const override { return directVoice_ ? voice_ : net_; }
  board::Side LineSide() const override { return directVoice_ ? board::kSideAnalog : board::kSideDigital; }
  int VoiceDevice() const override { return voice_; }
  int LeaveVoiceRoute() override;
  int RestoreVoiceRoute() override;

  bool DirectVoice() const { return directVoice_; }
  // The call-control line device (-1: none, direct voice mode).
  int CallControlDevice() const { return lineDev_; }
  // The line event of the last CheckLine.
  int LastEvent() const { return lastEvent_; }

  // ---- linking (dlggc_call_links.cpp)
  int LinkTo(int dest, int mode) override;
  int ListenTo(int dest, int mode) override;
  int UnlinkTo(int dest, int mode) override;
  int UnlinkAll() override;
  int GetLinkList(std::vector<int>& list1, std::vector<int>& list2, std::vector<int>& list3) override;
  // ---- named rooms on the conference board
  int CreateConfRoom(int isSipConfInOut, int& sessOut) override;
  int JoinConfRoom(int sess, int isSipConf, int isListen) override;
  int ExitConfRoom(int sess, int isSipConf) override;
  int CloseConfRoom(int sess, int isSipConf) override;

  // The line's links, written by the linking operations: the trunk line
  // linked by a direct route (-1: none), and the conference the line owns.
  int directLink = -1;
  BoardConf conf;

 private:
  struct DialSettings {  // SetBusyPara, SetRingbackPara, SetSignalFreqPara
    int busy[3] = {0, 0, 0};
    int ringback[3] = {0, 0, 0};
    int freq = 0, deviation = 0;
  };

  // A run-log line of the line's own (LineLog), formatted only when the log is on.
  template <class... Args>
  void Log(const char* format, Args... args) const {
    if (RunLogLevel() != 0) LineLog(StrFormat(format, args...));
  }
  template <class... Args>
  void LogError(const char* format, Args... args) const {
    LineLogError(StrFormat(format, args...));
  }

  // Builds the disconnect tone of a direct voice trunk (tone 201) and adds
  // it to the channel.
  void AddDisconnectTone();

  // ---- opening (dlggc_call.cpp)
  int OpenControl(const trunk_struct& t, std::string* error);
  int OpenDirect(const trunk_struct& t, std::string* error);
  int OpenLineDevice(std::string* error);
  void WatchHandles(bool on);
  // ---- events
  bool NextEvent(board::Event* ev);
  int Translate(const board::Event& ev);
  int TranslateCallControl(const board::Event& ev);
  int Poll();
  void PollTimes(int n);
  // Waits until an event may have come or ms have passed (at once when
  // events read by a digit poll wait for their turn).
  void Pause(WakeEvent::Ticket ticket, int64_t ms);
  // One digit of the voice channel into the key buffer: waits up to 200 ms.
  void DigitPoll();
  // ---- hanging up
  void ResetLine();
  void ReopenChannel();
  // The StopPlay work that polls nothing: the channel stopped, the play
  // file closed, a recording closed as a valid file.
  void StopVoice();

  // ---- voice (dlggc_call_voice.cpp)
  // Starts a play of a voice file at byte `position` of its voice data: 0,
  // -1 the file cannot be opened, -2 the play does not start.
  int StartFilePlay(std::string_view path, int64_t position, bool breakOnKey);
  int StartPlay(const board::IoSource& src, int mode, bool breakOnKey, const char* what);
  // Waits for the play to end (a hang-up, the abort flag, a key).
  void WaitPlayEnd(bool breakOnKey, int64_t pollMs);
  int SetUpRecord(std::string_view path, int maxSeconds, bool breakOnKey);
  int StartRecordForBoth(std::string_view path, int maxSeconds);
  // Closes the open recording: an A-law ".WAV" recording gets its header.
  void CloseRecording();

  // ---- calls (dlggc_call_calls.cpp)
  int WaitOnceDirect(int rings);
  int WaitOnceControl(int rings);
  // 0 once the network has unblocked the line, -1 after 120 s or the abort.
  int WaitUnblocked();
  int AnswerControl();
  int DialDirect(std::string_view number);
  int MakeCall(std::string_view number);
  void ApplyTones();
  int CheckDialDirect();
  int CheckDialControl();

  // ---- links (dlggc_call_links.cpp)
  int DirectLink(int dest);
  int UndoDirectLink();

  // ---- fax (dlggc_call_fax.cpp)
  // Takes a fax channel off the pool's choice: routes it and watches it.
  bool UseFax(int channel);
  void DrainFax(int device);
  // Polls the fax channel until a final event, the abort or a hang-up:
  // 1 done, -3 failed (*error the error value), 0 interrupted.
  int WaitFax(int channel, int device, int* error, std::string* errorText);
  void ReleaseFaxChannel(int channel);

  TagDlgGcDrive* const drive_;
  board::BoardRuntime& rt_;
  const int index_;
  bool directVoice_ = true;
  bool hasVoice_ = false;  // the time slot has a voice channel of its own
  bool isdn_ = false;
  std::string protocol_, networkName_, voiceName_;
  int voice_ = -1, net_ = -1, lineDev_ = -1;
  bool ownVoice_ = false;  // voice_ was opened by name, not fetched from the line device
  std::vector<int> handles_;
  std::deque<board::Event> deferred_;  // read by a digit poll, not yet translated
  board::MakeCallBlock block_;         // ISDN
  long crn_ = 0;                       // the current call, 0 none
  std::string calledNumber_;           // of the offered call
  int lastEvent_ = kLeNone;
  int ringCount_ = 2;
  int ringsCounted_ = 0;
  bool permanent_ = false;  // WaitRing(100): the line counts as connected whatever happens
  bool dialling_ = false;
  bool waitPosted_ = false;
  bool answerFailed_ = false;
  bool inHangup_ = false;
  int64_t dialStart_ = 0;
  int playFd_ = -1;
  int recFd_ = -1;
  std::string recPath_;  // the open recording (its WAV header comes when it is closed)
  bool confRecording_ = false;
  int faxChannel_ = -1;
  std::string faxLocalId_;
  DialSettings dial_;
};

}  // namespace hv
