/*
 * Runs every RTP session on one thread. An epoll loop receives each session's packets into its
 * jitter buffer, and a timerfd firing every kFrameMs calls Tick. Tick first turns one frame per
 * session into lastRx, feeding taps, in-band key detection and media channels. It then mixes the
 * conference rooms. Finally it sends one packet per session with a peer: a key event, the line's
 * own tx_ audio, or a mix of linked sessions, channel voice and room. Sessions, rooms and links
 * all live under mu_, which the public methods also take. Open registers its socket with the epoll
 * set that Start creates.
 */
#include "lines/sip/rtp_engine.h"

#include <arpa/inet.h>
#include <spandsp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

#include "base/metrics.h"
#include "base/runlog.h"
#include "lines/g711.h"
#include "lines/line_metrics.h"
#include "lines/media_channel.h"
#include "lines/sip/jitter_buffer.h"
#include "lines/sip/rtp_packet.h"

namespace hv {

namespace {

constexpr int kEventMs = 100;        // length of a sent key
constexpr int kEventEndPackets = 3;  // end packets repeated (RFC 4733 2.5.1.4)
constexpr int kKeyGapFrames = 3;     // silence between two sent keys
// The decoded backlog above which Tick drops the whole receive FIFO, to keep latency bounded.
constexpr size_t kMaxRxFifo = kFrameSamples * 8;
constexpr size_t kChannelPrebuffer = kFrameSamples * 6;
constexpr size_t kJitterBuckets = 1000;  // 0.1 ms each, up to 100 ms
constexpr int kSamplesPerMs = 8;
// A transit time that moves by more than this (timestamp units, 10 s) is a
// new source or a long pause, not jitter.
constexpr int64_t kTransitJump = 80000;
// Epoll tags for the stop eventfd and the timer, kept at the top of the range, away from the
// session ids that Open stores.
constexpr uint64_t kEpollStop = ~uint64_t(0);
constexpr uint64_t kEpollTimer = ~uint64_t(0) - 1;

int64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // A monotonic clock, so wall-clock changes do not disturb the jitter estimate or the
  // send-interval figures.
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

using Frame = std::array<int16_t, kFrameSamples>;

// Appends after what out already holds, one sample per byte. PCMU is decoded as mu-law and every
// other payload type as A-law.
void Decode(int pt, std::span<const uint8_t> in, std::vector<int16_t>& out) {
  const size_t at = out.size();
  out.resize(at + in.size());
  if (pt == kPayloadPcmu) {
    DecodeMuLaw(in.data(), in.size(), out.data() + at);
  } else {
    DecodeALaw(in.data(), in.size(), out.data() + at);
  }
}

// Sums are clamped into 16 bits, for example 30000 + 10000 gives 32767.
int16_t Clamp(int32_t v) { return int16_t(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

// Per-session state, read and written only under the engine's mu_ by Receive, Tick and the
// setters.
struct RtpSessionState {
  int fd = -1;
  bool hasPeer = false;
  RtpPeer peer;
  uint16_t seq = 0;
  uint32_t ts = 0;
  uint32_t ssrc = 0;
  JitterBuffer jitter{3};  // 60 ms
  // Decoded samples waiting to be consumed, one frame per tick.
  std::vector<int16_t> rxFifo;
  std::vector<uint8_t> payload;
  // The frame received in the current tick, all zeros when nothing was decoded. Listeners, rooms
  // and the channel read it.
  Frame lastRx{};
  // Each tap gets one frame per tick.
  std::vector<std::shared_ptr<SamplePipe>> taps;
  std::function<void(char)> onKey;
  // Keys received as telephone-events: one key per event timestamp.
  bool eventsSeen = false;
  bool haveEventTs = false;
  // All packets of one telephone event share its timestamp, so a key is reported only for a new
  // timestamp.
  uint32_t lastEventTs = 0;
  dtmf_rx_state_t* inband = nullptr;
  // Keys being sent.
  std::string keysToSend;
  bool eventActive = false;
  int eventValue = 0;
  uint32_t eventTs = 0;
  // In timestamp units. It grows by one frame per tick up to kEventMs * 8.
  int eventDuration = 0;
  int eventEndsSent = 0;
  // Ticks of ordinary audio still to pass before the next key starts.
  int keyGap = 0;
  // Links, media channel and conference.
  std::set<int> hears;
  int channel = 0;
  bool channelFlowing = false;  // enough of the channel's voice is buffered
  int room = 0;
  bool listenOnly = false;
  int64_t lastSendNs = 0;
  // Receive figures: the jitter estimate (timestamp units) from the transit
  // time of the previous voice packet, and the losses already counted.
  bool haveTransit = false;
  uint32_t lastTransit = 0;
  // In timestamp units (8 per millisecond).
  double rxJitter = 0;
  MetricGauge* jitterGauge = nullptr;
  // The part of the jitter buffer's cumulative loss already added to packetsLost_.
  uint64_t lostCounted = 0;

  ~RtpSessionState() {
    if (inband) dtmf_rx_free(inband);
    if (fd >= 0) close(fd);
  }
};

// The mix is the 32-bit sum of the play pipe and every speaking member for this tick. It is kept
// after mixing so each sender can subtract its own voice.
struct RtpEngine::Room {
  std::set<int> members;
  std::shared_ptr<SamplePipe> play = std::make_shared<SamplePipe>(kSoundRateSamples());
  std::vector<std::shared_ptr<SamplePipe>> taps;
  std::array<int32_t, kFrameSamples> mix{};
  static size_t kSoundRateSamples() { return 8000 * 2; }
};

// tx_ holds 16000 samples of the line's own audio waiting to be sent.
RtpSession::RtpSession(int id, int port) : id_(id), port_(port), tx_(8000 * 2), st_(new RtpSessionState) {}
RtpSession::~RtpSession() = default;

// portMin is rounded down to an even port and clamped to 1024–65534. portMax is kept at least one
// above it. For example, 10001..10010 becomes 10000..10010.
RtpEngine::RtpEngine(std::string bindAddress, int portMin, int portMax)
    : bind_(std::move(bindAddress)),
      portMin_(std::clamp(portMin & ~1, 1024, 65534)),
      portMax_(std::clamp(portMax, portMin_ + 1, 65535)),
      nextPort_(portMin_),
      packetsIn_(RtpPacketsMetric("in")),
      packetsOut_(RtpPacketsMetric("out")),
      packetsLost_(RtpPacketsLostMetric()),
      jitterHist_(kJitterBuckets + 1, 0) {}

// The thread is stopped through the eventfd and joined before mu_ is taken, because Run's handlers
// lock mu_ themselves.
RtpEngine::~RtpEngine() {
  if (running_.load()) {
    const uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  std::lock_guard lk(mu_);
  for (auto& [id, s] : sessions_) ReleaseLocked(*s);
  sessions_.clear();
  rooms_.clear();
  for (int fd : {epoll_, timer_, stopFd_}) {
    if (fd >= 0) close(fd);
  }
}

bool RtpEngine::Start() {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_ < 0 || timer_ < 0 || stopFd_ < 0) return false;
  itimerspec spec{};
  spec.it_interval.tv_nsec = kFrameMs * 1'000'000;
  spec.it_value.tv_nsec = kFrameMs * 1'000'000;
  if (timerfd_settime(timer_, 0, &spec, nullptr) != 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kEpollTimer;
  // The timer and the stop eventfd are registered with tags rather than session ids, so Run can
  // tell them apart.
  epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &ev);
  ev.data.u64 = kEpollStop;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, stopFd_, &ev);
  running_.store(true);
  // running_ is set before the thread starts, so the destructor knows it must stop and join.
  thread_ = std::thread([this] { Run(); });
  return true;
}

int RtpEngine::OpenSocket(int* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // An empty or unparsable address binds all interfaces.
  if (bind_.empty() || inet_pton(AF_INET, bind_.c_str(), &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_ANY);
  // The number of even ports in the range. For 10000..10010 this is 6.
  const int span = (portMax_ - portMin_) / 2 + 1;
  for (int i = 0; i < span; ++i) {
    // Ports are tried round-robin from nextPort_, at most one pass. A freed port is reached again
    // only after the rest of the range.
    const int p = nextPort_;
    nextPort_ += 2;
    if (nextPort_ > portMax_) nextPort_ = portMin_;
    a.sin_port = htons(uint16_t(p));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      *port = p;
      return fd;
    }
  }
  close(fd);
  return -1;
}

std::shared_ptr<RtpSession> RtpEngine::Open() {
  std::lock_guard lk(mu_);
  int port = 0;
  const int fd = OpenSocket(&port);
  if (fd < 0) {
    WriteRunLogAlwaysF("RTP: no free port in %d-%d", portMin_, portMax_);
    return nullptr;
  }
  // The id also serves as the socket's epoll tag, so Run can find the session.
  const int id = nextId_++;
  auto s = std::make_shared<RtpSession>(id, port);
  RtpSessionState& st = *s->st_;
  st.fd = fd;
  // SSRC, sequence number and timestamp start at random values, from one generator per thread.
  static thread_local std::mt19937 rng{std::random_device{}()};
  st.ssrc = uint32_t(rng());
  st.seq = uint16_t(rng());
  st.ts = uint32_t(rng());
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = uint64_t(id);
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
  sessions_[id] = s;
  return s;
}

// Must be called with mu_ held. The socket is removed from epoll before it is closed. Every tap is
// closed so its readers see the end. Links are removed both ways and room membership is cleared.
// The session object is only emptied, since callers may still hold its shared_ptr.
void RtpEngine::ReleaseLocked(RtpSession& s) {
  RtpSessionState& st = *s.st_;
  if (st.fd >= 0) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, st.fd, nullptr);
    close(st.fd);
    st.fd = -1;
  }
  st.hasPeer = false;
  for (auto& tap : st.taps) tap->Close();
  st.taps.clear();
  st.hears.clear();
  // Every other session that heard this one stops hearing it.
  for (auto& [id, other] : sessions_) other->st_->hears.erase(s.Id());
  if (st.room) {
    auto it = rooms_.find(st.room);
    if (it != rooms_.end()) it->second->members.erase(s.Id());
    st.room = 0;
  }
  st.channel = 0;
  s.tx_.Close();
}

void RtpEngine::Close(const std::shared_ptr<RtpSession>& s) {
  if (!s) return;
  std::lock_guard lk(mu_);
  ReleaseLocked(*s);
  // Erased only after release. Callers or Run may still hold the shared_ptr, and the emptied state
  // keeps them harmless.
  sessions_.erase(s->Id());
}

std::shared_ptr<RtpSession> RtpEngine::Find(int id) const {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void RtpEngine::SetPeer(RtpSession& s, const RtpPeer& peer) {
  std::lock_guard lk(mu_);
  RtpSessionState& st = *s.st_;
  st.peer = peer;
  st.hasPeer = true;
  st.haveTransit = false;  // another source: its transit times start anew
  // The in-band detector is created only when the peer has no telephone-event type, and at most
  // once per session. Its callback runs inside dtmf_rx during Tick, so onKey is called with mu_
  // held.
  if (peer.telEventPt < 0 && !st.inband) {
    st.inband = dtmf_rx_init(
        nullptr,
        [](void* user, const char* digits, int len) {
          auto* state = static_cast<RtpSessionState*>(user);
          if (!state->onKey) return;
          for (int i = 0; i < len; ++i) state->onKey(digits[i]);
        },
        &st);
  }
}

void RtpEngine::SetJitterGauge(RtpSession& s, MetricGauge* gauge) {
  std::lock_guard lk(mu_);
  RtpSessionState& st = *s.st_;
  st.jitterGauge = gauge;
  // A gauge attached later starts from the current estimate.
  if (gauge) gauge->Set(s.jitter_.load(std::memory_order_relaxed));
}

void RtpEngine::SetKeyHandler(RtpSession& s, std::function<void(char)> onKey) {
  std::lock_guard lk(mu_);
  s.st_->onKey = std::move(onKey);
}

void RtpEngine::SendKeys(RtpSession& s, std::string_view keys) {
  std::lock_guard lk(mu_);
  for (char k : keys) {
    // Keys without a telephone-event code are dropped.
    if (KeyTelEvent(k) >= 0) s.st_->keysToSend.push_back(k);
  }
}

bool RtpEngine::SendingKeys(RtpSession& s) {
  std::lock_guard lk(mu_);
  // True while keys are queued or an event is still being sent.
  return !s.st_->keysToSend.empty() || s.st_->eventActive;
}

void RtpEngine::AddRxTap(RtpSession& s, std::shared_ptr<SamplePipe> pipe) {
  std::lock_guard lk(mu_);
  s.st_->taps.push_back(std::move(pipe));
}

void RtpEngine::RemoveRxTap(RtpSession& s, const SamplePipe* pipe) {
  std::lock_guard lk(mu_);
  auto& taps = s.st_->taps;
  std::erase_if(taps, [pipe](const auto& p) { return p.get() == pipe; });
}

void RtpEngine::Listen(RtpSession& listener, RtpSession& source) {
  std::lock_guard lk(mu_);
  // A session never hears itself.
  if (&listener != &source) listener.st_->hears.insert(source.Id());
}

void RtpEngine::Unlisten(RtpSession& listener, RtpSession& source) {
  std::lock_guard lk(mu_);
  listener.st_->hears.erase(source.Id());
}

void RtpEngine::UnlistenAll(RtpSession& s) {
  std::lock_guard lk(mu_);
  s.st_->hears.clear();
  for (auto& [id, other] : sessions_) other->st_->hears.erase(s.Id());
}

// hears comes out sorted from the set. heardBy is found by scanning every session.
void RtpEngine::Links(RtpSession& s, std::vector<int>* hears, std::vector<int>* heardBy) {
  std::lock_guard lk(mu_);
  hears->assign(s.st_->hears.begin(), s.st_->hears.end());
  heardBy->clear();
  for (auto& [id, other] : sessions_) {
    if (other->st_->hears.count(s.Id())) heardBy->push_back(id);
  }
}

void RtpEngine::AttachChannel(RtpSession& s, int channel) {
  std::lock_guard lk(mu_);
  s.st_->channel = channel;
}

void RtpEngine::DetachChannel(RtpSession& s) {
  std::lock_guard lk(mu_);
  s.st_->channel = 0;
}

int RtpEngine::CreateRoom() {
  std::lock_guard lk(mu_);
  const int id = nextRoom_++;
  rooms_[id] = std::make_unique<Room>();
  return id;
}

bool RtpEngine::JoinRoom(int room, RtpSession& s, bool listenOnly) {
  std::lock_guard lk(mu_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return false;
  RtpSessionState& st = *s.st_;
  // Joining another room leaves the old one. Joining the same room again only updates listenOnly.
  if (st.room && st.room != room) {
    auto old = rooms_.find(st.room);
    if (old != rooms_.end()) old->second->members.erase(s.Id());
  }
  st.room = room;
  st.listenOnly = listenOnly;
  it->second->members.insert(s.Id());
  return true;
}

bool RtpEngine::LeaveRoom(int room, RtpSession& s) {
  std::lock_guard lk(mu_);
  auto it = rooms_.find(room);
  if (it == rooms_.end() || s.st_->room != room) return false;
  it->second->members.erase(s.Id());
  s.st_->room = 0;
  return true;
}

bool RtpEngine::CloseRoom(int room) {
  std::lock_guard lk(mu_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return false;
  // Members just forget the room. Its play pipe and taps are closed so their writers and readers
  // see the end.
  for (int id : it->second->members) {
    auto s = sessions_.find(id);
    if (s != sessions_.end()) s->second->st_->room = 0;
  }
  it->second->play->Close();
  for (auto& tap : it->second->taps) tap->Close();
  rooms_.erase(it);
  return true;
}

std::shared_ptr<SamplePipe> RtpEngine::RoomPlayPipe(int room) {
  std::lock_guard lk(mu_);
  auto it = rooms_.find(room);
  return it == rooms_.end() ? nullptr : it->second->play;
}

bool RtpEngine::AddRoomTap(int room, std::shared_ptr<SamplePipe> pipe) {
  std::lock_guard lk(mu_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return false;
  it->second->taps.push_back(std::move(pipe));
  return true;
}

void RtpEngine::RemoveRoomTap(int room, const SamplePipe* pipe) {
  std::lock_guard lk(mu_);
  auto it = rooms_.find(room);
  if (it == rooms_.end()) return;
  std::erase_if(it->second->taps, [pipe](const auto& p) { return p.get() == pipe; });
}

int RtpEngine::SessionCount() const {
  std::lock_guard lk(mu_);
  return int(sessions_.size());
}

RtpJitterStats RtpEngine::SendJitter() const {
  std::lock_guard lk(mu_);
  RtpJitterStats r;
  r.packets = jitterPackets_;
  r.maxMs = jitterMax_;
  if (jitterPackets_ == 0) return r;
  uint64_t seen = 0;
  bool have50 = false;
  for (size_t i = 0; i < jitterHist_.size(); ++i) {
    seen += jitterHist_[i];
    // Percentiles come from the cumulative count, 0.1 ms per bucket. With 100 packets, 60 in
    // bucket 0 and 40 in bucket 5, p50 is 0.0 ms and p99 is 0.5 ms.
    if (!have50 && seen * 2 >= jitterPackets_) {
      r.p50Ms = double(i) / 10;
      have50 = true;
    }
    if (seen * 100 >= jitterPackets_ * 99) {
      r.p99Ms = double(i) / 10;
      break;
    }
  }
  return r;
}

void RtpEngine::Run() {
  std::array<epoll_event, 64> events;
  for (;;) {
    // Waits without a timeout; the timer and the stop eventfd wake it.
    const int n = epoll_wait(epoll_, events.data(), int(events.size()), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[size_t(i)].data.u64;
      // Stop returns at once, even with other events pending.
      if (tag == kEpollStop) return;
      if (tag == kEpollTimer) {
        uint64_t expirations = 0;
        (void)!read(timer_, &expirations, sizeof expirations);
        Tick();
        continue;
      }
      std::shared_ptr<RtpSession> s;
      {
        std::lock_guard lk(mu_);
        auto it = sessions_.find(int(tag));
        // The session was closed between the wait and the lookup.
        if (it == sessions_.end()) continue;
        s = it->second;
        Receive(*s);
      }
    }
  }
}

// Under mu_.
void RtpEngine::Receive(RtpSession& s) {
  RtpSessionState& st = *s.st_;
  std::array<uint8_t, 2048> buf;
  // At most 64 datagrams per wakeup, so one busy socket cannot starve the others. Epoll is
  // level-triggered and reports the rest again.
  for (int i = 0; i < 64 && st.fd >= 0; ++i) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t got = recvfrom(st.fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) return;
    // Only the peer of the call is heard (its port may differ behind NAT).
    if (!st.hasPeer || from.sin_addr.s_addr != st.peer.addr.sin_addr.s_addr) continue;
    const auto p = ParseRtp(std::span<const uint8_t>(buf.data(), size_t(got)));
    if (!p) continue;
    s.received_.fetch_add(1, std::memory_order_relaxed);
    packetsIn_.Inc();
    if (st.peer.telEventPt >= 0 && p->payloadType == st.peer.telEventPt) {
      const auto e = ParseTelEvent(p->payload);
      if (!e) continue;
      st.eventsSeen = true;
      // Repeated packets of one event, including the end packets, yield the key only once.
      if (st.haveEventTs && st.lastEventTs == p->timestamp) continue;
      st.haveEventTs = true;
      st.lastEventTs = p->timestamp;
      const char key = TelEventKey(e->event);
      // Called with mu_ held.
      if (key && st.onKey) st.onKey(key);
      continue;
    }
    if (p->payloadType != st.peer.payloadType) continue;
    st.jitter.Put(p->seq, p->payload);
    // Transit is noted for every voice packet, including duplicates and late ones the jitter
    // buffer drops.
    NoteTransit(s, p->timestamp);
  }
}

// Under mu_: the jitter estimate of RFC 3550 6.4.1, J += (|D| - J) / 16,
// where D is how much the transit time (arrival minus RTP timestamp, both
// in 8 kHz units) moved since the previous packet.
void RtpEngine::NoteTransit(RtpSession& s, uint32_t timestamp) {
  RtpSessionState& st = *s.st_;
  // Arrival time is converted to 8 kHz units and wraps at 32 bits like the timestamp. The int32
  // difference at the next line stays right across the wrap.
  const uint32_t transit = uint32_t(NowNs() * kSamplesPerMs / 1'000'000) - timestamp;
  const int64_t d = int32_t(transit - st.lastTransit);
  const bool first = !st.haveTransit;
  st.haveTransit = true;
  st.lastTransit = transit;
  // The first packet only sets the baseline. A jump over kTransitJump resets the baseline without
  // touching the estimate.
  if (first || d > kTransitJump || d < -kTransitJump) return;
  // Example: with J = 0 and D = 160, J becomes 10, which is 10 / 8000 s = 1.25 ms.
  st.rxJitter += (double(d < 0 ? -d : d) - st.rxJitter) / 16;
  const double seconds = st.rxJitter / (kSamplesPerMs * 1000);
  s.jitter_.store(seconds, std::memory_order_relaxed);
  if (st.jitterGauge) st.jitterGauge->Set(seconds);
}

void RtpEngine::Tick() {
  std::lock_guard lk(mu_);
  // What every caller said in this frame.
  for (auto& [id, s] : sessions_) {
    RtpSessionState& st = *s->st_;
    // A payload is taken only when less than a frame is waiting, so at most one payload is decoded
    // per tick.
    if (st.rxFifo.size() < kFrameSamples && st.jitter.Take(st.payload))
      Decode(st.peer.payloadType, st.payload, st.rxFifo);
    // Lost() is cumulative, so only the new losses are added.
    if (const uint64_t lost = st.jitter.Lost(); lost != st.lostCounted) {
      packetsLost_.Add(double(lost - st.lostCounted));
      st.lostCounted = lost;
    }
    if (st.rxFifo.size() >= kFrameSamples) {
      std::copy_n(st.rxFifo.begin(), kFrameSamples, st.lastRx.begin());
      st.rxFifo.erase(st.rxFifo.begin(), st.rxFifo.begin() + kFrameSamples);
    } else {
      // With nothing decoded, a silent frame is used, so taps, listeners and rooms still get one
      // frame per tick.
      st.lastRx.fill(0);
    }
    // Checked after this tick's frame is removed. A backlog over eight frames is dropped whole.
    if (st.rxFifo.size() > kMaxRxFifo) st.rxFifo.clear();
    // In-band tones are ignored once the peer has sent telephone events.
    if (st.inband && !st.eventsSeen) dtmf_rx(st.inband, st.lastRx.data(), kFrameSamples);
    for (auto& tap : st.taps) tap->Push(st.lastRx.data(), kFrameSamples);
    if (st.channel) {
      if (auto ch = FindMediaChannel(st.channel)) {
        std::array<uint8_t, kFrameSamples> alaw;
        EncodeALaw(st.lastRx.data(), kFrameSamples, alaw.data());
        // The media channel always receives A-law, whatever the call's payload type.
        ch->fromSip.Push(alaw.data(), alaw.size());
      }
    }
  }
  // Conference mixes: the room's play and every member that speaks.
  for (auto& [id, room] : rooms_) {
    Frame play{};
    // play starts zeroed, so samples Pop does not write stay silent.
    room->play->Pop(play.data(), kFrameSamples);
    for (int i = 0; i < kFrameSamples; ++i) room->mix[size_t(i)] = play[size_t(i)];
    for (int m : room->members) {
      auto it = sessions_.find(m);
      // Listen-only members hear the mix but add nothing to it.
      if (it == sessions_.end() || it->second->st_->listenOnly) continue;
      const Frame& f = it->second->st_->lastRx;
      for (int i = 0; i < kFrameSamples; ++i) room->mix[size_t(i)] += f[size_t(i)];
    }
    // Taps get the clamped mix. Senders use the unclamped 32-bit mix and subtract their own voice
    // first.
    if (!room->taps.empty()) {
      Frame out;
      for (int i = 0; i < kFrameSamples; ++i) out[size_t(i)] = Clamp(room->mix[size_t(i)]);
      for (auto& tap : room->taps) tap->Push(out.data(), kFrameSamples);
    }
  }
  // What every line sends.
  std::array<uint8_t, kRtpHeaderSize + kFrameSamples> packet;
  std::array<uint8_t, kFrameSamples> coded;
  for (auto& [id, s] : sessions_) {
    RtpSessionState& st = *s->st_;
    if (!st.hasPeer || st.fd < 0) continue;
    size_t size = 0;
    // A new key starts only when no event is running, the gap has passed, and the peer has a
    // telephone-event type.
    if (!st.eventActive && st.keyGap == 0 && !st.keysToSend.empty() && st.peer.telEventPt >= 0) {
      st.eventActive = true;
      st.eventValue = KeyTelEvent(st.keysToSend.front());
      st.keysToSend.erase(0, 1);
      st.eventTs = st.ts;
      st.eventDuration = 0;
      st.eventEndsSent = 0;
    }
    // Without a telephone-event type, queued keys are discarded each tick.
    if (st.peer.telEventPt < 0) st.keysToSend.clear();
    if (st.eventActive) {
      const bool first = st.eventDuration == 0;
      // Each tick adds one frame's samples until kEventMs * 8 units (100 ms at 8 kHz). From then
      // on the end flag is set and the same duration is repeated kEventEndPackets times.
      if (st.eventDuration < kEventMs * 8) st.eventDuration += kFrameSamples;
      TelEvent e;
      e.event = uint8_t(st.eventValue);
      e.volume = 10;
      e.duration = uint16_t(st.eventDuration);
      e.end = st.eventDuration >= kEventMs * 8;
      uint8_t body[4];
      BuildTelEvent(e, body);
      // The marker goes only on the event's first packet. Every packet of the event carries
      // eventTs while seq advances.
      size = BuildRtp(packet, st.peer.telEventPt, first, st.seq, st.eventTs, st.ssrc, body);
      if (e.end && ++st.eventEndsSent >= kEventEndPackets) {
        st.eventActive = false;
        st.keyGap = kKeyGapFrames;
      }
      // The tone's audio is not sent meanwhile; what the line plays waits.
    } else {
      if (st.keyGap > 0) --st.keyGap;
      Frame out{};
      // The line's own audio takes precedence. Linked sessions, channel voice and the room are
      // mixed only when tx_ gives nothing.
      const size_t got = s->tx_.Pop(out.data(), kFrameSamples);
      if (got == 0) {
        std::array<int32_t, kFrameSamples> mix{};
        bool any = false;
        for (int h : st.hears) {
          auto it = sessions_.find(h);
          if (it == sessions_.end()) continue;
          const Frame& f = it->second->st_->lastRx;
          for (int i = 0; i < kFrameSamples; ++i) mix[size_t(i)] += f[size_t(i)];
          any = true;
        }
        if (st.channel) {
          if (auto ch = FindMediaChannel(st.channel)) {
            // The sound device delivers 40 ms blocks: a few frames are held
            // back so that its blocks and the ticks do not leave gaps.
            std::array<uint8_t, kFrameSamples> alaw;
            // Flowing starts once six frames are buffered. A short read stops it until six are
            // buffered again.
            if (!st.channelFlowing && ch->toSip.Size() >= kChannelPrebuffer) st.channelFlowing = true;
            if (st.channelFlowing && ch->toSip.PopExact(alaw.data(), alaw.size()) != alaw.size()) {
              st.channelFlowing = false;
            } else if (st.channelFlowing) {
              Frame f;
              DecodeALaw(alaw.data(), alaw.size(), f.data());
              for (int i = 0; i < kFrameSamples; ++i) mix[size_t(i)] += f[size_t(i)];
              any = true;
            }
          }
        }
        if (st.room) {
          auto r = rooms_.find(st.room);
          if (r != rooms_.end()) {
            for (int i = 0; i < kFrameSamples; ++i) {
              int32_t v = r->second->mix[size_t(i)];
              // A speaking member's own frame is subtracted so it does not hear itself.
              // Listen-only members added nothing, so nothing is subtracted.
              if (!st.listenOnly) v -= st.lastRx[size_t(i)];
              mix[size_t(i)] += v;
            }
            any = true;
          }
        }
        // When nothing applies, out stays zero, and a silent packet is still sent.
        if (any) {
          for (int i = 0; i < kFrameSamples; ++i) out[size_t(i)] = Clamp(mix[size_t(i)]);
        }
      }
      if (st.peer.payloadType == kPayloadPcmu) {
        EncodeMuLaw(out.data(), kFrameSamples, coded.data());
      } else {
        EncodeALaw(out.data(), kFrameSamples, coded.data());
      }
      size = BuildRtp(packet, st.peer.payloadType, false, st.seq, st.ts, st.ssrc, coded);
    }
    // Sequence number and timestamp advance for every packet, event or voice, so voice after a key
    // keeps real time.
    ++st.seq;
    st.ts += kFrameSamples;
    const int64_t now = NowNs();
    // The result of sendto is not checked; the packet is counted as sent either way.
    sendto(st.fd, packet.data(), size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&st.peer.addr),
           sizeof st.peer.addr);
    s->sent_.fetch_add(1, std::memory_order_relaxed);
    packetsOut_.Inc();
    if (st.lastSendNs != 0) {
      // The deviation of the send interval from kFrameMs, in ms. With 20 ms frames, an interval of
      // 21.3 ms gives 1.3, which falls in bucket 13. The last bucket collects everything from 100
      // ms up.
      const double dev = std::abs(double(now - st.lastSendNs) / 1e6 - kFrameMs);
      jitterHist_[std::min<size_t>(size_t(dev * 10), kJitterBuckets)]++;
      ++jitterPackets_;
      jitterMax_ = std::max(jitterMax_, dev);
    }
    st.lastSendNs = now;
  }
}

}  // namespace hv
