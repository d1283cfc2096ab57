// The state of the simulated boards, shared by the files that implement
// them (not part of the interface): devices, the bus, operations in time,
// far ends, faults and the trace, all behind one lock.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/strfmt.h"
#include "lines/board/sim_boards.h"

namespace hv::board {

namespace sim {

inline constexpr int kConfSlotBase = 10000;
inline constexpr int kErrNoDevice = 2;
inline constexpr int kErrBadState = 3;
inline constexpr int kErrNoResource = 4;
inline constexpr int kErrCallerOutOfArea = 130;
inline constexpr int kErrCallerBlocked = 129;
inline constexpr int kErrFaxNoSender = 263;
inline constexpr int kErrFaxLineDropped = 265;

inline const char* SidePrefix(Side s) {
  switch (s) {
    case kSideVoice: return "dx_";
    case kSideAnalog: return "ag_";
    case kSideDigital: return "dt_";
    case kSideFax: return "fx_";
    case kSideStation: return "ms_";
  }
  return "??_";
}

inline const char* FamilyPrefix(Family f) {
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

inline std::string Call(const char* prefix, const char* name) { return std::string(prefix) + name; }

// Pages of a TIFF file (IFDs in its chain); 1 for anything else that is not empty.
inline int TiffPages(const std::string& d) {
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

inline std::string ReadAll(int fd, int64_t offset) {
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

inline std::string FdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string("file");
}

}  // namespace sim

using namespace sim;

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
    int faxRxFd = -1;           // an asynchronous receive writes here
    bool faxRxWaiting = false;  // it waits for the far end's fax
    std::string faxLocalId;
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
    int bridged = -1;                         // the port whose far end is this one's (Bridge)
    std::string signallingIn, signallingOut;  // raw signalling of inbound / outbound calls
    std::deque<Played> captured;
    size_t capturedBytes = 0;
    int rings = 0;
    bool ringReported = false;  // the ring event of this call was given
    uint64_t gen = 0;           // rings and call progress of the current call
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
  std::thread timerThread;
  bool stopTimers = false;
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

  void Tr(std::string call, std::string device, int result);
  Handle* H(int h);
  std::string NameOf(int h);
  void SetErr(int h, int code, std::string text);
  // A fault injected for this call on this device: sets the device's error.
  bool Faulted(const std::string& call, const std::string& device, int h = 0);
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

  void Queue(int h, Event ev);
  // Queues an event of a type with its data, or a call-control event.
  void QueueEv(int h, int type, int data = 0, int data2 = 0);
  void QueueGc(int h, int gcEvent, long crn = 0);
  // A call on a call reference: the fault check, the body (0 or -1) with the
  // line device and its far end (null when the call has none), the trace.
  template <class F>
  int CrnCall(const char* call, long crn, F&& body) {
    Pump();
    LineDev* l = nullptr;
    Port* p = PortOfCrn(crn, &l);
    int r = -1;
    if (l && !Faulted(call, l->name, l->handle)) r = body(*l, p);
    Tr(call, l ? l->name : "", r);
    return r;
  }
  // A call on an existing conference of a station board or the conference board.
  template <class F>
  int ConfCall(const char* name, int boardHandle, int confId, F&& body) {
    Handle* x = H(boardHandle);
    const std::string call = std::string(x ? ConfPrefix(*x) : "ms_") + name;
    return Do(call, boardHandle, {Kind::kStationBoard, Kind::kConfBoard}, [&](Handle& h) {
      ConfHost& host = *HostOf(h);
      auto it = host.confs.find(confId);
      if (it == host.confs.end()) {
        SetErr(boardHandle, kErrNoDevice, "Invalid conference");
        return -1;
      }
      return body(h, host, it->second);
    });
  }
  // The station `channel` (from 1) of station board `board` (from 0).
  Station& StationOn(int board, int channel);
  // A far end's action after the timers due ran: -1 when there is no such port.
  template <class F>
  int AtPort(std::string_view name, F&& body) {
    Pump();
    Port* p = PortAt(name);
    return p ? body(*p) : -1;
  }
  void At(int64_t tick, std::function<void()> fn);
  void Pump();

  // ---------------------------------------------------------- the bus and far ends
  int LineSlot(const Port& p);
  int Hears(const Port& p);
  Port* PortAt(std::string_view name);
  void Capture(int slot, std::string source, std::string bytes);

  // ---------------------------------------------------------- voice operations
  // Ends the channel's operation with these termination bits.
  void EndOp(Chan& c, int reason);
  // Starts an operation; its own end comes at start + durationMs (none: -1).
  void StartOp(Chan& c, VoiceOp op, int64_t durationMs);
  // A digit-terminated operation ends once enough digits are held.
  void CheckDigits(Chan& c);
  // Loop current dropped or a tone heard on the channel: the operations that
  // end on it end.
  void LineDropped(Chan& c);
  void DialDone(Chan& c);
  // The far end's answer to an outbound call.
  int Outcome_(Port& p, Outcome o);
  // A fax reaches the far end of a port: its bridged partner sends it on.
  void FaxArrived(Port& p, const std::string& data);
  // The far end of a port sends a fax: a receive waiting on a fax channel
  // that hears the port's line starts.
  void OfferFax(Port& p);
  // Receives `data` on channel c in time: phase B, a phase D per page, then
  // the file written and the received event.
  void ReceiveFax(Chan& c, std::string data);
  // The far end of a port hung up: a fax in progress on its line fails.
  void FaxLineDropped(Port& p);

  LineDev* LineOf(const Port& p);
  Port* PortOfCrn(long crn, LineDev** ld);
  void Offer(Port& p, LineDev& ld);
  void RingTick(size_t pi, uint64_t gen);
  void StationRingTick(size_t si, uint64_t gen, int left);
  void StationSignal(Station& s, int bits);

  // ---------------------------------------------------------- building
  int AddPort(PortKind kind, int res, const std::string& name);
  void Build();

  // Starts a record of the far ends heard on `from` (empty: the slot the
  // channel listens to); two slots give the first's audio, then the second's.
  int Rec(const std::string& call, int handle, const IoSource& dst, int mode, std::vector<int> from,
          const Terminations& tpt);

  // Finds a device by family and name: its kind and index (-1 none).
  std::pair<Kind, int> Find(Family f, std::string_view name);
  ConfHost* HostOf(Handle& x);
  const char* ConfPrefix(const Handle& x) { return x.kind == Kind::kConfBoard ? "dcb_" : "ms_"; }
  // The bus side of a handle: the resource's transmit and listen fields.
  bool SideOf(Handle& x, Side side, int** xmit, int** listen);
  Chan* ChanOf(Handle& x) { return x.kind == Kind::kChan ? &chans[size_t(x.index)] : nullptr; }
};

}  // namespace hv::board
