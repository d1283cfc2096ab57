// TagSipCall: the call object of a SIP line. Signalling goes through the SIP
// card's stack (lines/sip/sip_stack.h), the voice through its RTP engine: a
// line's plays, recordings and speech use the same players and recorders as
// the sound card, on a sound device made of the call's media pipes, so they
// run at the pace of the media thread.
//
// Threads: the line's script thread runs every operation. The SIP thread
// ends a connected call (OnRemoteEnd, under the slot's lock) and leaves keys
// and call progress in the slot and the call leg, then wakes the line.
// Other lines' threads link to this line through MediaSession.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lines/fax_call.h"
#include "lines/hvcall.h"
#include "lines/sip/pipe_sound.h"

namespace hv {

class RtpSession;
class TagSipCard;
class TagWavePlay;
class TagWaveRecord;
struct SipLeg;
struct SipSlot;
struct SdpAudio;

class TagSipCall final : public TagHvCall {
 public:
  TagSipCall(TagSipCard& card, int lineNo, std::string_view name, std::shared_ptr<SipSlot> slot);
  ~TagSipCall() override;

  // SIP thread, under the slot's lock: the far end has ended the call.
  void OnRemoteEnd();
  // The media of the current call (any thread); null without one.
  std::shared_ptr<RtpSession> MediaSession() const;

  // ---- calls
  int WaitRing(int rings) override;
  int IsRings(int rings) override;
  int Answer(int flag) override;
  void Hangup() override;
  int OutCall(std::string_view number) override;
  int Dial(std::string_view number) override;
  int CheckDial() override;
  int TransferTo(std::string_view number) override;
  int GetCallerId(std::string& out) override;
  int GetCalleeId(std::string& out) override;
  bool CheckLine() override;
  bool IsMediaOk() override { return MediaSession() != nullptr; }

  // ---- voice and keys
  int PlayFile(std::string_view path, bool breakOnKey, bool toSpeaker) override;
  int PlayMemory(std::shared_ptr<const MemStruct> data, int start, int length, int flag, bool breakOnKey) override;
  int StartLoopPlay(std::string_view path, bool toSpeaker) override;
  int ReLoopPlay() override;
  int KeysLen() override;
  void StopPlay() override;
  int Record(std::string_view path, int maxSeconds, bool breakOnKey) override;
  int StartRecord(std::string_view path, int maxSeconds) override;
  int GetKeys(std::string& out, int maxLen, int timeoutSeconds, char endKey) override;
  void ClearKeys() override;
  int SetKeys(std::string_view text) override;
  int TxtSpeak(std::string_view text, bool isFile, bool fileIsMarkup, bool toSpeaker) override;

  // ---- fax (a T.30 terminal on the call's G.711 media)
  void SetFaxLocalId(std::string_view text) override;
  int SendFax(std::string_view file) override;
  int RecvFax(std::string_view file) override;

  // ---- links and conferences
  int LinkTo(int line, int mode) override;
  int ListenTo(int line, int mode) override;
  int UnlinkTo(int line, int mode) override;
  int UnlinkAll() override;
  int GetLinkList(std::vector<int>& list1, std::vector<int>& list2, std::vector<int>& list3) override;
  int CreateConfRoom(int isSipConfInOut, int& sessOut) override;
  int JoinConfRoom(int sess, int isSipConf, int isListen) override;
  int ExitConfRoom(int sess, int isSipConf) override;
  int CloseConfRoom(int sess, int isSipConf) override;
  int StartConfRecord(int sess, int isSipConf, std::string_view file, int& handleOut) override;
  int StopConfRecord(int sess, int isSipConf, int handle) override;
  int StartMemberRecord(int member, std::string_view file, int& handleOut) override;
  int StopMemberRecord(int handle) override;
  int StartConfPlay(int sess, int isSipConf, std::string_view file, int& handleOut) override;
  int IsConfPlayEnd(int sess, int isSipConf, int handle) override;
  int StopConfPlay(int sess, int isSipConf, int handle) override;

  // ---- the SIP layer's own operations and instant messages
  int SipGetPeerMsg(std::string& out1, std::string& out2) override;
  int SipGetDestAddr(std::string_view text, std::string& out) override;
  int SipGetAccAddr(CallArgs args) override;
  int SipSetDialRoute(CallArgs args) override;
  int SipGetRtpCount(CallArgs args) override;
  int SipGetAccStat(std::string_view account) override;
  int ImSend(CallArgs args) override;
  int ImTest(CallArgs args) override;
  int ImRead(CallArgs args) override;
  int ImRecv(CallArgs args) override;

 private:
  // Ends the line's call (BYE, CANCEL or a refusal as its phase asks), its
  // plays and its media; the call state is left as it is.
  void ReleaseCall();
  // Keys the SIP thread left in the slot move to the key buffer.
  void PullKeys();
  // Takes a call offered to the line (or clears the offer); true with leg_ set.
  bool TakeOffered();
  bool StartMedia(const SdpAudio& peer, int payloadType);
  void CloseMedia();
  // Waits for the line player's end: a key (breakOnKey), the abort flag or
  // the end of the call stop it.
  void WaitLinePlay(bool breakOnKey);
  TagWavePlay& LinePlayer();
  std::string Route(std::string_view number) const;
  FaxCallOptions FaxOptions() const;
  std::string LocalSdp(const std::string& peerHost, int payloadType, int telEventPt);

  TagSipCard& card_;
  std::shared_ptr<SipSlot> slot_;
  std::shared_ptr<SipLeg> leg_;  // the line's thread only
  mutable std::mutex mediaMu_;   // guards media_ (read by linking lines and the sound device)
  std::shared_ptr<RtpSession> media_;
  PipeSoundDevice sound_;
  std::unique_ptr<TagWavePlay> player_;
  std::unique_ptr<TagWaveRecord> recorder_;  // StartRecord
  int64_t recordUntil_ = 0;                  // tick; 0 = no limit
  int telEventPt_ = -1;
  int linkedVirtual_ = -1;               // the virtual line whose sound device this call hears
  std::string routePrefix_, routeHost_;  // SipSetDialRoute
  uint64_t lastSent_ = 0, lastReceived_ = 0;
  uint64_t sdpVersion_ = 0;
  std::string faxLocalId_;  // SetFaxLocalId
};

}  // namespace hv
