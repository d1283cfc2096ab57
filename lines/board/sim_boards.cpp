// The simulated boards: the standard runtime, the bus and voice channels.
#include "lines/board/sim_state.h"

namespace hv::board {

// Maps a call-control event code to its name by position in kNames.
const char* GcEventName(int event) {
  static const char* const kNames[] = {"GCEV_NONE",        "GCEV_OFFERED",      "GCEV_ACCEPT",       "GCEV_ANSWERED",
                                       "GCEV_ALERTING",    "GCEV_CONNECTED",    "GCEV_DISCONNECTED", "GCEV_PROCEEDING",
                                       "GCEV_PROGRESSING", "GCEV_CALLSTATUS",   "GCEV_DROPCALL",     "GCEV_RELEASECALL",
                                       "GCEV_BLOCKED",     "GCEV_UNBLOCKED",    "GCEV_RESETLINEDEV", "GCEV_RESTARTFAIL",
                                       "GCEV_TASKFAIL",    "GCEV_BLINDTRANSFER"};
  // kNames holds 18 names, so 0 gives "GCEV_NONE", 17 gives "GCEV_BLINDTRANSFER", and any negative
  // value or 18 and above gives "GCEV_UNKNOWN".
  if (event < 0 || event >= int(std::size(kNames))) return "GCEV_UNKNOWN";
  return kNames[event];
}

// Returns the call field of each trace entry, in trace order.
std::vector<std::string> CallNames(const std::vector<TraceEntry>& trace) {
  std::vector<std::string> out;
  out.reserve(trace.size());
  for (const TraceEntry& e : trace) out.push_back(e.call);
  return out;
}

// True when expected appears in calls as a subsequence, with other calls allowed in between: calls
// {a, x, b, c} and expected {a, b} advance at to 2, so the result is true; expected {b, a} stops
// at 1, so it is false. An empty expected is always true.
bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& expected) {
  size_t at = 0;
  for (const std::string& c : calls) {
    if (at < expected.size() && c == expected[at]) ++at;
  }
  return at == expected.size();
}

bool ParseOutcome(std::string_view t, Outcome* out) {
  // "answer" is accepted as a second spelling of connected. On any unknown text, *out is left as
  // it was and the function returns false.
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
  // Reached only for a PortState value outside the five listed cases.
  return "?";
}

// ================================================================= runtime

SimBoards::SimBoards(Topology topology) : impl_(std::make_unique<Impl>()), topo_(std::move(topology)) {
  // Impl keeps its own copy of the topology, which is set before Build runs.
  impl_->topo = topo_;
  impl_->Build();
  for (const FaultSpec& f : topo_.faults) {
    // Each topology fault becomes a fault with code 1, the default error text and no calls let
    // through first, the same defaults FailCall uses.
    impl_->faults.push_back(Impl::Fault{f.call, f.device, f.times, 1, "Simulated board error", 0});
  }
}

SimBoards::~SimBoards() {
  {
    // stopTimers is set under the lock the timer thread checks it under. Notify then ends the
    // thread's wait, so it sees the flag and returns before the join.
    std::lock_guard lock(impl_->mu);
    impl_->stopTimers = true;
  }
  impl_->wake.Notify();
  if (impl_->timerThread.joinable()) impl_->timerThread.join();
}

void SimBoards::StartTimerThread() {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  // A second call leaves the running thread alone.
  if (m.timerThread.joinable()) return;
  m.timerThread = std::thread([&m] {
    for (;;) {
      // The ticket is taken before the state is looked at, the same order WaitEvent uses.
      const WakeEvent::Ticket ticket = m.wake.Take();
      int64_t next = kNoDeadline;
      {
        std::lock_guard inner(m.mu);
        if (m.stopTimers) return;
        m.Pump();
        // The first key of timers is the earliest deadline. With no timers, the thread waits with
        // kNoDeadline until it is notified.
        if (!m.timers.empty()) next = m.timers.begin()->first;
      }
      m.wake.WaitUntil(ticket, next);
    }
  });
}

int SimBoards::SetPolledMode() {
  std::lock_guard lock(impl_->mu);
  // An injected fault makes the call fail with -1. Every outcome is traced.
  const int r = impl_->Faulted("sr_setparm", "") ? -1 : 0;
  impl_->Tr("sr_setparm", "", r);
  return r;
}

int SimBoards::BoardCount(BoardClass cls, int* count) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  static const char* const kClass[] = {"DTI", "Voice", "MSI", "DCB"};
  int r = 0;
  // kClass gives the trace name for the class, indexed by the enum's value.
  if (m.Faulted("sr_getboardcnt", kClass[int(cls)])) {
    r = -1;
  } else {
    int n = 0;
    switch (cls) {
      case BoardClass::kDigital: n = int(m.digitalBoards.size()); break;
      case BoardClass::kVoice: n = int(m.voiceBoards.size()); break;
      case BoardClass::kStation: n = int(m.stationBoards.size()); break;
      // The conference board counts as one board when conferenceResources is zero or more, and as
      // none when it is negative.
      case BoardClass::kConference: n = m.topo.conferenceResources >= 0 ? 1 : 0; break;
    }
    // count may be null. On a fault it is left untouched.
    if (count) *count = n;
  }
  m.Tr("sr_getboardcnt", kClass[int(cls)], r);
  return r;
}

int SimBoards::Open(Family family, std::string_view name) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  // Pump runs first, so operations whose time has come end before the device is opened.
  m.Pump();
  const std::string call = Call(FamilyPrefix(family), "open");
  auto [kind, index] = m.Find(family, name);
  int h = -1;
  // An unknown name returns -1 and stores the text that ErrorText gives for any handle out of
  // range.
  if (index < 0) {
    m.noDeviceText = StrFormat("No such device: %s", std::string(name).c_str());
  } else if (!m.Faulted(call, std::string(name))) {
    Impl::Handle x;
    x.family = family;
    x.kind = kind;
    x.index = index;
    x.name = std::string(name);
    m.handles.push_back(std::move(x));
    // Handles are 1-based: handle h is handles[h - 1]. In this file handles are only appended, so
    // a number is not handed out twice.
    h = int(m.handles.size());
    switch (kind) {
      case Impl::Kind::kChan: m.chans[size_t(index)].handle = h; break;
      case Impl::Kind::kFaxChan: m.chans[size_t(index)].faxHandle = h; break;
      case Impl::Kind::kSlot: m.slots[size_t(index)].handle = h; break;
      case Impl::Kind::kStation: m.stations[size_t(index)].handle = h; break;
      case Impl::Kind::kStationBoard:
      // Station boards and conference boards share the confHosts entries.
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
  // An unknown handle is traced under the "dx_" prefix.
  const std::string call = Call(x ? FamilyPrefix(x->family) : "dx_", "close");
  int r = -1;
  if (x && !m.Faulted(call, x->name, handle)) {
    r = 0;
    if (x->kind == Impl::Kind::kChan) {
      Impl::Chan& c = m.chans[size_t(x->index)];
      // Closing the handle that started the channel's voice operation drops that operation without
      // calling EndOp.
      if (c.op.handle == handle) c.op = Impl::VoiceOp{};
      // Each device field is cleared only if it still holds this handle, so closing an older
      // handle leaves a newer one in place.
      if (c.handle == handle) c.handle = 0;
    } else if (x->kind == Impl::Kind::kFaxChan) {
      if (m.chans[size_t(x->index)].faxHandle == handle) m.chans[size_t(x->index)].faxHandle = 0;
    } else if (x->kind == Impl::Kind::kStation) {
      if (m.stations[size_t(x->index)].handle == handle) m.stations[size_t(x->index)].handle = 0;
    } else if (x->kind == Impl::Kind::kSlot) {
      if (m.slots[size_t(x->index)].handle == handle) m.slots[size_t(x->index)].handle = 0;
    }
    // The handle stays in the vector, marked closed, and its queued events are thrown away.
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
      // Devices that are not boards report one sub-device.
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
  // The trace name follows the device kind: "dt_" for a time slot, "dx_" for everything else, an
  // invalid handle included.
  const std::string call = x && x->kind == Impl::Kind::kSlot ? "dt_getctinfo" : "dx_getctinfo";
  return m.Do(call, handle, {Impl::Kind::kChan, Impl::Kind::kSlot}, [&](Impl::Handle& h) {
    CtInfo info;
    if (h.kind == Impl::Kind::kChan) {
      info.networkType = m.chans[size_t(h.index)].network;
      info.deviceFamily = m.chans[size_t(h.index)].family;
    } else {
      // A time slot fills only networkType; deviceFamily keeps its default.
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
  // Out of range here means 0, a negative number or a number past the last handle. The text then
  // comes from the last Open of an unknown name.
  if (handle < 1 || size_t(handle) > impl_->handles.size()) return impl_->noDeviceText;
  const Impl::Handle& x = impl_->handles[size_t(handle - 1)];
  // A lastErr of 0 gives "No error" whatever errText still holds.
  return x.lastErr == 0 ? std::string("No error") : x.errText;
}

int SimBoards::LastError(int handle) {
  std::lock_guard lock(impl_->mu);
  if (handle < 1 || size_t(handle) > impl_->handles.size()) return kErrNoDevice;
  return impl_->handles[size_t(handle - 1)].lastErr;
}

int SimBoards::WaitEvent(std::span<const int> handles, int timeoutMs, Event* out) {
  Impl& m = *impl_;
  // A negative timeout counts as 0. The handles are still scanned once before the deadline check
  // below.
  const int64_t deadline = TickMs() + std::max(0, timeoutMs);
  for (;;) {
    const WakeEvent::Ticket ticket = m.wake.Take();
    int64_t next = deadline;
    {
      std::lock_guard lock(m.mu);
      m.Pump();
      for (int h : handles) {
        Impl::Handle* x = m.H(h);
        // Handles are tried in span order, so the first one with a queued event wins, even when
        // later handles have events too.
        if (!x || x->queue.empty()) continue;
        if (out) *out = std::move(x->queue.front());
        x->queue.pop_front();
        return 0;
      }
      // The wait ends at whichever comes first, the deadline or the earliest timer, so Pump runs
      // again when an operation falls due.
      if (!m.timers.empty()) next = std::min(next, m.timers.begin()->first);
    }
    // The check comes after the scan, so an event that was already queued is returned even when
    // the deadline has passed.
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
  // Milliseconds until the earliest timer, 0 when it is already overdue, and -1 when no timer is
  // pending.
  return std::max<int64_t>(0, impl_->timers.begin()->first - TickMs());
}

void SimBoards::Note(std::string_view call, int handle, int result) {
  std::lock_guard lock(impl_->mu);
  // Records in the trace a call that was made outside the runtime, with its result.
  impl_->Tr(std::string(call), impl_->NameOf(handle), result);
}

// ---------------------------------------------------------------- the bus

int SimBoards::GetXmitSlot(int handle, Side side, int* slot) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do(Call(SidePrefix(side), "getxmitslot"), handle, {}, [&](Impl::Handle& x) {
    int *xmit = nullptr, *listen = nullptr;
    // SideOf fails when the device has no side of that kind, which makes the call fail with "Wrong
    // device type".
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
    // When the slot is negative, the error says "Invalid time slot", even if the device type is
    // also wrong.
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
  // With an injected fault the file is never opened and -1 is returned.
  if (!impl_->Faulted("dx_fileopen", p)) {
    // A file opened for writing is created or truncated with mode 0644. Both modes close on exec.
    fd = write ? ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
               : ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  }
  impl_->Tr("dx_fileopen", p, fd);
  return fd;
}

int SimBoards::FileClose(int fd) {
  std::lock_guard lock(impl_->mu);
  // A negative descriptor is not passed to close(); -1 is returned.
  const int r = fd >= 0 ? ::close(fd) : -1;
  impl_->Tr("dx_fileclose", "", r);
  return r;
}

int SimBoards::Play(int handle, const IoSource& src, int mode, const Terminations& tpt) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_play", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = *m.ChanOf(x);
    // A channel runs one voice operation at a time. Play, GetDigits and Dial all refuse with
    // "Channel busy" while another is running.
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
      // The offset is clamped to [0, size]. An offset past the end plays an empty source that
      // takes 0 ms.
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
    // At 8000 bytes a second, a play lasts bytes / 8 ms: 16000 bytes last 2000 ms.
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
    // Digit collection is started with a time of -1 instead of a duration.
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
    // A seized port, or an idle one whose channel is off hook, takes the digits as the number
    // dialled out and becomes seized. Any other state sends them as DTMF into the call.
    if (p && (p->state == PortState::kSeized || (p->state == PortState::kIdle && c.offHook))) {
      p->dialled = std::string(digits);
      p->state = PortState::kSeized;
    } else {
      // DTMF into a call: the far ends that hear this channel get the keys.
      for (Impl::Port& q : m.ports) {
        // Hears(q) matching the channel's voice slot picks the ports whose line side listens to
        // this channel.
        if (m.Hears(q) == c.voiceSlot) q.dtmf += digits;
      }
      m.Capture(c.voiceSlot, "dtmf", std::string(digits));
    }
    Impl::VoiceOp op;
    op.type = Impl::VoiceOp::kDial;
    op.handle = handle;
    op.callProgress = callProgress;
    // cpResult is cleared before the new dial, so CallProgressResult does not report the previous
    // dial's outcome.
    c.cpResult = 0;
    // Each digit takes kDigitMs: "5551234" takes 7 × 100 = 700 ms.
    m.StartOp(c, std::move(op), int64_t(digits.size()) * kDigitMs);
    return 0;
  });
}

int SimBoards::Stop(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_stopch", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = *m.ChanOf(x);
    // Stopping a dial that runs call progress bumps the port's gen, as SetHook does on every hook
    // change.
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
    // Only analogue channels have a hook. Any other channel fails without a state change.
    if (!c.analog) {
      m.SetErr(handle, kErrNoDevice, "No analogue front end");
      return -1;
    }
    c.offHook = offHook;
    // A channel without a far-end port only records its hook state.
    if (c.port < 0) return 0;
    Impl::Port& p = m.ports[size_t(c.port)];
    ++p.gen;
    if (offHook) {
      // Going off hook answers a ringing port and seizes an idle one. Other states stay as they
      // are.
      if (p.state == PortState::kRinging)
        p.state = PortState::kConnected;
      else if (p.state == PortState::kIdle)
        p.state = PortState::kSeized;
    } else {
      // lineHangups counts only the ends of a connected or dialled call. Hanging up a seized or
      // ringing port resets it to idle without counting.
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
    // The ring count is at least 1, so 0 or a negative value is stored as 1. Other parameters are
    // accepted and ignored.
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
    // Tones are keyed by id, so adding an id that already exists replaces that tone.
    m.ChanOf(x)->tones[tone.id] = tone;
    return 0;
  });
}

int SimBoards::ChangeTone(int handle, const ToneDef& tone) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  const int r = m.Do("dx_chgfreq", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    m.ChanOf(x)->tones[tone.id] = tone;
    return 0;
  });
  if (r == 0) {
    // The whole tone is replaced in one step. On success, the duration and repeat-count calls are
    // also traced, each with result 0.
    m.Tr("dx_chgdur", m.NameOf(handle), 0);
    m.Tr("dx_chgrepcnt", m.NameOf(handle), 0);
  }
  return r;
}

int SimBoards::InitCallProgress(int handle) {
  std::lock_guard lock(impl_->mu);
  return impl_->Do("dx_initcallp", handle, {Impl::Kind::kChan}, [](Impl::Handle&) { return 0; });
}

int SimBoards::CallProgressResult(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  // The call progress result of the last dial is the return value itself.
  return m.Do("ATDX_CPTERM", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) { return m.ChanOf(x)->cpResult; });
}

int SimBoards::GetCallerId(int handle, std::string* out) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("dx_gtcallid", handle, {Impl::Kind::kChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = *m.ChanOf(x);
    const Impl::Port* p = c.port >= 0 ? &m.ports[size_t(c.port)] : nullptr;
    // A port with no caller, an empty caller or the marker "O" is reported as out of area. The
    // marker "P" is reported as blocked.
    if (!p || p->caller.empty() || p->caller == "O") {
      m.SetErr(handle, kErrCallerOutOfArea, "Caller out of area");
      return -1;
    }
    if (p->caller == "P") {
      m.SetErr(handle, kErrCallerBlocked, "Caller ID information blocked");
      return -1;
    }
    // out may be null, in which case the call only reports success.
    if (out) *out = p->caller;
    return 0;
  });
}

}  // namespace hv::board
