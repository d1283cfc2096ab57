// TagHvCall: the call object of one telephone line, the only way a script
// reaches its line. Every telephony built-in calls one virtual operation of
// it; each kind of line (trunk, station, virtual) derives from this class and
// overrides what its hardware can do. The base bodies are the defaults every
// line has: sound-card playback (PcPlay and the background loop play),
// speech on the sound card, the maximum-talk-time supervision, and the
// bookkeeping of call parameters set by the script.
//
// Threads: the line's script thread runs every blocking operation. Other
// threads read the state, the connect time, the line type and isBlocked
// (atomics, stale values are fine there) and set abortFlag. A blocking
// operation does not poll on a timer: it waits on the call's wake event,
// which every store of abortFlag and state notifies, as do the line's keys
// cell while a wait watches it and the end of a sound-card play; it wakes by
// itself only for a deadline of its own or when NextCheckMs asks for a poll.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/wake_event.h"
#include "lines/line_types.h"
#include "script/script_line.h"

namespace hv {

class TagHvCard;
class TagVar;
class TagWavePlay;
struct MemStruct;

// One tone definition of SetTones: the tone number (250..256) and nine
// integers exactly as the script gave them.
struct TagSignalTone {
  int number = 0;
  std::array<int, 9> values{};
};

// The argument variables of a built-in, handed through unchanged to the
// operations of the (absent) SIP layer, which write their outputs into them.
using CallArgs = std::span<TagVar* const>;

class TagHvCall : public ScriptLine {
 public:
  static constexpr size_t kKeysSize = 1024;    // key buffer, with its terminating zero
  static constexpr size_t kSigDataSize = 300;  // raw signalling bytes
  static constexpr int kMinMaxTalkTime = 60;   // seconds

  TagHvCall();
  ~TagHvCall() override;
  TagHvCall(const TagHvCall&) = delete;
  TagHvCall& operator=(const TagHvCall&) = delete;

  // ---- ScriptLine (what the compiler needs)
  int InitResult() const override { return initResult; }
  uint8_t LineType() const override { return lineType.load(std::memory_order_relaxed); }
  TagHvCall* Call() override { return this; }

  // ---- fields (the line number, wake event, abort flag and call state are
  // ScriptLine's)
  int initResult = 0;                   // 0 when the driver opened the line; negative when it failed
  std::string lineName;                 // display name (at most 79 bytes)
  std::atomic<int> isBlocked{0};        // the network has blocked the line (digital trunks)
  int prevState = kCallNone;            // state seen by the previous CheckLine
  int maxTalkTime = 0;                  // seconds; 0 = no limit
  std::atomic<int64_t> connectTime{0};  // seconds since 1970 when the state last became 1
  uint8_t noBackRingAnswer = 0;
  int volume = 100;      // general volume
  int playVolume = 100;  // sound-card playback volume
  int volume2 = 100;
  uint8_t lineClosed = 0;
  uint8_t breakEnabled = 1;
  int ttsParam = 0;                       // first argument of the last SetTtsPara
  char keys[kKeysSize] = {};              // received keys not yet consumed, zero-terminated
  int keysLen = 0;                        // length of keys as last measured
  int keyTime = 0;                        // inter-key time-out of GetKeys, seconds; 0 = none
  int dialFailedTo = 0;                   // 1: a failed outbound call sets state 11
  std::unique_ptr<TagWavePlay> pcPlayer;  // the sound-card player while one exists
  TagHvCard* card = nullptr;              // the card that owns the line (not owned)
  std::atomic<uint8_t> lineType{kLineVirtual};
  uint8_t loopPlaying = 0;  // a background loop play is active
  std::string loopFile;
  int64_t loopStartTick = 0;       // tick (ms) when the loop play (re)started
  int64_t loopPosition = 0;        // bytes; where a stopped loop play resumes
  std::string callerIdOut;         // SetCallerId
  std::string subAddr1, subAddr2;  // SetSubAddr
  int acmBci1 = 0, acmBci2 = 0, causeId = 0;
  std::string firstCalleeOut;  // SetFirstCalleeId
  int firstCalleeArg = 0;
  std::map<int, TagSignalTone> tones;  // SetTones, by tone number
  int dialOnFlag = 0, dialOnSeconds = 0;
  std::array<uint8_t, kSigDataSize> sigData{};
  int sigDataInLen = 0;           // received raw signalling bytes waiting
  int sigDataOutLen = 0;          // raw signalling bytes set for sending
  int rtpChannel = 0;             // external media channel / conference member handle
  TagHvCall* peerCall = nullptr;  // IP media link partner (not owned)
  int callType = 0;
  int hangupCause = 0;
  int recPos = 0;
  int lastExitConf = 0;  // this line closed a conference room on leaving it
  int sigPara1 = -1, sigPara2 = -1;
  int channelIndex = 0;  // index of the line within its card

  // ---- virtual operations (defaults of a line without a driver)
  virtual int ReLoopPlay();
  virtual void SetCallerId(std::string_view text) { callerIdOut.assign(text); }
  virtual void SetSubAddr(std::string_view a, std::string_view b) {
    subAddr1.assign(a);
    subAddr2.assign(b);
  }
  virtual void SetFirstCalleeId(std::string_view text, int value) {
    firstCalleeOut.assign(text);
    firstCalleeArg = value;
  }
  virtual void OpenLine() { lineClosed = 0; }
  virtual void CloseLine() { lineClosed = 1; }
  virtual void ClearKeys() {}
  virtual int OutCall(std::string_view number);
  virtual int WaitRing(int rings);
  virtual int IsRings(int rings);
  virtual int SetCharge(bool flag);
  virtual int Answer(int flag) { return flag; }
  virtual int IsRinging(std::string& callerOut, std::string& calleeOut);
  virtual int SipGetPeerMsg(std::string& out1, std::string& out2);
  virtual int SetRingCount(int rings);
  virtual int PlayFile(std::string_view path, bool breakOnKey, bool toSpeaker);
  virtual int PlayMemory(std::shared_ptr<const MemStruct> data, int start, int length, int flag, bool breakOnKey);
  virtual int StartLoopPlay(std::string_view path, bool toSpeaker);
  virtual int PcPlay(std::string_view path, bool loop, bool wait, bool breakOnKey);
  virtual int IsPcPlayEnd();
  virtual int Record(std::string_view path, int maxSeconds, bool breakOnKey);
  virtual int StartRecord(std::string_view path, int maxSeconds);
  virtual int GetKeys(std::string& out, int maxLen, int timeoutSeconds, char endKey);
  virtual int SetKeyTime(int seconds) { return keyTime = seconds; }
  virtual int SetKeys(std::string_view text);
  virtual int KeysLen();
  virtual void StopPlay();
  virtual void Hangup() { state.store(kCallDisconnected); }
  virtual int GetCallerId(std::string& out);
  virtual int GetCalleeId(std::string& out);
  virtual int GetFirstCalleeId(std::string& out);
  virtual void SetFaxLocalId(std::string_view text);
  virtual void GetFaxResource(int& out1, int& out2);
  virtual int SendFax(std::string_view file);
  virtual int RecvFax(std::string_view file);
  virtual int TxtSpeak(std::string_view text, bool isFile, bool fileIsMarkup, bool toSpeaker);
  virtual int TxtSpeakToFile(std::string_view text, std::string_view file, int format, int flag);
  virtual void SetNobkringAns(bool flag) { noBackRingAnswer = flag ? 1 : 0; }
  virtual void SetVolume(int value, int which);
  virtual void SetBusyPara(int a, int b, int c);
  virtual void SetRingbackPara(int a, int b, int c);
  virtual void SetSignalFreqPara(int a, int b);
  virtual void EnableLineSpeaker(int flag);
  virtual int LinkTo(int line, int mode);
  virtual int UnlinkTo(int line, int mode);
  virtual int UnlinkAll();
  virtual int ListenTo(int line, int mode);
  virtual int GetLinkList(std::vector<int>& list1, std::vector<int>& list2, std::vector<int>& list3);
  virtual void SetBreak(bool flag) { breakEnabled = flag ? 1 : 0; }
  virtual int Dial(std::string_view number);
  // Instant messages of the SIP layer (absent: all return 0).
  virtual int ImSend(CallArgs args);
  virtual int ImTest(CallArgs args);
  virtual int ImRead(CallArgs args);
  virtual int ImRecv(CallArgs args);
  virtual int ImMsgGetField(CallArgs args);
  virtual int ImMakeAns(CallArgs args);
  virtual int ImMsgFree(CallArgs args);
  virtual int ImMakeReq(CallArgs args);
  virtual int ImFileSend(CallArgs args);
  virtual int ImFileRecv(CallArgs args);
  virtual int ImFileCheck(CallArgs args);
  virtual int ImFileEnd(CallArgs args);
  virtual int ImFileProcAnswer(CallArgs args);
  virtual int CheckDial();
  virtual int MakeRing(std::string_view text);
  virtual int GetHookState();
  virtual int TransferTo(std::string_view number);
  // The poll of every waiting loop: maximum-talk-time supervision (drivers
  // call this first in their own CheckLine, where they also read their device
  // events). True while the call is connected.
  virtual bool CheckLine();
  // Milliseconds until CheckLine must run again while the line's thread
  // waits, or -1 when nothing but a notification can change what it waits
  // for. The base asks for the moment the maximum talk time runs out; a
  // driver whose CheckLine reads device events returns at most its poll
  // period.
  virtual int64_t NextCheckMs() const;
  virtual int RtpLink(TagHvCall* peer);
  virtual int RtpUnlink();
  virtual int StartRtp();
  virtual int EndRtp();
  virtual int GetCallType();
  virtual int SendFskMsg(int type, std::string_view text, int length);
  virtual int RecvFskMsg(int& typeOut, std::string& textOut, int timeout);
  virtual int SipGetDestAddr(std::string_view text, std::string& out);
  virtual int SipGetAccAddr(CallArgs args);
  virtual int SipSetDialRoute(CallArgs args);
  virtual int SipGetRtpCount(CallArgs args);
  virtual int SetOnSipGetAccPwd(CallArgs args);
  virtual int SetOnSipGetAccPwdIp(CallArgs args);
  virtual int SetOnSipRegisterNotify(CallArgs args);
  // SIP conference rooms (absent: all -1).
  virtual int CreateConfRoom(int isSipConfInOut, int& sessOut);
  virtual int JoinConfRoom(int sess, int isSipConf, int isListen);
  virtual int ExitConfRoom(int sess, int isSipConf);
  virtual int CloseConfRoom(int sess, int isSipConf);
  virtual int StartConfRecord(int sess, int isSipConf, std::string_view file, int& handleOut);
  virtual int StopConfRecord(int sess, int isSipConf, int handle);
  virtual int StartMemberRecord(int member, std::string_view file, int& handleOut);
  virtual int StopMemberRecord(int handle);
  virtual int StartConfPlay(int sess, int isSipConf, std::string_view file, int& handleOut);
  virtual int IsConfPlayEnd(int sess, int isSipConf, int handle);
  virtual int StopConfPlay(int sess, int isSipConf, int handle);
  // SIP proxy operations (absent: all 0).
  virtual int SipProxyRecv(CallArgs args);
  virtual int SipProxyGetField(CallArgs args);
  virtual int SipProxyAddField(CallArgs args);
  virtual int SipProxyRemoveField(CallArgs args);
  virtual int SipProxySend(CallArgs args);
  virtual int SipProxySendEx(CallArgs args);
  virtual int SipProxyDirAns(CallArgs args);
  virtual int SipProxySendKeepAlives(CallArgs args);
  virtual int SipUnregisterSpecUser(CallArgs args);
  virtual int SipSetRtpAddr(CallArgs args);
  virtual int SetSigPara(int which, int value);
  virtual int SetSigParaText(int which, std::string_view text);
  virtual int SipGetAccStat(std::string_view account);
  virtual bool IsMediaOk() { return true; }
  virtual int GetChState() { return 0; }

  // ---- non-virtual operations
  // 60 or more: stored, connectTime := now; other positive values become 60
  // (connectTime untouched); 0 or less clears the limit. Returns the stored value.
  int SetMaxTalkTime(int seconds);
  // -1 unless 250 <= number <= 256; else stores (replaces) the tone, 0.
  int SetTones(int number, const std::array<int, 9>& values);
  void ClearTones() { tones.clear(); }
  void SetDialOn(int flag, int seconds) {
    dialOnFlag = flag;
    dialOnSeconds = seconds;
  }
  void SetHangupCause(int value) { hangupCause = value; }
  void SetCallType(int value) { callType = value; }
  void SetRecPos(int value) { recPos = value; }
  // -2 when more than 300 bytes; else stores them for sending, returns the count.
  int SetSigRawData(std::string_view bytes);
  // The received raw signalling bytes (moved to out, "GetSigRawData=%d" to
  // the line's log); returns their count, 0 when none (out untouched).
  int GetSigRawData(std::string& out);
  // A driver's received raw signalling (at most 300 bytes are kept).
  void ReceiveSigRawData(std::string_view bytes);

  // Key buffer of the drivers. AddKeys appends what fits (at most 1023 keys
  // are held; keys beyond are dropped with a line in the line's log), shows
  // the keys in the line's status record and returns how many were taken.
  int AddKeys(std::string_view received);
  std::string_view HeldKeys() const { return std::string_view(keys, size_t(keysLen)); }
  // Removes the first n held keys.
  void ConsumeKeys(size_t n);
  void EmptyKeys() { ConsumeKeys(size_t(keysLen)); }

  // Sets the display name (cut to 79 bytes).
  void SetLineName(std::string_view name);
  // One wait of the line's thread, after it took `ticket` from wake and
  // checked what it waits for: returns at a notification, at deadline_tick
  // or when NextCheckMs asks for a CheckLine, whichever comes first.
  void WaitForEvent(WakeEvent::Ticket ticket, int64_t deadline_tick = kNoDeadline);
  // Seconds since 1970 of the process clock.
  static int64_t NowSeconds();

  // ---- call figures (line_metrics.h), kept by the telephony built-ins and
  // the state changes
  // The script starts an outbound call (OutCall, Dial): one call placed,
  // whose connect is not counted as answered.
  void NoteOutboundStart();
  // The outbound call started last did not connect: one call failed, counted
  // once however often the script asks again (CheckDial).
  void NoteOutboundFailure();
  // The script waits for an inbound call: an outbound call it left unchecked
  // is forgotten, so that the next connect counts as answered.
  void NoteInboundWait() { outboundPending_.store(false, std::memory_order_relaxed); }
  void CallStateChanged(int from, int to) override;

 protected:
  // Starts (or restarts) the sound-card player on path; 0, or the player's
  // negative result (the player is then destroyed).
  int StartPlayer(std::string_view path, bool loop, int64_t startPosition);
  // The sound-card player, made when there is none; its end notifies wake.
  TagWavePlay& Player();

 private:
  std::atomic<bool> outboundPending_{false};
  std::atomic<int64_t> talkStartTick_{kNoTalk};  // process tick of the connect
  static constexpr int64_t kNoTalk = INT64_MIN;
};

}  // namespace hv
