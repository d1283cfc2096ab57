// The simulated boards: devices, the bus, asynchronous operations on the
// clock, the far ends, faults and the call trace.
#include "lines/board/sim_boards.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/clock.h"
#include "base/strfmt.h"

namespace hv::board {

namespace {

constexpr int kConfSlotBase = 10000;
constexpr int kErrNoDevice = 2;
constexpr int kErrBadState = 3;
constexpr int kErrNoResource = 4;
constexpr int kErrCallerOutOfArea = 130;
constexpr int kErrCallerBlocked = 129;
constexpr int kErrFaxNoSender = 263;

const char* SidePrefix(Side s) {
  switch (s) {
    case kSideVoice: return "dx_";
    case kSideAnalog: return "ag_";
    case kSideDigital: return "dt_";
    case kSideFax: return "fx_";
    case kSideStation: return "ms_";
  }
  return "??_";
}

const char* FamilyPrefix(Family f) {
  switch (f) {
    case Family::kVoice: return "dx_";
    case Family::kDigital: return "dt_";
    case Family::kStation: return "ms_";
    case Family::kConference: return "dcb_";
    case Family::kFax: return "fx_";
    case Family::kLine: return "gc_";
  }
  return "??_";
}

std::string Call(const char* prefix, const char* name) { return std::string(prefix) + name; }

// Pages of a TIFF file (IFDs in its chain); 1 for anything else that is not empty.
int TiffPages(const std::string& d) {
  if (d.size() < 8) return d.empty() ? 0 : 1;
  const bool le = d[0] == 'I' && d[1] == 'I';
  const bool be = d[0] == 'M' && d[1] == 'M';
  if (!le && !be) return 1;
  auto u16 = [&](size_t at) -> uint32_t {
    if (at + 2 > d.size()) return 0;
    const auto b0 = uint8_t(d[at]), b1 = uint8_t(d[at + 1]);
    return le ? (b0 | b1 << 8) : (b1 | b0 << 8);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    if (at + 4 > d.size()) return 0;
    return le ? (u16(at) | u16(at + 2) << 16) : (u16(at + 2) | u16(at) << 16);
  };
  int pages = 0;
  uint32_t off = u32(4);
  while (off != 0 && off + 2 <= d.size() && pages < 1000) {
    ++pages;
    const uint32_t n = u16(off);
    off = u32(off + 2 + n * 12);
  }
  return std::max(pages, 1);
}

std::string ReadAll(int fd, int64_t offset) {
  std::string out;
  if (fd < 0) return out;
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0) pos = 0;
  pos += offset;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, pos);
    if (n <= 0) break;
    out.append(buf, size_t(n));
    pos += n;
  }
  return out;
}

std::string FdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string("file");
}

}  // namespace

const char* GcEventName(int event) {
  static const char* const kNames[] = {"GCEV_NONE",        "GCEV_OFFERED",      "GCEV_ACCEPT",       "GCEV_ANSWERED",
                                       "GCEV_ALERTING",    "GCEV_CONNECTED",    "GCEV_DISCONNECTED", "GCEV_PROCEEDING",
                                       "GCEV_PROGRESSING", "GCEV_CALLSTATUS",   "GCEV_DROPCALL",     "GCEV_RELEASECALL",
                                       "GCEV_BLOCKED",     "GCEV_UNBLOCKED",    "GCEV_RESETLINEDEV", "GCEV_RESTARTFAIL",
                                       "GCEV_TASKFAIL",    "GCEV_BLINDTRANSFER"};
  if (event < 0 || event >= int(std::size(kNames))) return "GCEV_UNKNOWN";
  return kNames[event];
}

std::vector<std::string> CallNames(const std::vector<TraceEntry>& trace) {
  std::vector<std::string> out;
  out.reserve(trace.size());
  for (const TraceEntry& e : trace) out.push_back(e.call);
  return out;
}

bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& c : calls) {
    if (at < expected.size() && c == expected[at]) ++at;
  }
  return at == expected.size();
}

bool ParseOutcome(std::string_view t, Outcome* out) {
  if (t == "connected" || t == "answer")
    *out = Outcome::kConnected;
  else if (t == "busy")
    *out = Outcome::kBusy;
  else if (t == "noanswer")
    *out = Outcome::kNoAnswer;
  else if (t == "fax")
    *out = Outcome::kFaxTone;
  else if (t == "nodialtone")
    *out = Outcome::kNoDialTone;
  else
    return false;
  return true;
}

const char* PortStateName(PortState s) {
  switch (s) {
    case PortState::kIdle: return "idle";
    case PortState::kRinging: return "ringing";
    case PortState::kConnected: return "connected";
    case PortState::kSeized: return "seized";
    case PortState::kDialled: return "dialled";
  }
  return "?";
}

// ================================================================= state

struct SimBoards::Impl {
  enum class Kind : uint8_t {
    kVoiceBoard,
    kChan,
    kDigitalBoard,
    kSlot,
    kStationBoard,
    kStation,
    kConfBoard,
    kFaxChan,
    kLineDev
  };

  // An asynchronous voice operation.
  struct VoiceOp {
    enum Type : uint8_t { kNone, kPlay, kRecord, kDigits, kDial, kRecordSlots } type = kNone;
    uint64_t gen = 0;
    int handle = 0;
    int64_t start = 0;
    Terminations tpt;
    bool callProgress = false;
    int mode = 0;
    int fd = -1;
    std::string source;  // play: what is played; record: the fed audio taken
    std::string label;   // play: file path or "memory"
  };

  struct Chan {
    std::string name;
    int board = 0, number = 0;
    bool analog = false;
    int network = 0, family = 0;
    bool fax = false;
    int voiceSlot = -1, analogSlot = -1, faxSlot = -1;
    int voiceListen = -1, analogListen = -1, faxListen = -1;
    int handle = 0, faxHandle = 0;  // last opened
    std::string digits;
    bool offHook = false;
    int ringParm = 1;
    int evMask = 0;
    std::map<int, ToneDef> tones;
    VoiceOp op;
    int cpResult = 0;
    int port = -1;
    // fax side
    int faxState = kFaxStateIdle;
    uint64_t faxGen = 0;
    int faxPages = 0;
    FaxDir faxDir = FaxDir::kSend;
  };
  struct Slot {
    std::string name;
    int board = 0, number = 0, network = 2;
    int slot = -1, listen = -1;
    int handle = 0;
    int port = -1;
  };
  struct Station {
    std::string name;
    int board = 0, number = 0;
    int slot = -1, listen = -1;
    int handle = 0;
    bool offHook = false;
    int evMask = 0;
    bool ringing = false;
    uint64_t ringGen = 0;
    int volume = 0;
    int port = -1;
  };
  struct Conf {
    std::vector<ConfParty> parties;
  };
  struct ConfHost {  // a station board or the conference board
    std::string name;
    int resources = 0, used = 0;
    std::map<int, Conf> confs;
    int handle = 0;
  };
  struct LineDev {
    std::string name, protocol;
    int slot = -1, chan = -1;
    bool blocked = true, waitPosted = false;
    long crn = 0;
    int resultValue = 0;
    std::string resultMsg = "Success";
    std::string callingNum;
    int handle = 0;
    bool open = true;
  };
  struct Port {
    PortKind kind;
    int res = -1;  // chan, slot or station
    PortState state = PortState::kIdle;
    std::string caller, callee, dialled, dtmf, transferredTo;
    int lineHangups = 0;
    std::optional<Outcome> autoAnswer;
    bool faxMachine = false;  // the call was answered by a fax machine
    std::string fed;          // audio the far end sends
    std::string faxToSend;
    std::vector<std::string> faxesReceived;
    std::deque<Played> captured;
    size_t capturedBytes = 0;
    int rings = 0;
    uint64_t gen = 0;  // rings and call progress of the current call
    bool offerPending = false;
  };
  struct Handle {
    Family family;
    Kind kind;
    int index = -1;
    std::string name;
    bool open = true;
    int lastErr = 0;
    std::string errText;
    std::deque<Event> queue;
    WakeEvent* notify = nullptr;
  };
  struct Fault {
    std::string call, device;
    int times = -1, code = 1;
    std::string text;
    int after = 0;
  };
  struct Drop {
    std::string device;
    int type = 0, gcEvent = 0;
  };

  std::mutex mu;
  WakeEvent wake;
  Topology topo;
  std::vector<Chan> chans;
  std::vector<std::vector<int>> voiceBoards;  // chan indexes per board
  std::vector<Slot> slots;
  std::vector<std::vector<int>> digitalBoards;
  std::vector<Station> stations;
  std::vector<std::vector<int>> stationBoards;
  std::vector<ConfHost> confHosts;  // one per station board, then the conference board
  std::vector<LineDev> lineDevs;
  std::vector<Port> ports;
  std::map<std::string, int, std::less<>> portByName;
  std::vector<Handle> handles;  // handle h is handles[h - 1]
  std::multimap<int64_t, std::function<void()>> timers;
  std::vector<Fault> faults;
  std::vector<Drop> drops;
  bool tracing = true;
  std::deque<TraceEntry> trace;
  bool gcStarted = false;
  int gcError = 0;
  long nextCrn = 0x100;
  int nextConfId = 1;
  int nextConfSlot = kConfSlotBase;
  uint64_t nextGen = 1;
  std::string noDeviceText = "Invalid device handle";

  // ---------------------------------------------------------- helpers
  int64_t Now() { return TickMs(); }

  void Tr(std::string call, std::string device, int result) {
    if (!tracing) return;
    trace.push_back(TraceEntry{std::move(call), std::move(device), result});
    if (trace.size() > kTraceMax) trace.pop_front();
  }
  Handle* H(int h) {
    if (h < 1 || size_t(h) > handles.size()) return nullptr;
    Handle& x = handles[size_t(h - 1)];
    return x.open ? &x : nullptr;
  }
  std::string NameOf(int h) {
    if (h < 1 || size_t(h) > handles.size()) return {};
    return handles[size_t(h - 1)].name;
  }
  void SetErr(int h, int code, std::string text) {
    if (Handle* x = H(h)) {
      x->lastErr = code;
      x->errText = std::move(text);
    }
  }
  // A fault injected for this call on this device: sets the device's error.
  bool Faulted(const std::string& call, const std::string& device, int h = 0) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->call != call || (!it->device.empty() && it->device != device)) continue;
      if (it->after > 0) {
        --it->after;
        return false;
      }
      SetErr(h, it->code, it->text);
      gcError = it->code;
      if (it->times > 0 && --it->times == 0) faults.erase(it);
      return true;
    }
    return false;
  }
  // Runs a call: checks the handle's kind, a fault, traces the result.
  template <class F>
  int Do(const std::string& call, int h, std::initializer_list<Kind> kinds, F&& body) {
    Pump();
    Handle* x = H(h);
    bool ok = x != nullptr;
    if (ok && kinds.size() > 0) ok = std::find(kinds.begin(), kinds.end(), x->kind) != kinds.end();
    int r = -1;
    if (!ok) {
      if (x) SetErr(h, kErrNoDevice, "Invalid device for " + call);
    } else if (!Faulted(call, x->name, h)) {
      r = body(*x);
    }
    Tr(call, NameOf(h), r);
    return r;
  }

  void Queue(int h, Event ev) {
    if (h < 1 || size_t(h) > handles.size()) return;
    Handle& x = handles[size_t(h - 1)];
    if (!x.open) return;
    for (const Drop& d : drops) {
      if (d.device == x.name && (d.type == 0 || d.type == ev.type) && (d.gcEvent == 0 || d.gcEvent == ev.gcEvent))
        return;
    }
    ev.handle = h;
    x.queue.push_back(std::move(ev));
    if (x.notify) x.notify->Notify();
    wake.Notify();
  }
  void At(int64_t tick, std::function<void()> fn) {
    timers.emplace(tick, std::move(fn));
    wake.Notify();
  }
  void Pump() {
    const int64_t now = Now();
    while (!timers.empty() && timers.begin()->first <= now) {
      auto fn = std::move(timers.begin()->second);
      timers.erase(timers.begin());
      fn();
    }
  }

  // ---------------------------------------------------------- the bus and far ends
  int LineSlot(const Port& p) {
    switch (p.kind) {
      case PortKind::kAnalogTrunk: return chans[size_t(p.res)].analogSlot;
      case PortKind::kDigitalTrunk: return slots[size_t(p.res)].slot;
      case PortKind::kStation: return stations[size_t(p.res)].slot;
    }
    return -1;
  }
  int Hears(const Port& p) {
    switch (p.kind) {
      case PortKind::kAnalogTrunk: return chans[size_t(p.res)].analogListen;
      case PortKind::kDigitalTrunk: return slots[size_t(p.res)].listen;
      case PortKind::kStation: return stations[size_t(p.res)].listen;
    }
    return -1;
  }
  Port* PortAt(std::string_view name) {
    auto it = portByName.find(name);
    return it == portByName.end() ? nullptr : &ports[size_t(it->second)];
  }
  void Capture(int slot, std::string source, std::string bytes) {
    if (slot < 0 || bytes.empty()) return;
    for (Port& p : ports) {
      if (Hears(p) != slot) continue;
      p.capturedBytes += bytes.size();
      p.captured.push_back(Played{source, bytes});
      while (p.capturedBytes > kCaptureMax && p.captured.size() > 1) {
        p.capturedBytes -= p.captured.front().bytes.size();
        p.captured.pop_front();
      }
    }
  }

  // ---------------------------------------------------------- voice operations
  // Ends the channel's operation with these termination bits.
  void EndOp(Chan& c, int reason) {
    VoiceOp op = std::move(c.op);
    c.op = VoiceOp{};
    if (op.type == VoiceOp::kNone) return;
    const int64_t elapsed = std::max<int64_t>(0, Now() - op.start);
    Event ev;
    ev.data = reason;
    switch (op.type) {
      case VoiceOp::kPlay: {
        const size_t n = std::min(op.source.size(), size_t(elapsed * 8));
        Capture(c.voiceSlot, op.label, op.source.substr(0, reason & kTermEndOfData ? op.source.size() : n));
        ev.type = kEvPlay;
        break;
      }
      case VoiceOp::kRecord:
      case VoiceOp::kRecordSlots: {
        const size_t n = size_t(elapsed * 8);
        std::string data = op.source.substr(0, std::min(n, op.source.size()));
        data.resize(n, char((op.mode & 0x20) ? 0xD5 : 0x80));
        if (op.fd >= 0 && !data.empty()) {
          [[maybe_unused]] ssize_t w = ::write(op.fd, data.data(), data.size());
        }
        ev.type = kEvRecord;
        break;
      }
      case VoiceOp::kDigits: {
        const size_t want = op.tpt.maxDigits > 0 ? size_t(op.tpt.maxDigits) : c.digits.size();
        const size_t n = std::min(want, c.digits.size());
        ev.text = c.digits.substr(0, n);
        c.digits.erase(0, n);
        ev.type = kEvDigits;
        break;
      }
      case VoiceOp::kDial: {
        if (op.callProgress) {
          ev.type = kEvCallProgress;
          ev.data = c.cpResult;
        } else {
          ev.type = kEvDial;
        }
        break;
      }
      case VoiceOp::kNone: break;
    }
    Queue(op.handle, std::move(ev));
  }
  // Starts an operation; its own end comes at start + durationMs (none: -1).
  void StartOp(Chan& c, VoiceOp op, int64_t durationMs) {
    op.gen = nextGen++;
    op.start = Now();
    int64_t end = durationMs;
    if (op.tpt.maxTimeMs > 0) end = end < 0 ? op.tpt.maxTimeMs : std::min(end, int64_t(op.tpt.maxTimeMs));
    const bool timeLimit = op.tpt.maxTimeMs > 0 && (durationMs < 0 || op.tpt.maxTimeMs < durationMs);
    const uint64_t gen = op.gen;
    c.op = std::move(op);
    const size_t ci = size_t(&c - chans.data());
    if (end >= 0) {
      At(c.op.start + end, [this, ci, gen, timeLimit] {
        Chan& ch = chans[ci];
        if (ch.op.gen != gen) return;
        int reason = timeLimit ? kTermMaxTime : kTermEndOfData;
        if (ch.op.type == VoiceOp::kRecord || ch.op.type == VoiceOp::kRecordSlots)
          reason = timeLimit ? kTermMaxTime : kTermSilence;
        if (ch.op.type == VoiceOp::kDial) {
          DialDone(ch);
          return;
        }
        EndOp(ch, reason);
      });
    }
    CheckDigits(c);
  }
  // A digit-terminated operation ends once enough digits are held.
  void CheckDigits(Chan& c) {
    if (c.op.type == VoiceOp::kNone || c.op.type == VoiceOp::kDial) return;
    const int want = c.op.tpt.maxDigits;
    if (want > 0 && int(c.digits.size()) >= want) EndOp(c, kTermDigit);
  }
  // Loop current dropped or a tone heard on the channel: the operations that
  // end on it end.
  void LineDropped(Chan& c) {
    if (c.tones.count(kDisconnectTone)) {
      Event ev;
      ev.type = kEvChannelState;
      ev.data = kCstToneOn;
      ev.data2 = kDisconnectTone;
      if (c.handle) Queue(c.handle, ev);
    }
    if (c.op.type == VoiceOp::kNone) return;
    if (c.op.tpt.loopDrop)
      EndOp(c, kTermLoopDrop);
    else if (c.op.tpt.toneId == kDisconnectTone && c.tones.count(kDisconnectTone))
      EndOp(c, kTermTone);
  }
  void DialDone(Chan& c) {
    if (!c.op.callProgress) {
      EndOp(c, kTermEndOfData);
      return;
    }
    // Call progress: the far end's answer decides (it may come later).
    Port* p = c.port >= 0 ? &ports[size_t(c.port)] : nullptr;
    if (!p) {
      c.cpResult = kCpNoDialTone;
      EndOp(c, kTermEndOfData);
      return;
    }
    p->state = PortState::kDialled;
    const uint64_t gen = ++p->gen;
    const size_t pi = size_t(p - ports.data());
    if (p->autoAnswer) {
      const Outcome o = *p->autoAnswer;
      At(Now() + kAnswerDelayMs, [this, pi, gen, o] {
        if (ports[pi].gen == gen) Outcome_(ports[pi], o);
      });
    }
    At(Now() + kNoAnswerMs, [this, pi, gen] {
      if (ports[pi].gen == gen && ports[pi].state == PortState::kDialled) Outcome_(ports[pi], Outcome::kNoAnswer);
    });
  }
  // The far end's answer to an outbound call.
  int Outcome_(Port& p, Outcome o) {
    if (p.state != PortState::kDialled && p.state != PortState::kSeized) return -2;
    ++p.gen;
    p.faxMachine = o == Outcome::kFaxTone;
    const bool up = o == Outcome::kConnected || o == Outcome::kFaxTone;
    if (p.kind == PortKind::kAnalogTrunk) {
      Chan& c = chans[size_t(p.res)];
      p.state = up ? PortState::kConnected : PortState::kSeized;
      if (c.op.type == VoiceOp::kDial && c.op.callProgress) {
        static const int kCp[] = {kCpConnect, kCpBusy, kCpNoAnswer, kCpFaxTone, kCpNoDialTone};
        c.cpResult = kCp[int(o)];
        EndOp(c, kTermEndOfData);
      }
      if (up && (c.evMask & kEvMaskLcRev) && c.handle) {
        Event ev;
        ev.type = kEvChannelState;
        ev.data = kCstPolarity;
        Queue(c.handle, ev);
      }
      return 0;
    }
    if (p.kind != PortKind::kDigitalTrunk) return -2;
    LineDev* ld = LineOf(p);
    if (!ld) return -2;
    Event ev;
    ev.type = kEvCallControl;
    ev.crn = ld->crn;
    if (up) {
      p.state = PortState::kConnected;
      ev.gcEvent = kGcConnected;
      ld->resultValue = 0;
      ld->resultMsg = "Success";
    } else {
      p.state = PortState::kIdle;
      ev.gcEvent = kGcDisconnected;
      static const int kCause[] = {16, 17, 19, 16, 34};
      static const char* const kMsg[] = {"Normal clearing", "User busy", "", "Normal clearing", "No circuit available"};
      ld->resultValue = kCause[int(o)];
      ld->resultMsg = kMsg[int(o)];
    }
    Queue(ld->handle, ev);
    return 0;
  }

  LineDev* LineOf(const Port& p) {
    if (p.kind != PortKind::kDigitalTrunk) return nullptr;
    for (LineDev& l : lineDevs) {
      if (l.open && l.slot == p.res) return &l;
    }
    return nullptr;
  }
  Port* PortOfCrn(long crn, LineDev** ld) {
    for (LineDev& l : lineDevs) {
      if (l.open && l.crn == crn && crn != 0) {
        if (ld) *ld = &l;
        return l.slot >= 0 && slots[size_t(l.slot)].port >= 0 ? &ports[size_t(slots[size_t(l.slot)].port)] : nullptr;
      }
    }
    return nullptr;
  }
  void Offer(Port& p, LineDev& ld) {
    p.offerPending = false;
    ld.crn = nextCrn++;
    Event ev;
    ev.type = kEvCallControl;
    ev.gcEvent = kGcOffered;
    ev.crn = ld.crn;
    Queue(ld.handle, ev);
  }
  void RingTick(size_t pi, uint64_t gen) {
    Port& p = ports[pi];
    if (p.gen != gen || p.state != PortState::kRinging) return;
    Chan& c = chans[size_t(p.res)];
    ++p.rings;
    if ((c.evMask & kEvMaskRing) && p.rings == c.ringParm && c.handle) {
      Event ev;
      ev.type = kEvChannelState;
      ev.data = kCstRings;
      Queue(c.handle, ev);
    }
    At(Now() + topo.ringMs, [this, pi, gen] { RingTick(pi, gen); });
  }
  void StationRingTick(size_t si, uint64_t gen, int left) {
    Station& s = stations[si];
    if (!s.ringing || s.ringGen != gen) return;
    if (left <= 0) {
      s.ringing = false;
      if (s.port >= 0) ports[size_t(s.port)].state = PortState::kIdle;
      Event ev;
      ev.type = kEvStationRing;
      ev.data = kMsRingEnd;
      if (s.handle) Queue(s.handle, ev);
      return;
    }
    At(Now() + topo.ringMs, [this, si, gen, left] { StationRingTick(si, gen, left - 1); });
  }
  void StationSignal(Station& s, int bits) {
    if (!s.handle || !(s.evMask)) return;
    Event ev;
    ev.type = kEvStationSignal;
    ev.data = bits;
    Queue(s.handle, ev);
  }

  // ---------------------------------------------------------- building
  int AddPort(PortKind kind, int res, const std::string& name) {
    Port p;
    p.kind = kind;
    p.res = res;
    ports.push_back(std::move(p));
    portByName.emplace(name, int(ports.size() - 1));
    return int(ports.size() - 1);
  }
  void Build() {
    int slot = 0;
    for (size_t b = 0; b < topo.voice.size(); ++b) {
      const VoiceBoardSpec& v = topo.voice[b];
      std::vector<int> idx;
      for (int c = 1; c <= v.channels; ++c) {
        Chan ch;
        ch.board = int(b) + 1;
        ch.number = c;
        ch.name = StrFormat("dxxxB%dC%d", ch.board, c);
        ch.analog = v.analog;
        ch.network = v.network;
        ch.family = v.family;
        ch.fax = v.fax[size_t(c - 1)];
        ch.voiceSlot = slot++;
        if (ch.analog) ch.analogSlot = slot++;
        if (ch.fax) ch.faxSlot = slot++;
        idx.push_back(int(chans.size()));
        chans.push_back(std::move(ch));
        if (v.analog) chans.back().port = AddPort(PortKind::kAnalogTrunk, idx.back(), chans.back().name);
      }
      voiceBoards.push_back(std::move(idx));
    }
    for (size_t b = 0; b < topo.digital.size(); ++b) {
      std::vector<int> idx;
      for (int t = 1; t <= topo.digital[b].slots; ++t) {
        Slot s;
        s.board = int(b) + 1;
        s.number = t;
        s.network = topo.digital[b].network;
        s.name = StrFormat("dtiB%dT%d", s.board, t);
        s.slot = slot++;
        idx.push_back(int(slots.size()));
        slots.push_back(std::move(s));
        slots.back().port = AddPort(PortKind::kDigitalTrunk, idx.back(), slots.back().name);
      }
      digitalBoards.push_back(std::move(idx));
    }
    for (size_t b = 0; b < topo.stations.size(); ++b) {
      std::vector<int> idx;
      for (int n = 1; n <= topo.stations[b].stations; ++n) {
        Station s;
        s.board = int(b) + 1;
        s.number = n;
        s.name = StrFormat("msiB%dC%d", s.board, n);
        s.slot = slot++;
        idx.push_back(int(stations.size()));
        stations.push_back(std::move(s));
        stations.back().port = AddPort(PortKind::kStation, idx.back(), stations.back().name);
      }
      stationBoards.push_back(std::move(idx));
      ConfHost h;
      h.name = StrFormat("msiB%d", int(b) + 1);
      h.resources = topo.stations[b].confResources;
      confHosts.push_back(std::move(h));
    }
    ConfHost dcb;
    dcb.name = "dcbB1D1";
    dcb.resources = std::max(0, topo.conferenceResources);
    confHosts.push_back(std::move(dcb));
  }

  // Starts a record of the far ends heard on `from` (empty: the slot the
  // channel listens to); two slots give the first's audio, then the second's.
  int Rec(const std::string& call, int handle, const IoSource& dst, int mode, std::vector<int> from,
          const Terminations& tpt) {
    return Do(call, handle, {Kind::kChan}, [&](Handle& x) {
      Chan& c = *ChanOf(x);
      if (c.op.type != VoiceOp::kNone) {
        SetErr(handle, kErrBadState, "Channel busy");
        return -1;
      }
      if (dst.fd < 0) {
        SetErr(handle, kErrBadState, "Invalid file descriptor");
        return -1;
      }
      VoiceOp op;
      op.type = from.empty() ? VoiceOp::kRecord : VoiceOp::kRecordSlots;
      op.handle = handle;
      op.tpt = tpt;
      op.fd = dst.fd;
      op.mode = mode;
      if (from.empty()) from.push_back(c.voiceListen);
      for (int s : from) {
        for (Port& p : ports) {
          if (s < 0 || LineSlot(p) != s || p.fed.empty()) continue;
          op.source += p.fed;
          p.fed.clear();
        }
      }
      int64_t ms = -1;
      if (tpt.silenceMs > 0) ms = int64_t(op.source.size()) / 8 + tpt.silenceMs;
      StartOp(c, std::move(op), ms);
      return 0;
    });
  }

  // Finds a device by family and name: its kind and index (-1 none).
  std::pair<Kind, int> Find(Family f, std::string_view name) {
    auto findIn = [&](auto& vec) -> int {
      for (size_t i = 0; i < vec.size(); ++i) {
        if (vec[i].name == name) return int(i);
      }
      return -1;
    };
    int b = 0;
    switch (f) {
      case Family::kVoice:
        if (std::sscanf(std::string(name).c_str(), "dxxxB%d", &b) == 1 && StrFormat("dxxxB%d", b) == name) {
          return {Kind::kVoiceBoard, b >= 1 && size_t(b) <= voiceBoards.size() ? b - 1 : -1};
        }
        return {Kind::kChan, findIn(chans)};
      case Family::kFax: {
        const int i = findIn(chans);
        return {Kind::kFaxChan, i >= 0 && chans[size_t(i)].fax ? i : -1};
      }
      case Family::kDigital:
        if (std::sscanf(std::string(name).c_str(), "dtiB%d", &b) == 1 && StrFormat("dtiB%d", b) == name) {
          return {Kind::kDigitalBoard, b >= 1 && size_t(b) <= digitalBoards.size() ? b - 1 : -1};
        }
        return {Kind::kSlot, findIn(slots)};
      case Family::kStation:
        if (std::sscanf(std::string(name).c_str(), "msiB%d", &b) == 1 && StrFormat("msiB%d", b) == name) {
          return {Kind::kStationBoard, b >= 1 && size_t(b) <= stationBoards.size() ? b - 1 : -1};
        }
        return {Kind::kStation, findIn(stations)};
      case Family::kConference:
        return {Kind::kConfBoard, name == "dcbB1D1" && topo.conferenceResources >= 0 ? int(confHosts.size() - 1) : -1};
      case Family::kLine: return {Kind::kLineDev, -1};
    }
    return {Kind::kChan, -1};
  }
  ConfHost* HostOf(Handle& x) {
    if (x.kind == Kind::kStationBoard || x.kind == Kind::kConfBoard) return &confHosts[size_t(x.index)];
    return nullptr;
  }
  const char* ConfPrefix(const Handle& x) { return x.kind == Kind::kConfBoard ? "dcb_" : "ms_"; }
  // The bus side of a handle: the resource's transmit and listen fields.
  bool SideOf(Handle& x, Side side, int** xmit, int** listen) {
    if (side == kSideVoice && x.kind == Kind::kChan) {
      *xmit = &chans[size_t(x.index)].voiceSlot;
      *listen = &chans[size_t(x.index)].voiceListen;
    } else if (side == kSideAnalog && x.kind == Kind::kChan && chans[size_t(x.index)].analog) {
      *xmit = &chans[size_t(x.index)].analogSlot;
      *listen = &chans[size_t(x.index)].analogListen;
    } else if (side == kSideDigital && x.kind == Kind::kSlot) {
      *xmit = &slots[size_t(x.index)].slot;
      *listen = &slots[size_t(x.index)].listen;
    } else if (side == kSideFax && x.kind == Kind::kFaxChan) {
      *xmit = &chans[size_t(x.index)].faxSlot;
      *listen = &chans[size_t(x.index)].faxListen;
    } else if (side == kSideStation && x.kind == Kind::kStation) {
      *xmit = &stations[size_t(x.index)].slot;
      *listen = &stations[size_t(x.index)].listen;
    } else {
      return false;
    }
    return true;
  }
  Chan* ChanOf(Handle& x) { return x.kind == Kind::kChan ? &chans[size_t(x.index)] : nullptr; }
};

// ================================================================= runtime

SimBoards::SimBoards(Topology topology) : impl_(std::make_unique<Impl>()), topo_(std::move(topology)) {
  impl_->topo = topo_;
  impl_->Build();
  for (const FaultSpec& f : topo_.faults) {
    impl_->faults.push_back(Impl::Fault{f.call, f.device, f.times, 1, "Simulated board error", 0});
  }
}

SimBoards::~SimBoards() = default;

int SimBoards::SetPolledMode() {
  std::lock_guard lock(impl_->mu);
  const int r = impl_->Faulted("sr_setparm", "") ? -1 : 0;
  impl_->Tr("sr_setparm", "", r);
  return r;
}

int SimBoards::BoardCount(BoardClass cls, int* count) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  static const char* const kClass[] = {"DTI", "Voice", "MSI", "DCB"};
  int r = 0;
  if (m.Faulted("sr_getboardcnt", kClass[int(cls)])) {
    r = -1;
  } else {
    int n = 0;
    switch (cls) {
      case BoardClass::kDigital: n = int(m.digitalBoards.size()); break;
      case BoardClass::kVoice: n = int(m.voiceBoards.size()); break;
      case BoardClass::kStation: n = int(m.stationBoards.size()); break;
      case BoardClass::kConference: n = m.topo.conferenceResources >= 0 ? 1 : 0; break;
    }
    if (count) *count = n;
  }
  m.Tr("sr_getboardcnt", kClass[int(cls)], r);
  return r;
}

int SimBoards::Open(Family family, std::string_view name) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  const std::string call = Call(FamilyPrefix(family), "open");
  auto [kind, index] = m.Find(family, name);
  int h = -1;
  if (index < 0) {
    m.noDeviceText = StrFormat("No such device: %s", std::string(name).c_str());
  } else if (!m.Faulted(call, std::string(name))) {
    Impl::Handle x;
    x.family = family;
    x.kind = kind;
    x.index = index;
    x.name = std::string(name);
    m.handles.push_back(std::move(x));
    h = int(m.handles.size());
    switch (kind) {
      case Impl::Kind::kChan: m.chans[size_t(index)].handle = h; break;
      case Impl::Kind::kFaxChan: m.chans[size_t(index)].faxHandle = h; break;
      case Impl::Kind::kSlot: m.slots[size_t(index)].handle = h; break;
      case Impl::Kind::kStation: m.stations[size_t(index)].handle = h; break;
      case Impl::Kind::kStationBoard:
      case Impl::Kind::kConfBoard: m.confHosts[size_t(index)].handle = h; break;
      default: break;
    }
  }
  m.Tr(call, std::string(name), h);
  return h;
}

int SimBoards::Close(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(handle);
  const std::string call = Call(x ? FamilyPrefix(x->family) : "dx_", "close");
  int r = -1;
  if (x && !m.Faulted(call, x->name, handle)) {
    r = 0;
    if (x->kind == Impl::Kind::kChan) {
      Impl::Chan& c = m.chans[size_t(x->index)];
      if (c.op.handle == handle) c.op = Impl::VoiceOp{};
      if (c.handle == handle) c.handle = 0;
    } else if (x->kind == Impl::Kind::kFaxChan) {
      if (m.chans[size_t(x->index)].faxHandle == handle) m.chans[size_t(x->index)].faxHandle = 0;
    } else if (x->kind == Impl::Kind::kStation) {
      if (m.stations[size_t(x->index)].handle == handle) m.stations[size_t(x->index)].handle = 0;
    } else if (x->kind == Impl::Kind::kSlot) {
      if (m.slots[size_t(x->index)].handle == handle) m.slots[size_t(x->index)].handle = 0;
    }
    x->open = false;
    x->queue.clear();
  }
  m.Tr(call, m.NameOf(handle), r);
  return r;
}

int SimBoards::SubDevices(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ATDV_SUBDEVS", handle, {}, [&](Impl::Handle& x) {
    switch (x.kind) {
      case Impl::Kind::kVoiceBoard: return int(m.voiceBoards[size_t(x.index)].size());
      case Impl::Kind::kDigitalBoard: return int(m.digitalBoards[size_t(x.index)].size());
      case Impl::Kind::kStationBoard: return int(m.stationBoards[size_t(x.index)].size());
      default: return 1;
    }
  });
}

int SimBoards::ChannelCount(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ATDX_NUMCHAN", handle, {Impl::Kind::kVoiceBoard},
              [&](Impl::Handle& x) { return int(m.voiceBoards[size_t(x.index)].size()); });
}

int SimBoards::GetCtInfo(int handle, CtInfo* out) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(handle);
  const std::string call = x && x->kind == Impl::Kind::kSlot ? "dt_getctinfo" : "dx_getctinfo";
  return m.Do(call, handle, {Impl::Kind::kChan, Impl::Kind::kSlot}, [&](Impl::Handle& h) {
    CtInfo info;
    if (h.kind == Impl::Kind::kChan) {
      info.networkType = m.chans[size_t(h.index)].network;
      info.deviceFamily = m.chans[size_t(h.index)].family;
    } else {
      info.networkType = m.slots[size_t(h.index)].network;
    }
    if (out) *out = info;
    return 0;
  });
}

std::string SimBoards::DeviceName(int handle) {
  std::lock_guard lock(impl_->mu);
  return impl_->NameOf(handle);
}

std::string SimBoards::ErrorText(int handle) {
  std::lock_guard lock(impl_->mu);
  if (handle < 1 || size_t(handle) > impl_->handles.size()) return impl_->noDeviceText;
  const Impl::Handle& x = impl_->handles[size_t(handle - 1)];
  return x.lastErr == 0 ? std::string("No error") : x.errText;
}

int SimBoards::LastError(int handle) {
  std::lock_guard lock(impl_->mu);
  if (handle < 1 || size_t(handle) > impl_->handles.size()) return kErrNoDevice;
  return impl_->handles[size_t(handle - 1)].lastErr;
}

int SimBoards::WaitEvent(std::span<const int> handles, int timeoutMs, Event* out) {
  Impl& m = *impl_;
  const int64_t deadline = TickMs() + std::max(0, timeoutMs);
  for (;;) {
    const WakeEvent::Ticket ticket = m.wake.Take();
    int64_t next = deadline;
    {
      std::lock_guard lock(m.mu);
      m.Pump();
      for (int h : handles) {
        Impl::Handle* x = m.H(h);
        if (!x || x->queue.empty()) continue;
        if (out) *out = std::move(x->queue.front());
        x->queue.pop_front();
        return 0;
      }
      if (!m.timers.empty()) next = std::min(next, m.timers.begin()->first);
    }
    if (TickMs() >= deadline) return -1;
    m.wake.WaitUntil(ticket, next);
  }
}

void SimBoards::SetNotify(int handle, WakeEvent* wake) {
  std::lock_guard lock(impl_->mu);
  if (Impl::Handle* x = impl_->H(handle)) x->notify = wake;
}

int64_t SimBoards::NextDueMs() {
  std::lock_guard lock(impl_->mu);
  if (impl_->timers.empty()) return -1;
  return std::max<int64_t>(0, impl_->timers.begin()->first - TickMs());
}

void SimBoards::Note(std::string_view call, int handle, int result) {
  std::lock_guard lock(impl_->mu);
  impl_->Tr(std::string(call), impl_->NameOf(handle), result);
}

// ---------------------------------------------------------------- the bus

int SimBoards::GetXmitSlot(int handle, Side side, int* slot) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do(Call(SidePrefix(side), "getxmitslot"), handle, {}, [&](Impl::Handle& x) {
    int *xmit = nullptr, *listen = nullptr;
    if (!m.SideOf(x, side, &xmit, &listen)) {
      m.SetErr(handle, kErrNoDevice, "Wrong device type");
      return -1;
    }
    if (slot) *slot = *xmit;
    return 0;
  });
}

int SimBoards::Listen(int handle, Side side, int slot) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do(Call(SidePrefix(side), "listen"), handle, {}, [&](Impl::Handle& x) {
    int *xmit = nullptr, *listen = nullptr;
    if (!m.SideOf(x, side, &xmit, &listen) || slot < 0) {
      m.SetErr(handle, kErrNoDevice, slot < 0 ? "Invalid time slot" : "Wrong device type");
      return -1;
    }
    *listen = slot;
    return 0;
  });
}

int SimBoards::Unlisten(int handle, Side side) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do(Call(SidePrefix(side), "unlisten"), handle, {}, [&](Impl::Handle& x) {
    int *xmit = nullptr, *listen = nullptr;
    if (!m.SideOf(x, side, &xmit, &listen)) {
      m.SetErr(handle, kErrNoDevice, "Wrong device type");
      return -1;
    }
    *listen = -1;
    return 0;
  });
}

// ---------------------------------------------------------------- voice

int SimBoards::FileOpen(std::string_view path, bool write) {
  std::lock_guard lock(impl_->mu);
  const std::string p(path);
  int fd = -1;
  if (!impl_->Faulted("dx_fileopen", p)) {
    fd = write ? ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
               : ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  }
  impl_->Tr("dx_fileopen", p, fd);
  return fd;
}

int SimBoards::FileClose(int fd) {
  std::lock_guard lock(impl_->mu);
  const int r = fd >= 0 ? ::close(fd) : -1;
  impl_->Tr("dx_fileclose", "", r);
  return r;
}

int SimBoards::Play(int handle, const IoSource& src, int mode, const Terminations& tpt) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_play", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = *m.ChanOf(x);
    if (c.op.type != Impl::VoiceOp::kNone) {
      m.SetErr(handle, kErrBadState, "Channel busy");
      return -1;
    }
    Impl::VoiceOp op;
    op.type = Impl::VoiceOp::kPlay;
    op.handle = handle;
    op.tpt = tpt;
    op.mode = mode;
    if (src.memory) {
      const int64_t off = std::clamp<int64_t>(src.offset, 0, int64_t(src.memory->size()));
      op.source = src.memory->substr(size_t(off));
      op.label = "memory";
    } else {
      if (src.fd < 0) {
        m.SetErr(handle, kErrBadState, "Invalid file descriptor");
        return -1;
      }
      op.source = ReadAll(src.fd, src.offset);
      op.label = FdPath(src.fd);
    }
    const int64_t ms = int64_t(op.source.size()) / 8;
    m.StartOp(c, std::move(op), ms);
    return 0;
  });
}

int SimBoards::Record(int handle, const IoSource& dst, int mode, const Terminations& tpt) {
  std::lock_guard lock(impl_->mu);
  return impl_->Rec("dx_rec", handle, dst, mode, {}, tpt);
}

int SimBoards::RecordSlots(int handle, const IoSource& dst, int slot1, int slot2, const Terminations& tpt) {
  std::lock_guard lock(impl_->mu);
  return impl_->Rec("dx_mreciottdata", handle, dst, 0x20, {slot1, slot2}, tpt);
}

int SimBoards::GetDigits(int handle, const Terminations& tpt) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_getdig", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = *m.ChanOf(x);
    if (c.op.type != Impl::VoiceOp::kNone) {
      m.SetErr(handle, kErrBadState, "Channel busy");
      return -1;
    }
    Impl::VoiceOp op;
    op.type = Impl::VoiceOp::kDigits;
    op.handle = handle;
    op.tpt = tpt;
    m.StartOp(c, std::move(op), -1);
    return 0;
  });
}

int SimBoards::ClearDigits(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_clrdigbuf", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    m.ChanOf(x)->digits.clear();
    return 0;
  });
}

int SimBoards::ClearTerminations(int handle) {
  std::lock_guard lock(impl_->mu);
  return impl_->Do("dx_clrtpt", handle, {Impl::Kind::kChan}, [](Impl::Handle&) { return 0; });
}

int SimBoards::Dial(int handle, std::string_view digits, bool callProgress) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_dial", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = *m.ChanOf(x);
    if (c.op.type != Impl::VoiceOp::kNone) {
      m.SetErr(handle, kErrBadState, "Channel busy");
      return -1;
    }
    Impl::Port* p = c.port >= 0 ? &m.ports[size_t(c.port)] : nullptr;
    if (p && (p->state == PortState::kSeized || (p->state == PortState::kIdle && c.offHook))) {
      p->dialled = std::string(digits);
      p->state = PortState::kSeized;
    } else {
      // DTMF into a call: the far ends that hear this channel get the keys.
      for (Impl::Port& q : m.ports) {
        if (m.Hears(q) == c.voiceSlot) q.dtmf += digits;
      }
      m.Capture(c.voiceSlot, "dtmf", std::string(digits));
    }
    Impl::VoiceOp op;
    op.type = Impl::VoiceOp::kDial;
    op.handle = handle;
    op.callProgress = callProgress;
    c.cpResult = 0;
    m.StartOp(c, std::move(op), int64_t(digits.size()) * kDigitMs);
    return 0;
  });
}

int SimBoards::Stop(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_stopch", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = *m.ChanOf(x);
    if (c.op.type == Impl::VoiceOp::kDial && c.op.callProgress && c.port >= 0) ++m.ports[size_t(c.port)].gen;
    m.EndOp(c, kTermStopped);
    return 0;
  });
}

int SimBoards::SetHook(int handle, bool offHook) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_sethook", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = *m.ChanOf(x);
    if (!c.analog) {
      m.SetErr(handle, kErrNoDevice, "No analogue front end");
      return -1;
    }
    c.offHook = offHook;
    if (c.port < 0) return 0;
    Impl::Port& p = m.ports[size_t(c.port)];
    ++p.gen;
    if (offHook) {
      if (p.state == PortState::kRinging)
        p.state = PortState::kConnected;
      else if (p.state == PortState::kIdle)
        p.state = PortState::kSeized;
    } else {
      if (p.state == PortState::kConnected || p.state == PortState::kDialled) ++p.lineHangups;
      p.state = PortState::kIdle;
    }
    return 0;
  });
}

int SimBoards::SetParm(int handle, int parm, int value) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_setparm", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    if (parm == kParmRingCount) m.ChanOf(x)->ringParm = std::max(1, value);
    return 0;
  });
}

int SimBoards::SetEventMask(int handle, int mask) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_setevtmsk", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    m.ChanOf(x)->evMask = mask;
    return 0;
  });
}

int SimBoards::DeleteTones(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_deltones", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    m.ChanOf(x)->tones.clear();
    return 0;
  });
}

int SimBoards::AddTone(int handle, const ToneDef& tone) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_addtone", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    m.ChanOf(x)->tones[tone.id] = tone;
    return 0;
  });
}

int SimBoards::InitCallProgress(int handle) {
  std::lock_guard lock(impl_->mu);
  return impl_->Do("dx_initcallp", handle, {Impl::Kind::kChan}, [](Impl::Handle&) { return 0; });
}

int SimBoards::CallProgressResult(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ATDX_CPTERM", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) { return m.ChanOf(x)->cpResult; });
}

int SimBoards::GetCallerId(int handle, std::string* out) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_gtcallid", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = *m.ChanOf(x);
    const Impl::Port* p = c.port >= 0 ? &m.ports[size_t(c.port)] : nullptr;
    if (!p || p->caller.empty() || p->caller == "O") {
      m.SetErr(handle, kErrCallerOutOfArea, "Caller out of area");
      return -1;
    }
    if (p->caller == "P") {
      m.SetErr(handle, kErrCallerBlocked, "Caller ID information blocked");
      return -1;
    }
    if (out) *out = p->caller;
    return 0;
  });
}

// ---------------------------------------------------------------- stations and conferences

int SimBoards::ResourceCount(int boardHandle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(boardHandle);
  const std::string call = std::string(x ? m.ConfPrefix(*x) : "ms_") + "dsprescount";
  return m.Do(call, boardHandle, {Impl::Kind::kStationBoard, Impl::Kind::kConfBoard}, [&](Impl::Handle& h) {
    const Impl::ConfHost& c = *m.HostOf(h);
    return c.resources - c.used;
  });
}

int SimBoards::SetStationEventMask(int handle, int mask) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ms_setevtmsk", handle, {Impl::Kind::kStation}, [&](Impl::Handle& x) {
    m.stations[size_t(x.index)].evMask = mask;
    return 0;
  });
}

int SimBoards::StationHookBit(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ATMS_TSSGBIT", handle, {Impl::Kind::kStation},
              [&](Impl::Handle& x) { return m.stations[size_t(x.index)].offHook ? kHookBitOff : kHookBitOn; });
}

int SimBoards::RingStation(int handle, int rings) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ms_genring", handle, {Impl::Kind::kStation}, [&](Impl::Handle& x) {
    Impl::Station& s = m.stations[size_t(x.index)];
    if (s.offHook || s.ringing) {
      m.SetErr(handle, kErrBadState, s.offHook ? "Station is off-hook" : "Station is ringing");
      return -1;
    }
    s.ringing = true;
    const uint64_t gen = ++s.ringGen;
    if (s.port >= 0) m.ports[size_t(s.port)].state = PortState::kRinging;
    const size_t si = size_t(x.index);
    m.At(TickMs() + m.topo.ringMs, [&m, si, gen, rings] { m.StationRingTick(si, gen, rings - 1); });
    return 0;
  });
}

int SimBoards::StopStation(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ms_stopfn", handle, {Impl::Kind::kStation}, [&](Impl::Handle& x) {
    Impl::Station& s = m.stations[size_t(x.index)];
    if (s.ringing) {
      s.ringing = false;
      if (s.port >= 0 && !s.offHook) m.ports[size_t(s.port)].state = PortState::kIdle;
      Event ev;
      ev.type = kEvStationRing;
      ev.data = kMsRingEnd;
      m.Queue(handle, ev);
    }
    return 0;
  });
}

int SimBoards::SetStationVolume(int handle, bool reset, int adjust) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ms_setvol", handle, {Impl::Kind::kStation}, [&](Impl::Handle& x) {
    Impl::Station& s = m.stations[size_t(x.index)];
    s.volume = reset ? 0 : s.volume + adjust;
    return 0;
  });
}

int SimBoards::EstablishConf(int boardHandle, std::span<ConfParty> parties, int attributes, int* confId) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(boardHandle);
  const std::string call = std::string(x ? m.ConfPrefix(*x) : "ms_") + "estconf";
  (void)attributes;
  return m.Do(call, boardHandle, {Impl::Kind::kStationBoard, Impl::Kind::kConfBoard}, [&](Impl::Handle& h) {
    Impl::ConfHost& host = *m.HostOf(h);
    if (parties.empty() || host.used + int(parties.size()) > host.resources) {
      m.SetErr(boardHandle, kErrNoResource, "No conference resources available");
      return -1;
    }
    const bool stationBoard = h.kind == Impl::Kind::kStationBoard;
    for (const ConfParty& p : parties) {
      if (p.selector == kSelStation &&
          (!stationBoard || p.channel < 1 || p.channel > int(m.stationBoards[size_t(h.index)].size()))) {
        m.SetErr(boardHandle, kErrNoDevice, "Invalid party");
        return -1;
      }
    }
    Impl::Conf conf;
    for (ConfParty p : parties) {
      p.listenSlot = m.nextConfSlot++;
      if (p.selector == kSelStation) {
        m.stations[size_t(m.stationBoards[size_t(h.index)][size_t(p.channel - 1)])].listen = p.listenSlot;
      }
      conf.parties.push_back(p);
    }
    for (size_t i = 0; i < parties.size(); ++i) parties[i].listenSlot = conf.parties[i].listenSlot;
    host.used += int(parties.size());
    const int id = m.nextConfId++;
    host.confs[id] = std::move(conf);
    if (confId) *confId = id;
    return 0;
  });
}

int SimBoards::AddToConf(int boardHandle, int confId, ConfParty* party) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(boardHandle);
  const std::string call = std::string(x ? m.ConfPrefix(*x) : "ms_") + "addtoconf";
  return m.Do(call, boardHandle, {Impl::Kind::kStationBoard, Impl::Kind::kConfBoard}, [&](Impl::Handle& h) {
    Impl::ConfHost& host = *m.HostOf(h);
    auto it = host.confs.find(confId);
    if (it == host.confs.end() || !party) {
      m.SetErr(boardHandle, kErrNoDevice, "Invalid conference");
      return -1;
    }
    for (const ConfParty& p : it->second.parties) {
      if (p.selector == party->selector && p.channel == party->channel) {
        m.SetErr(boardHandle, kErrBadState, "Party already in conference");
        return -1;
      }
    }
    const bool stationBoard = h.kind == Impl::Kind::kStationBoard;
    if (party->selector == kSelStation &&
        (!stationBoard || party->channel < 1 || party->channel > int(m.stationBoards[size_t(h.index)].size()))) {
      m.SetErr(boardHandle, kErrNoDevice, "Invalid party");
      return -1;
    }
    if (host.used >= host.resources) {
      m.SetErr(boardHandle, kErrNoResource, "No conference resources available");
      return -1;
    }
    party->listenSlot = m.nextConfSlot++;
    if (party->selector == kSelStation) {
      m.stations[size_t(m.stationBoards[size_t(h.index)][size_t(party->channel - 1)])].listen = party->listenSlot;
    }
    it->second.parties.push_back(*party);
    ++host.used;
    return 0;
  });
}

int SimBoards::RemoveFromConf(int boardHandle, int confId, const ConfParty& party) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(boardHandle);
  const std::string call = std::string(x ? m.ConfPrefix(*x) : "ms_") + "remfromconf";
  return m.Do(call, boardHandle, {Impl::Kind::kStationBoard, Impl::Kind::kConfBoard}, [&](Impl::Handle& h) {
    Impl::ConfHost& host = *m.HostOf(h);
    auto it = host.confs.find(confId);
    if (it == host.confs.end()) {
      m.SetErr(boardHandle, kErrNoDevice, "Invalid conference");
      return -1;
    }
    auto& ps = it->second.parties;
    auto p = std::find_if(ps.begin(), ps.end(), [&](const ConfParty& q) {
      return q.selector == party.selector && q.channel == party.channel;
    });
    if (p == ps.end()) {
      m.SetErr(boardHandle, kErrNoDevice, "Party not in conference");
      return -1;
    }
    if (p->selector == kSelStation) {
      m.stations[size_t(m.stationBoards[size_t(h.index)][size_t(p->channel - 1)])].listen = -1;
    }
    ps.erase(p);
    --host.used;
    return 0;
  });
}

int SimBoards::DeleteConf(int boardHandle, int confId) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(boardHandle);
  const std::string call = std::string(x ? m.ConfPrefix(*x) : "ms_") + "delconf";
  return m.Do(call, boardHandle, {Impl::Kind::kStationBoard, Impl::Kind::kConfBoard}, [&](Impl::Handle& h) {
    Impl::ConfHost& host = *m.HostOf(h);
    auto it = host.confs.find(confId);
    if (it == host.confs.end()) {
      m.SetErr(boardHandle, kErrNoDevice, "Invalid conference");
      return -1;
    }
    for (const ConfParty& p : it->second.parties) {
      if (p.selector == kSelStation) {
        m.stations[size_t(m.stationBoards[size_t(h.index)][size_t(p.channel - 1)])].listen = -1;
      }
    }
    host.used -= int(it->second.parties.size());
    host.confs.erase(it);
    return 0;
  });
}

// ---------------------------------------------------------------- fax

int SimBoards::FaxState(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ATFX_STATE", handle, {Impl::Kind::kFaxChan},
              [&](Impl::Handle& x) { return m.chans[size_t(x.index)].faxState; });
}

int SimBoards::FaxStop(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("fx_stopch", handle, {Impl::Kind::kFaxChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = m.chans[size_t(x.index)];
    if (c.faxState != kFaxStateIdle) {
      ++c.faxGen;
      c.faxState = kFaxStateIdle;
      Event ev;
      ev.type = kEvFaxError;
      ev.text = "Stopped";
      m.Queue(handle, ev);
    }
    return 0;
  });
}

int SimBoards::FaxSetParm(int handle, int parm, int value) {
  std::lock_guard lock(impl_->mu);
  (void)parm;
  (void)value;
  return impl_->Do("fx_setparm", handle, {Impl::Kind::kFaxChan}, [](Impl::Handle&) { return 0; });
}

int SimBoards::FaxGetParm(int handle, int parm, std::string* out) {
  std::lock_guard lock(impl_->mu);
  (void)parm;
  return impl_->Do("fx_getparm", handle, {Impl::Kind::kFaxChan}, [&](Impl::Handle&) {
    if (out) *out = "SIM FAR END";
    return 0;
  });
}

int SimBoards::FaxInit(int handle, FaxDir dir) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("fx_initstat", handle, {Impl::Kind::kFaxChan}, [&](Impl::Handle& x) {
    m.chans[size_t(x.index)].faxDir = dir;
    m.chans[size_t(x.index)].faxPages = 0;
    return 0;
  });
}

int SimBoards::FaxSend(int handle, int fd, bool tiff, int mode) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  (void)mode;
  return m.Do("fx_sendfax", handle, {Impl::Kind::kFaxChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = m.chans[size_t(x.index)];
    if (c.faxState != kFaxStateIdle || fd < 0) {
      m.SetErr(handle, kErrBadState, fd < 0 ? "Invalid file descriptor" : "Fax channel busy");
      return -1;
    }
    std::string data = ReadAll(fd, 0);
    const int pages = tiff ? TiffPages(data) : std::max(1, int(data.size() / 4000) + 1);
    // The receiver: a far end in a call that hears the fax channel.
    Impl::Port* rx = nullptr;
    for (Impl::Port& p : m.ports) {
      if (c.faxSlot >= 0 && m.Hears(p) == c.faxSlot && p.state == PortState::kConnected) rx = &p;
    }
    c.faxState = 2;
    const uint64_t gen = ++c.faxGen;
    const size_t ci = size_t(x.index);
    const int64_t t0 = TickMs();
    if (!rx) {
      m.At(t0 + kFaxSetupMs, [&m, ci, gen, handle] {
        Impl::Chan& ch = m.chans[ci];
        if (ch.faxGen != gen) return;
        ch.faxState = kFaxStateIdle;
        Event ev;
        ev.type = kEvFaxError;
        ev.data = 262;
        ev.text = "No answer from the remote fax";
        m.SetErr(handle, 262, ev.text);
        m.Queue(handle, ev);
      });
      return 0;
    }
    const size_t pi = size_t(rx - m.ports.data());
    m.At(t0 + kFaxSetupMs, [&m, ci, gen, handle] {
      if (m.chans[ci].faxGen != gen) return;
      Event ev;
      ev.type = kEvFaxPhaseB;
      ev.text = "SIM FAR END";
      m.Queue(handle, ev);
    });
    const int64_t perPage = std::max<int64_t>(1000, int64_t(data.size()) * 1000 / kFaxBytesPerSec / pages);
    for (int pg = 1; pg <= pages; ++pg) {
      const bool last = pg == pages;
      m.At(t0 + kFaxSetupMs + perPage * pg, [&m, ci, gen, handle, pi, last, data] {
        Impl::Chan& ch = m.chans[ci];
        if (ch.faxGen != gen) return;
        ++ch.faxPages;
        Event ev;
        ev.type = kEvFaxPhaseD;
        m.Queue(handle, ev);
        if (!last) return;
        ch.faxState = kFaxStateIdle;
        m.ports[pi].faxesReceived.push_back(data);
        m.Capture(ch.faxSlot, "fax", data);
        Event done;
        done.type = kEvFaxSent;
        done.data = ch.faxPages;
        m.Queue(handle, done);
      });
    }
    return 0;
  });
}

int SimBoards::FaxReceive(int handle, int fd) {
  Impl& m = *impl_;
  std::string data;
  int64_t waitMs = 0;
  int pages = -1;
  {
    std::lock_guard lock(m.mu);
    const int r = m.Do("fx_rcvfax", handle, {Impl::Kind::kFaxChan}, [&](Impl::Handle& x) {
      Impl::Chan& c = m.chans[size_t(x.index)];
      if (c.faxState != kFaxStateIdle || fd < 0) {
        m.SetErr(handle, kErrBadState, fd < 0 ? "Invalid file descriptor" : "Fax channel busy");
        return -1;
      }
      for (Impl::Port& p : m.ports) {
        if (c.faxListen >= 0 && m.LineSlot(p) == c.faxListen && !p.faxToSend.empty()) {
          data = std::move(p.faxToSend);
          p.faxToSend.clear();
          break;
        }
      }
      c.faxState = 3;
      if (data.empty()) {
        waitMs = kFaxWaitMs;
      } else {
        pages = TiffPages(data);
        waitMs = kFaxSetupMs + int64_t(data.size()) * 1000 / kFaxBytesPerSec;
      }
      return 0;
    });
    if (r != 0) return -1;
  }
  SleepMs(waitMs);  // the receive is synchronous: the line's thread waits
  std::lock_guard lock(m.mu);
  const int ci = m.H(handle) ? m.H(handle)->index : -1;
  if (ci >= 0) {
    m.chans[size_t(ci)].faxState = kFaxStateIdle;
    m.chans[size_t(ci)].faxPages = std::max(0, pages);
  }
  if (pages < 0) {
    m.SetErr(handle, kErrFaxNoSender, "No fax from the remote end");
    m.Tr("fx_rcvfax:end", m.NameOf(handle), -1);
    return -1;
  }
  [[maybe_unused]] ssize_t w = ::write(fd, data.data(), data.size());
  m.Tr("fx_rcvfax:end", m.NameOf(handle), pages);
  return pages;
}

int SimBoards::FaxPages(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ATFX_PGXFER", handle, {Impl::Kind::kFaxChan},
              [&](Impl::Handle& x) { return m.chans[size_t(x.index)].faxPages; });
}

int SimBoards::FaxPhaseStatus(int handle) {
  std::lock_guard lock(impl_->mu);
  return impl_->Do("ATFX_BSTAT", handle, {Impl::Kind::kFaxChan}, [](Impl::Handle&) { return 0; });
}

// ---------------------------------------------------------------- call control

int SimBoards::CallControlStart() {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  const int r = m.Faulted("gc_Start", "") ? -1 : 0;
  if (r == 0) m.gcStarted = true;
  m.Tr("gc_Start", "", r);
  return r;
}

int SimBoards::CallControlStop() {
  std::lock_guard lock(impl_->mu);
  impl_->gcStarted = false;
  impl_->Tr("gc_Stop", "", 0);
  return 0;
}

int SimBoards::ErrorValue() {
  std::lock_guard lock(impl_->mu);
  impl_->Tr("gc_ErrorValue", "", impl_->gcError);
  return impl_->gcError;
}

int SimBoards::OpenLine(std::string_view name, int* lineDev) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  const std::string n(name);
  int h = -1;
  // ":P_protocol:N_network[:V_voice]"
  std::string proto, net, voice;
  size_t at = 0;
  while (at < n.size()) {
    const size_t next = n.find(':', at + 1);
    const std::string part = n.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (part.rfind("P_", 0) == 0)
      proto = part.substr(2);
    else if (part.rfind("N_", 0) == 0)
      net = part.substr(2);
    else if (part.rfind("V_", 0) == 0)
      voice = part.substr(2);
    at = next == std::string::npos ? n.size() : next;
  }
  const int slot = m.Find(Family::kDigital, net).second;
  const int chan = voice.empty() ? -1 : m.Find(Family::kVoice, voice).second;
  if (!m.gcStarted) {
    m.gcError = kErrBadState;
  } else if (slot < 0 || (!voice.empty() && chan < 0) || proto.empty()) {
    m.gcError = kErrNoDevice;
  } else if (!m.Faulted("gc_OpenEx", n)) {
    Impl::LineDev ld;
    ld.name = n;
    ld.protocol = proto;
    ld.slot = slot;
    ld.chan = chan;
    Impl::Handle x;
    x.family = Family::kLine;
    x.kind = Impl::Kind::kLineDev;
    x.index = int(m.lineDevs.size());
    x.name = n;
    m.handles.push_back(std::move(x));
    h = int(m.handles.size());
    ld.handle = h;
    m.lineDevs.push_back(std::move(ld));
    if (lineDev) *lineDev = h;
    // The network unblocks the line once it is open.
    const size_t li = m.lineDevs.size() - 1;
    m.At(TickMs() + 10, [&m, li] {
      Impl::LineDev& l = m.lineDevs[li];
      if (!l.open) return;
      l.blocked = false;
      Event ev;
      ev.type = kEvCallControl;
      ev.gcEvent = kGcUnblocked;
      m.Queue(l.handle, ev);
    });
  }
  m.Tr("gc_OpenEx", n, h < 0 ? -1 : 0);
  return h < 0 ? -1 : 0;
}

int SimBoards::CloseLine(int lineDev) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("gc_Close", lineDev, {Impl::Kind::kLineDev}, [&](Impl::Handle& x) {
    Impl::LineDev& l = m.lineDevs[size_t(x.index)];
    l.open = false;
    x.open = false;
    x.queue.clear();
    return 0;
  });
}

int SimBoards::GetResource(int lineDev, Resource which, int* handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("gc_GetResourceH", lineDev, {Impl::Kind::kLineDev}, [&](Impl::Handle& x) {
    Impl::LineDev& l = m.lineDevs[size_t(x.index)];
    // The line device's own handles of its time slot and voice channel.
    const bool net = which == Resource::kNetwork;
    if (!net && l.chan < 0) {
      m.SetErr(lineDev, kErrNoDevice, "No voice resource");
      return -1;
    }
    Impl::Handle r;
    r.family = net ? Family::kDigital : Family::kVoice;
    r.kind = net ? Impl::Kind::kSlot : Impl::Kind::kChan;
    r.index = net ? l.slot : l.chan;
    r.name = net ? m.slots[size_t(l.slot)].name : m.chans[size_t(l.chan)].name;
    m.handles.push_back(std::move(r));
    const int h = int(m.handles.size());
    if (net)
      m.slots[size_t(l.slot)].handle = h;
    else
      m.chans[size_t(l.chan)].handle = h;
    if (handle) *handle = h;
    return 0;
  });
}

bool SimBoards::MetaEvent(const Event& event) {
  std::lock_guard lock(impl_->mu);
  const bool gc = event.type == kEvCallControl;
  impl_->Tr("gc_GetMetaEventEx", impl_->NameOf(event.handle), 0);
  return gc;
}

int SimBoards::WaitCall(int lineDev) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("gc_WaitCall", lineDev, {Impl::Kind::kLineDev}, [&](Impl::Handle& x) {
    Impl::LineDev& l = m.lineDevs[size_t(x.index)];
    if (l.blocked) {
      l.resultValue = kErrBadState;
      l.resultMsg = "Line is blocked";
      m.SetErr(lineDev, kErrBadState, l.resultMsg);
      return -1;
    }
    l.waitPosted = true;
    l.resultValue = 0;
    l.resultMsg = "Success";
    Impl::Port& p = m.ports[size_t(m.slots[size_t(l.slot)].port)];
    if (p.offerPending) m.Offer(p, l);
    return 0;
  });
}

int SimBoards::AcceptCall(long crn) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  Impl::LineDev* l = nullptr;
  Impl::Port* p = m.PortOfCrn(crn, &l);
  int r = -1;
  if (p && p->state == PortState::kRinging && !m.Faulted("gc_AcceptCall", l->name, l->handle)) {
    r = 0;
    Event ev;
    ev.type = kEvCallControl;
    ev.gcEvent = kGcAccept;
    ev.crn = crn;
    m.Queue(l->handle, ev);
  }
  m.Tr("gc_AcceptCall", l ? l->name : "", r);
  return r;
}

int SimBoards::AnswerCall(long crn) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  Impl::LineDev* l = nullptr;
  Impl::Port* p = m.PortOfCrn(crn, &l);
  int r = -1;
  if (p && p->state == PortState::kRinging && !m.Faulted("gc_AnswerCall", l->name, l->handle)) {
    r = 0;
    p->state = PortState::kConnected;
    l->resultValue = 0;
    l->resultMsg = "Success";
  } else if (l) {
    l->resultValue = m.gcError ? m.gcError : kErrBadState;
    l->resultMsg = p ? "Call not offered" : "Call already released";
  }
  m.Tr("gc_AnswerCall", l ? l->name : "", r);
  return r;
}

int SimBoards::SetCallingNum(int lineDev, std::string_view number) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("gc_SetCallingNum", lineDev, {Impl::Kind::kLineDev}, [&](Impl::Handle& x) {
    m.lineDevs[size_t(x.index)].callingNum = std::string(number);
    return 0;
  });
}

int SimBoards::MakeCall(int lineDev, std::string_view number, const MakeCallBlock* block, long* crn) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("gc_MakeCall", lineDev, {Impl::Kind::kLineDev}, [&](Impl::Handle& x) {
    Impl::LineDev& l = m.lineDevs[size_t(x.index)];
    Impl::Port& p = m.ports[size_t(m.slots[size_t(l.slot)].port)];
    if (l.blocked || p.state != PortState::kIdle || l.crn != 0) {
      l.resultValue = kErrBadState;
      l.resultMsg = l.blocked ? "Line is blocked" : "Line is busy";
      m.SetErr(lineDev, kErrBadState, l.resultMsg);
      m.gcError = kErrBadState;
      return -1;
    }
    l.crn = m.nextCrn++;
    if (crn) *crn = l.crn;
    p.state = PortState::kDialled;
    p.dialled = std::string(number);
    p.caller = block && !block->callingNumber.empty() ? block->callingNumber : l.callingNum;
    p.callee = std::string(number);
    const uint64_t gen = ++p.gen;
    const size_t pi = size_t(&p - m.ports.data());
    const long c = l.crn;
    const int h = l.handle;
    m.At(TickMs() + 100, [&m, pi, gen, c, h] {
      if (m.ports[pi].gen != gen) return;
      Event ev;
      ev.type = kEvCallControl;
      ev.gcEvent = kGcAlerting;
      ev.crn = c;
      m.Queue(h, ev);
    });
    if (p.autoAnswer) {
      const Outcome o = *p.autoAnswer;
      m.At(TickMs() + kAnswerDelayMs, [&m, pi, gen, o] {
        if (m.ports[pi].gen == gen) m.Outcome_(m.ports[pi], o);
      });
    }
    m.At(TickMs() + kNoAnswerMs, [&m, pi, gen] {
      if (m.ports[pi].gen == gen && m.ports[pi].state == PortState::kDialled)
        m.Outcome_(m.ports[pi], Outcome::kNoAnswer);
    });
    return 0;
  });
}

int SimBoards::DropCall(long crn, int cause) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  Impl::LineDev* l = nullptr;
  Impl::Port* p = m.PortOfCrn(crn, &l);
  int r = -1;
  (void)cause;
  if (l && !m.Faulted("gc_DropCall", l->name, l->handle)) {
    r = 0;
    if (p) {
      if (p->state == PortState::kConnected || p->state == PortState::kDialled || p->state == PortState::kRinging)
        ++p->lineHangups;
      ++p->gen;
      p->state = PortState::kIdle;
    }
  }
  m.Tr("gc_DropCall", l ? l->name : "", r);
  return r;
}

int SimBoards::ReleaseCall(long crn) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::LineDev* l = nullptr;
  m.PortOfCrn(crn, &l);
  int r = -1;
  if (l && !m.Faulted("gc_ReleaseCallEx", l->name, l->handle)) {
    r = 0;
    l->crn = 0;
  }
  m.Tr("gc_ReleaseCallEx", l ? l->name : "", r);
  return r;
}

int SimBoards::ResetLineDev(int lineDev) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("gc_ResetLineDev", lineDev, {Impl::Kind::kLineDev}, [&](Impl::Handle& x) {
    Impl::LineDev& l = m.lineDevs[size_t(x.index)];
    l.crn = 0;
    l.waitPosted = false;
    l.resultValue = 0;
    l.resultMsg = "Success";
    const size_t li = size_t(x.index);
    m.At(TickMs() + 50, [&m, li] {
      Impl::LineDev& d = m.lineDevs[li];
      if (!d.open) return;
      Event ev;
      ev.type = kEvCallControl;
      ev.gcEvent = kGcResetLineDev;
      m.Queue(d.handle, ev);
    });
    return 0;
  });
}

int SimBoards::BlindTransfer(long crn, std::string_view number, int timeoutMs) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  (void)timeoutMs;
  m.Pump();
  Impl::LineDev* l = nullptr;
  Impl::Port* p = m.PortOfCrn(crn, &l);
  int r = -1;
  if (p && p->state == PortState::kConnected && !m.Faulted("gc_BlindTransfer", l->name, l->handle)) {
    r = 0;
    p->transferredTo = std::string(number);
    p->state = PortState::kIdle;
    ++p->gen;
  } else {
    m.gcError = m.gcError ? m.gcError : kErrBadState;
  }
  m.Tr("gc_BlindTransfer", l ? l->name : "", r);
  return r;
}

int SimBoards::GetCallInfo(long crn, CallInfo item, std::string* out) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::LineDev* l = nullptr;
  Impl::Port* p = m.PortOfCrn(crn, &l);
  int r = -1;
  if (p && !m.Faulted("gc_GetCallInfo", l->name, l->handle)) {
    r = 0;
    if (out) {
      *out = item == CallInfo::kCallingNumber ? p->caller : item == CallInfo::kCalledNumber ? p->callee : std::string();
    }
  }
  m.Tr("gc_GetCallInfo", l ? l->name : "", r);
  return r;
}

int SimBoards::ResultValue(int lineDev) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(lineDev);
  const int v = x && x->kind == Impl::Kind::kLineDev ? m.lineDevs[size_t(x->index)].resultValue : kErrNoDevice;
  m.Tr("gc_ResultValue", m.NameOf(lineDev), v);
  return v;
}

std::string SimBoards::ResultMsg(int lineDev) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(lineDev);
  m.Tr("gc_ResultMsg", m.NameOf(lineDev), 0);
  return x && x->kind == Impl::Kind::kLineDev ? m.lineDevs[size_t(x->index)].resultMsg : "Invalid line device";
}

void SimBoards::SetTracing(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->tracing = on;
}

std::vector<TraceEntry> SimBoards::Trace() {
  std::lock_guard lock(impl_->mu);
  return {impl_->trace.begin(), impl_->trace.end()};
}

void SimBoards::ClearTrace() {
  std::lock_guard lock(impl_->mu);
  impl_->trace.clear();
}

// ================================================================= far end

std::vector<PortInfo> SimBoards::Ports() {
  std::vector<PortInfo> out;
  std::vector<std::string> names;
  {
    std::lock_guard lock(impl_->mu);
    for (const auto& [name, i] : impl_->portByName) names.push_back(name);
  }
  for (const std::string& n : names) {
    if (auto p = Port(n)) out.push_back(*p);
  }
  std::sort(out.begin(), out.end(), [](const PortInfo& a, const PortInfo& b) {
    return a.kind != b.kind                 ? a.kind < b.kind
           : a.name.size() != b.name.size() ? a.name.size() < b.name.size()
                                            : a.name < b.name;
  });
  return out;
}

std::optional<PortInfo> SimBoards::Port(std::string_view port) {
  std::lock_guard lock(impl_->mu);
  impl_->Pump();
  Impl::Port* p = impl_->PortAt(port);
  if (!p) return std::nullopt;
  PortInfo i;
  i.name = std::string(port);
  i.kind = p->kind;
  i.state = p->state;
  i.caller = p->caller;
  i.callee = p->callee;
  i.dialled = p->dialled;
  i.dtmf = p->dtmf;
  i.transferredTo = p->transferredTo;
  i.lineHangups = p->lineHangups;
  i.faxesReceived = p->faxesReceived;
  return i;
}

int SimBoards::Ring(std::string_view port, std::string_view caller, std::string_view callee) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  Impl::Port* p = m.PortAt(port);
  if (!p) return -1;
  if (p->kind == PortKind::kStation || p->state != PortState::kIdle) return -2;
  p->state = PortState::kRinging;
  p->caller = std::string(caller);
  p->callee = std::string(callee);
  p->dialled.clear();
  p->rings = 0;
  p->faxMachine = false;
  const uint64_t gen = ++p->gen;
  const size_t pi = size_t(p - m.ports.data());
  if (p->kind == PortKind::kAnalogTrunk) {
    m.At(TickMs() + m.topo.ringMs, [&m, pi, gen] { m.RingTick(pi, gen); });
    return 0;
  }
  Impl::LineDev* l = m.LineOf(*p);
  if (l && l->waitPosted && l->crn == 0)
    m.Offer(*p, *l);
  else
    p->offerPending = true;
  return 0;
}

int SimBoards::SendKeys(std::string_view port, std::string_view keys) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  Impl::Port* p = m.PortAt(port);
  if (!p) return -1;
  if (p->state != PortState::kConnected) return -2;
  const int slot = m.LineSlot(*p);
  for (Impl::Chan& c : m.chans) {
    if (c.voiceListen != slot) continue;
    c.digits += keys;
    m.CheckDigits(c);
  }
  return 0;
}

int SimBoards::Answer(std::string_view port, Outcome outcome) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  Impl::Port* p = m.PortAt(port);
  if (!p) return -1;
  if (p->kind == PortKind::kAnalogTrunk && p->state == PortState::kSeized) {
    // Dialled without call progress: the answer needs no result.
    Impl::Chan& c = m.chans[size_t(p->res)];
    if (c.op.type == Impl::VoiceOp::kDial && c.op.callProgress) return -2;
  }
  if (p->state != PortState::kDialled &&
      !(p->kind == PortKind::kAnalogTrunk && p->state == PortState::kSeized && !p->dialled.empty()))
    return -2;
  return m.Outcome_(*p, outcome);
}

int SimBoards::SetAutoAnswer(std::string_view port, std::optional<Outcome> outcome) {
  std::lock_guard lock(impl_->mu);
  Impl::Port* p = impl_->PortAt(port);
  if (!p) return -1;
  p->autoAnswer = outcome;
  return 0;
}

int SimBoards::HangUp(std::string_view port) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  Impl::Port* p = m.PortAt(port);
  if (!p) return -1;
  if (p->kind == PortKind::kStation) return -2;
  const PortState was = p->state;
  if (was == PortState::kIdle || was == PortState::kSeized) return -2;
  ++p->gen;
  p->state = was == PortState::kDialled && p->kind == PortKind::kAnalogTrunk ? PortState::kSeized : PortState::kIdle;
  p->offerPending = false;
  if (p->kind == PortKind::kAnalogTrunk) {
    Impl::Chan& c = m.chans[size_t(p->res)];
    if (was == PortState::kRinging) {
      if ((c.evMask & kEvMaskRing) && c.handle && p->rings > 0) {
        Event ev;
        ev.type = kEvChannelState;
        ev.data = kCstRingOff;
        m.Queue(c.handle, ev);
      }
    } else {
      m.LineDropped(c);
    }
    return 0;
  }
  Impl::LineDev* l = m.LineOf(*p);
  if (l && l->crn != 0) {
    l->resultValue = kCauseNormal;
    l->resultMsg = "Normal clearing";
    Event ev;
    ev.type = kEvCallControl;
    ev.gcEvent = kGcDisconnected;
    ev.crn = l->crn;
    m.Queue(l->handle, ev);
  }
  return 0;
}

int SimBoards::OffHook(std::string_view port) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  Impl::Port* p = m.PortAt(port);
  if (!p) return -1;
  if (p->kind != PortKind::kStation) return -2;
  Impl::Station& s = m.stations[size_t(p->res)];
  if (s.offHook) return -2;
  s.offHook = true;
  p->state = PortState::kConnected;
  m.StationSignal(s, kMsOffHook);
  if (s.ringing) {
    s.ringing = false;
    ++s.ringGen;
    Event ev;
    ev.type = kEvStationRing;
    ev.data = kMsRingOffHook;
    if (s.handle) m.Queue(s.handle, ev);
  }
  return 0;
}

int SimBoards::OnHook(std::string_view port) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  Impl::Port* p = m.PortAt(port);
  if (!p) return -1;
  if (p->kind != PortKind::kStation) return -2;
  Impl::Station& s = m.stations[size_t(p->res)];
  if (!s.offHook) return -2;
  s.offHook = false;
  p->state = PortState::kIdle;
  m.StationSignal(s, kMsOnHook);
  return 0;
}

int SimBoards::HookFlash(std::string_view port) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Port* p = m.PortAt(port);
  if (!p) return -1;
  if (p->kind != PortKind::kStation || !m.stations[size_t(p->res)].offHook) return -2;
  m.StationSignal(m.stations[size_t(p->res)], kMsHookFlash);
  return 0;
}

int SimBoards::FeedAudio(std::string_view port, std::string_view bytes) {
  std::lock_guard lock(impl_->mu);
  Impl::Port* p = impl_->PortAt(port);
  if (!p) return -1;
  p->fed += bytes;
  return 0;
}

int SimBoards::FeedFax(std::string_view port, std::string_view bytes) {
  std::lock_guard lock(impl_->mu);
  Impl::Port* p = impl_->PortAt(port);
  if (!p) return -1;
  p->faxToSend = std::string(bytes);
  return 0;
}

std::vector<Played> SimBoards::Captured(std::string_view port) {
  std::lock_guard lock(impl_->mu);
  impl_->Pump();
  Impl::Port* p = impl_->PortAt(port);
  if (!p) return {};
  return {p->captured.begin(), p->captured.end()};
}

std::vector<Played> SimBoards::TakeCaptured(std::string_view port) {
  std::lock_guard lock(impl_->mu);
  impl_->Pump();
  Impl::Port* p = impl_->PortAt(port);
  if (!p) return {};
  std::vector<Played> out(p->captured.begin(), p->captured.end());
  p->captured.clear();
  p->capturedBytes = 0;
  return out;
}

void SimBoards::FailCall(std::string_view call, std::string_view device, int times, int code, std::string_view text,
                         int after) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back(Impl::Fault{std::string(call), std::string(device), times, code, std::string(text), after});
}

void SimBoards::DropEvents(std::string_view device, int type, int gcEvent) {
  std::lock_guard lock(impl_->mu);
  impl_->drops.push_back(Impl::Drop{std::string(device), type, gcEvent});
}

int SimBoards::RaiseError(std::string_view device, std::string_view text) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  for (size_t i = m.handles.size(); i-- > 0;) {
    Impl::Handle& x = m.handles[i];
    if (!x.open || x.name != device || (x.kind != Impl::Kind::kChan && x.kind != Impl::Kind::kFaxChan)) continue;
    x.lastErr = 1;
    x.errText = std::string(text);
    Event ev;
    ev.type = x.kind == Impl::Kind::kFaxChan ? kEvFaxError : kEvVoiceError;
    ev.text = std::string(text);
    m.Queue(int(i + 1), ev);
    return 0;
  }
  return -1;
}

void SimBoards::ClearFaults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
  impl_->drops.clear();
}

int SimBoards::Listening(std::string_view device, Side side) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  static const Family kFamily[] = {Family::kVoice, Family::kVoice, Family::kDigital, Family::kFax, Family::kStation};
  auto [kind, index] = m.Find(kFamily[side - 1], device);
  if (index < 0) return -1;
  Impl::Handle x;
  x.kind = kind;
  x.index = index;
  int *xmit = nullptr, *listen = nullptr;
  return m.SideOf(x, side, &xmit, &listen) ? *listen : -1;
}

}  // namespace hv::board
