// The media path of the SIP lines: one thread sends and receives the RTP of
// every call. A 20 ms timer drives it: at each tick every session takes one
// frame out of its jitter buffer (what the caller said), then sends one frame:
// what the line plays, else what it hears from linked lines, a conference or
// a virtual line's sound device, else silence. Keys arrive as RFC 4733
// telephone-events, or in-band (spandsp's DTMF detector) when the peer sends
// none. Lines hand voice to the thread through sample pipes; the thread
// never blocks on a line.
//
// Why a layer of our own rather than a general RTP library: a call here is
// one G.711 stream at a fixed 20 ms, and what matters is that hundreds of
// calls are paced by one timer with no thread per call, that every packet
// read from the network goes through parsing code we can fuzz, and that
// linking and conference mixing happen at the frame level in the same tick.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lines/sip/sample_pipe.h"

namespace hv {

class MetricCounter;
class MetricGauge;
class RtpEngine;
struct RtpSessionState;

// Figures of the send timing: how far each packet left from 20 ms after the
// previous one of its session.
struct RtpJitterStats {
  uint64_t packets = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  double maxMs = 0;
};

// One call's media. Made by RtpEngine::Open; the pipes are safe from any
// thread, everything else goes through the engine.
class RtpSession {
 public:
  explicit RtpSession(int id, int port);
  ~RtpSession();
  int Id() const { return id_; }
  int LocalPort() const { return port_; }
  // What the line plays (written by its player, taken by the media thread).
  SamplePipe& TxPipe() { return tx_; }
  uint64_t PacketsSent() const { return sent_.load(); }
  uint64_t PacketsReceived() const { return received_.load(); }
  // The interarrival jitter of the voice received (RFC 3550 6.4.1), seconds.
  double JitterSeconds() const { return jitter_.load(std::memory_order_relaxed); }

 private:
  friend class RtpEngine;
  const int id_;
  const int port_;
  SamplePipe tx_;
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> received_{0};
  std::atomic<double> jitter_{0};
  std::unique_ptr<RtpSessionState> st_;  // under the engine's lock
};

struct RtpPeer {
  sockaddr_in addr{};
  int payloadType = 8;  // 0 PCMU, 8 PCMA
  int telEventPt = -1;  // -1: keys in-band only
};

class RtpEngine {
 public:
  RtpEngine(std::string bindAddress, int portMin, int portMax);
  ~RtpEngine();  // stops the thread and closes every session
  RtpEngine(const RtpEngine&) = delete;
  RtpEngine& operator=(const RtpEngine&) = delete;

  // Starts the media thread; false when it cannot (timer or epoll).
  bool Start();

  // A session on a free even port of the range; null when none is free.
  std::shared_ptr<RtpSession> Open();
  void Close(const std::shared_ptr<RtpSession>& s);
  // The open session of an id, or null.
  std::shared_ptr<RtpSession> Find(int id) const;
  // Where to send and what to send; received packets are taken only from
  // the peer's address.
  void SetPeer(RtpSession& s, const RtpPeer& peer);
  // Where the session's receive jitter is shown as well (the line's metric,
  // from 0 for the new call); null for nowhere.
  void SetJitterGauge(RtpSession& s, MetricGauge* gauge);
  // Keys received on the session (on the media thread).
  void SetKeyHandler(RtpSession& s, std::function<void(char)> onKey);
  // Sends keys as RFC 4733 events (in-band tones are not generated).
  void SendKeys(RtpSession& s, std::string_view keys);
  // True while keys wait to be sent.
  bool SendingKeys(RtpSession& s);

  // A tap on what the caller says: the media thread appends every received
  // frame to the pipe until the tap is removed.
  void AddRxTap(RtpSession& s, std::shared_ptr<SamplePipe> pipe);
  void RemoveRxTap(RtpSession& s, const SamplePipe* pipe);

  // Linking: `listener` hears `source` (both ways for a full link).
  void Listen(RtpSession& listener, RtpSession& source);
  void Unlisten(RtpSession& listener, RtpSession& source);
  void UnlistenAll(RtpSession& s);  // hears nothing, and nobody hears it
  // The sessions s hears, and those that hear s.
  void Links(RtpSession& s, std::vector<int>* hears, std::vector<int>* heardBy);
  // A virtual line's media channel: the session hears it, it hears the session.
  void AttachChannel(RtpSession& s, int channel);
  void DetachChannel(RtpSession& s);

  // Conference rooms: every member hears the others and the room's play;
  // a listen-only member is not heard. Handles > 0.
  int CreateRoom();
  bool JoinRoom(int room, RtpSession& s, bool listenOnly);
  bool LeaveRoom(int room, RtpSession& s);
  bool CloseRoom(int room);
  // The room's play input (a player writes into it); null for no room.
  std::shared_ptr<SamplePipe> RoomPlayPipe(int room);
  // A tap on the room's mix (what a silent listener would hear).
  bool AddRoomTap(int room, std::shared_ptr<SamplePipe> pipe);
  void RemoveRoomTap(int room, const SamplePipe* pipe);

  int SessionCount() const;
  RtpJitterStats SendJitter() const;

 private:
  struct Room;
  void Run();
  void Tick();
  void Receive(RtpSession& s);
  void NoteTransit(RtpSession& s, uint32_t timestamp);
  void ReleaseLocked(RtpSession& s);
  int OpenSocket(int* port);

  const std::string bind_;
  const int portMin_;
  const int portMax_;
  int nextPort_;
  int epoll_ = -1;
  int timer_ = -1;
  int stopFd_ = -1;
  std::thread thread_;
  std::atomic<bool> running_{false};
  mutable std::mutex mu_;
  std::map<int, std::shared_ptr<RtpSession>> sessions_;
  std::map<int, std::unique_ptr<Room>> rooms_;
  int nextId_ = 1;
  int nextRoom_ = 1;
  // The metrics of every SIP line: packets received, sent, lost.
  MetricCounter& packetsIn_;
  MetricCounter& packetsOut_;
  MetricCounter& packetsLost_;
  std::vector<uint64_t> jitterHist_;  // 0.1 ms buckets
  uint64_t jitterPackets_ = 0;
  double jitterMax_ = 0;
};

}  // namespace hv
