// The simulated boards: call control of digital time slots, and the trace.
#include "lines/board/sim_state.h"

namespace hv::board {

// ---------------------------------------------------------------- call control

int SimBoards::CallControlStart() {
  // The whole call runs under the shared mutex. A fault registered for "gc_Start" makes it fail
  // with -1 and leaves gcStarted false, and Faulted also records the fault's code in gcError.
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  const int r = m.Faulted("gc_Start", "") ? -1 : 0;
  if (r == 0) m.gcStarted = true;
  m.Tr("gc_Start", "", r);
  return r;
}

int SimBoards::CallControlStop() {
  std::lock_guard lock(impl_->mu);
  // Stopping clears gcStarted and returns 0 without checking state, and line devices that are
  // already open are left as they are.
  impl_->gcStarted = false;
  impl_->Tr("gc_Stop", "", 0);
  return 0;
}

int SimBoards::ErrorValue() {
  std::lock_guard lock(impl_->mu);
  // Reading the error does not clear it. It keeps the last value set by Faulted, OpenLine,
  // MakeCall or BlindTransfer.
  impl_->Tr("gc_ErrorValue", "", impl_->gcError);
  return impl_->gcError;
}

int SimBoards::OpenLine(std::string_view name, int* lineDev) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  // Running the due timers first means earlier scheduled effects, such as unblocks and alerts, are
  // applied before the name is resolved.
  m.Pump();
  const std::string n(name);
  int h = -1;
  // ":P_protocol:N_network[:V_voice]"
  std::string proto, net, voice;
  // Each part starts just after a ':' and runs to the next one. For ":P_isdn:N_dtiB1T1:V_dxxxB1C1"
  // this gives proto "isdn", net "dtiB1T1" and voice "dxxxB1C1". Parts with any other prefix are
  // ignored, and a repeated prefix keeps the last value.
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
  // slot is an index into slots, or -1 when the N_ part names nothing known. chan stays -1 when no
  // V_ part was given.
  const int slot = m.Find(Family::kDigital, net).second;
  const int chan = voice.empty() ? -1 : m.Find(Family::kVoice, voice).second;
  // Errors are checked in order: not started, then a missing time slot, a missing named voice
  // channel or an empty protocol, then a registered fault. Only the first error that applies is
  // recorded.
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
    // The handle's index points at the LineDev pushed below. Handle numbers are 1-based positions
    // in handles, so h is the new size.
    x.index = int(m.lineDevs.size());
    x.name = n;
    m.handles.push_back(std::move(x));
    h = int(m.handles.size());
    ld.handle = h;
    m.lineDevs.push_back(std::move(ld));
    if (lineDev) *lineDev = h;
    // The network unblocks the line once it is open.
    const size_t li = m.lineDevs.size() - 1;
    // The unblock is scheduled 10 ms later. It captures the index rather than a reference because
    // lineDevs may reallocate, and it does nothing if the line was closed in the meantime.
    m.At(TickMs() + 10, [&m, li] {
      Impl::LineDev& l = m.lineDevs[li];
      if (!l.open) return;
      l.blocked = false;
      m.QueueGc(l.handle, kGcUnblocked);
    });
  }
  // On failure h is still -1. The trace and the return value both become -1, and the cause is in
  // gcError.
  m.Tr("gc_OpenEx", n, h < 0 ? -1 : 0);
  return h < 0 ? -1 : 0;
}

int SimBoards::CloseLine(int lineDev) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  // Nothing is erased, so later handle numbers and lineDevs indexes stay valid. Events already
  // queued for the line are discarded.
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
  // Every call appends a fresh handle, even when one already exists. The slot or channel's handle
  // field is overwritten with the newest one.
  return m.Do("gc_GetResourceH", lineDev, {Impl::Kind::kLineDev}, [&](Impl::Handle& x) {
    Impl::LineDev& l = m.lineDevs[size_t(x.index)];
    // The line device's own handles of its time slot and voice channel.
    const bool net = which == Resource::kNetwork;
    // The network side always exists. A voice resource exists only if the line was opened with a
    // V_ part.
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
  // This only reports whether the event is a call-control event. The trace records the device name
  // of the event's handle.
  const bool gc = event.type == kEvCallControl;
  impl_->Tr("gc_GetMetaEventEx", impl_->NameOf(event.handle), 0);
  return gc;
}

int SimBoards::WaitCall(int lineDev) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("gc_WaitCall", lineDev, {Impl::Kind::kLineDev}, [&](Impl::Handle& x) {
    Impl::LineDev& l = m.lineDevs[size_t(x.index)];
    // A line stays blocked until the unblock timer scheduled by OpenLine has fired.
    if (l.blocked) {
      l.resultValue = kErrBadState;
      l.resultMsg = "Line is blocked";
      m.SetErr(lineDev, kErrBadState, l.resultMsg);
      return -1;
    }
    // Posting the wait lets Ring offer calls immediately. A call that rang before the wait was
    // posted is offered now.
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
  return m.CrnCall("gc_AcceptCall", crn, [&](Impl::LineDev& l, Impl::Port* p) {
    // Accepting only queues the accept event. The port stays ringing until AnswerCall connects it.
    if (!p || p->state != PortState::kRinging) return -1;
    m.QueueGc(l.handle, kGcAccept, crn);
    return 0;
  });
}

int SimBoards::AnswerCall(long crn) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.CrnCall("gc_AnswerCall", crn, [&](Impl::LineDev& l, Impl::Port* p) {
    if (!p || p->state != PortState::kRinging) {
      l.resultValue = kErrBadState;
      // A null port means the crn still belongs to this line but its port could not be resolved.
      l.resultMsg = p ? "Call not offered" : "Call already released";
      return -1;
    }
    p->state = PortState::kConnected;
    l.resultValue = 0;
    l.resultMsg = "Success";
    return 0;
  });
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
    // A new call needs an unblocked line, an idle port and no crn already held by the line. A line
    // busy with an unreleased call is refused even if its port is idle.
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
    // A calling number in the block takes precedence over the one stored by SetCallingNum.
    p.caller = block && !block->callingNumber.empty() ? block->callingNumber : l.callingNum;
    p.signallingOut = block ? block->userElements : std::string();
    p.callee = std::string(number);
    // Every timer below compares this generation. Any later change that bumps gen, such as
    // DropCall, HangUp or an outcome, cancels all of them at once.
    const uint64_t gen = ++p.gen;
    const size_t pi = size_t(&p - m.ports.data());
    const long c = l.crn;
    const int h = l.handle;
    // Alerting is reported 100 ms after dialling. If auto-answer is set, the outcome follows after
    // kAnswerDelayMs, and otherwise no-answer is declared after kNoAnswerMs while the port is
    // still dialled.
    m.At(TickMs() + 100, [&m, pi, gen, c, h] {
      if (m.ports[pi].gen != gen) return;
      m.QueueGc(h, kGcAlerting, c);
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
  (void)cause;
  // The cause argument is ignored. Dropping an unknown crn is left to CrnCall, and with a known
  // crn it returns 0 even when no port was resolved.
  return impl_->CrnCall("gc_DropCall", crn, [&](Impl::LineDev&, Impl::Port* p) {
    if (p) {
      // Only a call that was in progress counts as a hang-up by the line. The crn stays held until
      // ReleaseCall.
      if (p->state == PortState::kConnected || p->state == PortState::kDialled || p->state == PortState::kRinging)
        ++p->lineHangups;
      ++p->gen;
      p->state = PortState::kIdle;
    }
    return 0;
  });
}

int SimBoards::ReleaseCall(long crn) {
  std::lock_guard lock(impl_->mu);
  return impl_->CrnCall("gc_ReleaseCallEx", crn, [](Impl::LineDev& l, Impl::Port*) {
    // Clearing the crn is what allows MakeCall or a new offer on this line again.
    l.crn = 0;
    return 0;
  });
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
    // The reset completion event arrives 50 ms later, and only if the line is still open then.
    m.At(TickMs() + 50, [&m, li] {
      Impl::LineDev& d = m.lineDevs[li];
      if (!d.open) return;
      m.QueueGc(d.handle, kGcResetLineDev);
    });
    return 0;
  });
}

int SimBoards::BlindTransfer(long crn, std::string_view number, int timeoutMs) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  (void)timeoutMs;
  const int r = m.CrnCall("gc_BlindTransfer", crn, [&](Impl::LineDev&, Impl::Port* p) {
    // Only a connected call can be transferred. The port goes idle, its pending timers are
    // cancelled through gen, and the target becomes visible through Port().
    if (!p || p->state != PortState::kConnected) return -1;
    p->transferredTo = std::string(number);
    p->state = PortState::kIdle;
    ++p->gen;
    return 0;
  });
  // This guarantees that a failed transfer leaves a nonzero gcError, even when CrnCall set none.
  if (r != 0 && m.gcError == 0) m.gcError = kErrBadState;
  return r;
}

int SimBoards::GetCallInfo(long crn, CallInfo item, std::string* out) {
  std::lock_guard lock(impl_->mu);
  return impl_->CrnCall("gc_GetCallInfo", crn, [&](Impl::LineDev&, Impl::Port* p) {
    if (!p) return -1;
    if (out) {
      *out = item == CallInfo::kCallingNumber  ? p->caller
             : item == CallInfo::kCalledNumber ? p->callee
                                               : p->signallingIn;
    }
    return 0;
  });
}

int SimBoards::ResultValue(int lineDev) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(lineDev);
  // A closed, unknown or non-line handle yields kErrNoDevice, because H returns null for closed
  // handles.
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
  // The trace deque is copied out as a snapshot.
  return {impl_->trace.begin(), impl_->trace.end()};
}

void SimBoards::ClearTrace() {
  std::lock_guard lock(impl_->mu);
  impl_->trace.clear();
}

}  // namespace hv::board
