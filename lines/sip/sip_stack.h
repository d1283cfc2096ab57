// SIP signalling of the SIP lines, on sofia-sip's NUA interface: one thread
// owns the stack (sofia-sip is single-threaded); the lines' threads hand it
// work through Post and read what it learnt from the call legs and the line
// slots, each behind its own lock. Inbound INVITEs pass the address list and
// the digest check before a line sees them; a free line (one whose script
// waits for a call) gets the call and rings, else the caller hears busy.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ip_allow.h"
#include "lines/sip/sip_security.h"

namespace hv {

class TagSipCall;

// What the SIP lines are configured with (from the run configuration).
struct SipSettings {
  std::string bind = "0.0.0.0";
  int port = 5060;
  std::string proxy;      // host[:port] or sip: URI; outbound calls go there
  std::string registrar;  // host[:port]
  std::string user;
  std::string password;
  std::string domain;  // of this side's address of record (default: registrar, else proxy)
  int regExpires = 300;
  std::string allow;      // CIDR list; empty: loopback and the registrar/proxy
  std::string authUsers;  // "name:password,..." for inbound digest authentication
  int rtpMin = 20000;
  int rtpMax = 30000;
  std::vector<int> codecs{8, 0};
};

enum class LegPhase { kOffered, kEarly, kConnected, kEnded };

// One call of a line, inbound or outbound.
struct SipLeg {
  const bool inbound;
  explicit SipLeg(bool in) : inbound(in) {}
  void* nh = nullptr;  // the stack's handle (SIP thread only)
  int authTries = 0;   // SIP thread only

  std::mutex mu;  // guards everything below
  LegPhase phase = LegPhase::kOffered;
  int status = 0;         // last final status of an outbound INVITE
  bool alerting = false;  // 180/183 seen
  std::string remoteSdp;  // the peer's latest description
  int sdpGen = 0;         // counts remote descriptions
  std::string caller, callee, dest, requestText, source;
  int referAccepted = 0;   // the response to the REFER (202 when accepted)
  int referStatus = 0;     // the outcome the transferee reports (NOTIFY), or the refusal
  bool referDone = false;  // referStatus is final
};

// One line's meeting point with the SIP thread.
struct SipSlot {
  std::mutex mu;                    // guards everything below
  TagSipCall* call = nullptr;       // null once the call object is gone
  bool accepting = false;           // the line's script waits for a call
  std::shared_ptr<SipLeg> offered;  // a call given to the line, not yet taken
  std::shared_ptr<SipLeg> active;   // the line's current call
  std::string keys;                 // keys received, not yet taken by the line
  // Wakes the line's thread (the caller holds mu).
  void NotifyLocked();
  void AddKeys(std::string_view k);
};

// A received instant message.
struct SipImMessage {
  std::string from, to, contentType, body;
};

class SipStack {
 public:
  SipStack(SipSettings settings, std::vector<std::shared_ptr<SipSlot>> slots);
  ~SipStack();  // Stop()
  SipStack(const SipStack&) = delete;
  SipStack& operator=(const SipStack&) = delete;

  // Binds and starts the SIP thread; false with *error when it cannot.
  bool Start(std::string* error);
  void Stop();

  // ---- from any thread (the work runs on the SIP thread)
  void Respond(std::shared_ptr<SipLeg> leg, int status, std::string sdp);
  // A new outbound call from `slot` to `target` (a SIP URI).
  std::shared_ptr<SipLeg> Invite(SipSlot* slot, std::string target, std::string fromUser, std::string sdp);
  // Ends a call: BYE when connected, CANCEL while an outbound call rings,
  // 480 for an inbound call not answered.
  void End(std::shared_ptr<SipLeg> leg);
  void Refer(std::shared_ptr<SipLeg> leg, std::string target);
  // A line has begun to wait for calls: a call waiting for a line goes to it.
  void LineFree();
  // A MESSAGE to a SIP URI; 0, or -1 when there is no route.
  int SendMessage(std::string target, std::string contentType, std::string body);

  // ---- queries (any thread)
  // The URI a number goes to: a sip:/sips: URI as it is, else number@proxy.
  // Empty without a route.
  std::string RouteFor(std::string_view number, std::string_view viaHost = {}) const;
  // 1 registered, 0 not (yet), -1 failed; -2 for an unknown account.
  int AccountState(std::string_view account) const;
  std::string AccountAddress() const;  // sip:user@domain
  int AccountStatus() const { return regStatus_.load(); }
  // This side's address towards a peer (for SDP).
  std::string LocalAddressFor(std::string_view peerIp) const;
  bool TakeMessage(SipImMessage* out);
  size_t MessagesWaiting() const;
  uint64_t Rejected() const { return rejects_.Total(); }
  const SipSettings& Settings() const { return settings_; }

 private:
  friend class SipStackEvents;
  struct Impl;
  void Run();
  void Post(std::function<void()> work);
  // The SIP thread's handlers (sofia-sip types stay in the source file).
  void OnEvent(int event, int status, const char* phrase, void* nua, void* nh, const void* sip, void* tags);
  void OnInvite(void* nua, void* nh, const void* sip);
  void OnMessage(void* nua, void* nh, const void* sip);
  bool Admit(void* nua, void* nh, const char* method, std::string* source);
  // Gives waiting inbound calls to free lines; refuses those that waited too long.
  void OfferCalls();
  void StartRegister();
  bool Authenticate(void* nh, const void* sip, int* tries);

  SipSettings settings_;
  std::vector<std::shared_ptr<SipSlot>> slots_;
  Ipv4AllowList allow_;
  DigestAuth auth_;
  RejectLog rejects_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> regState_{0};
  std::atomic<int> regStatus_{0};
  mutable std::mutex imMu_;
  std::deque<SipImMessage> inbox_;
};

}  // namespace hv
