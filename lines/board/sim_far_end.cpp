// The simulated boards: the far ends that a harness drives, and the faults.
#include "lines/board/sim_state.h"

namespace hv::board {

// ================================================================= far end

std::vector<PortInfo> SimBoards::Ports() {
  // Port() takes the mutex itself, so the names are copied under the lock and the lock is released
  // before Port() is called for each one.
  std::vector<PortInfo> out;
  std::vector<std::string> names;
  {
    std::lock_guard lock(impl_->mu);
    for (const auto& [name, i] : impl_->portByName) names.push_back(name);
  }
  for (const std::string& n : names) {
    if (auto p = Port(n)) out.push_back(*p);
  }
  // Ports are ordered by kind, then by name length, then by name. This puts "dtiB1T2" before
  // "dtiB1T10".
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
  // signalling reports what the line sent out with MakeCall, not what SetCallSignalling supplied.
  i.signalling = p->signallingOut;
  return i;
}

int SimBoards::Ring(std::string_view port, std::string_view caller, std::string_view callee) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.AtPort(port, [&](Impl::Port& at) {
    Impl::Port* p = &at;
    // Stations cannot be rung, and a port that is not idle refuses with -2.
    if (p->kind == PortKind::kStation || p->state != PortState::kIdle) return -2;
    p->state = PortState::kRinging;
    p->caller = std::string(caller);
    p->callee = std::string(callee);
    p->dialled.clear();
    p->rings = 0;
    p->ringReported = false;
    p->faxMachine = false;
    const uint64_t gen = ++p->gen;
    const size_t pi = size_t(p - m.ports.data());
    // Analog trunks ring through RingTick every ringMs. Digital trunks are offered to the line
    // device instead.
    if (p->kind == PortKind::kAnalogTrunk) {
      m.At(TickMs() + m.topo.ringMs, [&m, pi, gen] { m.RingTick(pi, gen); });
      return 0;
    }
    Impl::LineDev* l = m.LineOf(*p);
    // The call is offered at once only if WaitCall was posted and the line holds no call.
    // Otherwise it waits in offerPending until WaitCall.
    if (l && l->waitPosted && l->crn == 0)
      m.Offer(*p, *l);
    else
      p->offerPending = true;
    return 0;
  });
}

int SimBoards::SendKeys(std::string_view port, std::string_view keys) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.AtPort(port, [&](Impl::Port& at) {
    Impl::Port* p = &at;
    if (p->state != PortState::kConnected) return -2;
    // Keys go to every voice channel listening to the port's slot. CheckDigits may then end a
    // digit-terminated operation.
    const int slot = m.LineSlot(*p);
    for (Impl::Chan& c : m.chans) {
      if (c.voiceListen != slot) continue;
      c.digits += keys;
      m.CheckDigits(c);
    }
    return 0;
  });
}

int SimBoards::Answer(std::string_view port, Outcome outcome) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.AtPort(port, [&](Impl::Port& at) {
    Impl::Port* p = &at;
    // While a call-progress dial is still running, the port is still seized, and answering is
    // refused until DialDone moves it to dialled.
    if (p->kind == PortKind::kAnalogTrunk && p->state == PortState::kSeized) {
      // Dialled without call progress: the answer needs no result.
      Impl::Chan& c = m.chans[size_t(p->res)];
      if (c.op.type == Impl::VoiceOp::kDial && c.op.callProgress) return -2;
    }
    // The outcomes accepted are a dialled port, or an analog port seized with a number dialled
    // without call progress.
    if (p->state != PortState::kDialled &&
        !(p->kind == PortKind::kAnalogTrunk && p->state == PortState::kSeized && !p->dialled.empty()))
      return -2;
    return m.Outcome_(*p, outcome);
  });
}

int SimBoards::SetAutoAnswer(std::string_view port, std::optional<Outcome> outcome) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.AtPort(port, [&](Impl::Port& at) {
    Impl::Port* p = &at;
    p->autoAnswer = outcome;
    return 0;
  });
}

int SimBoards::HangUp(std::string_view port) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.AtPort(port, [&](Impl::Port& at) {
    Impl::Port* p = &at;
    if (p->kind == PortKind::kStation) return -2;
    const PortState was = p->state;
    // An idle or seized port has no call to hang up.
    if (was == PortState::kIdle || was == PortState::kSeized) return -2;
    ++p->gen;
    // An analog trunk that was dialled falls back to seized, because its channel is still off
    // hook. Every other case goes idle.
    p->state = was == PortState::kDialled && p->kind == PortKind::kAnalogTrunk ? PortState::kSeized : PortState::kIdle;
    p->offerPending = false;
    if (was == PortState::kConnected) m.FaxLineDropped(*p);
    if (p->kind == PortKind::kAnalogTrunk) {
      Impl::Chan& c = m.chans[size_t(p->res)];
      if (was == PortState::kRinging) {
        // Ring-off is reported only when at least one ring was heard and ring events are enabled
        // on the channel.
        if ((c.evMask & kEvMaskRing) && c.handle && p->rings > 0) {
          m.QueueEv(c.handle, kEvChannelState, kCstRingOff);
        }
      } else {
        m.LineDropped(c);
      }
      return 0;
    }
    Impl::LineDev* l = m.LineOf(*p);
    // On a digital trunk the line device gets a disconnect only if it holds a call, and the result
    // is set to normal clearing.
    if (l && l->crn != 0) {
      l->resultValue = kCauseNormal;
      l->resultMsg = "Normal clearing";
      m.QueueGc(l->handle, kGcDisconnected, l->crn);
    }
    return 0;
  });
}

int SimBoards::OffHook(std::string_view port) { return SetStationHook(port, true); }

int SimBoards::OnHook(std::string_view port) { return SetStationHook(port, false); }

int SimBoards::SetStationHook(std::string_view port, bool offHook) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.AtPort(port, [&](Impl::Port& p) {
    if (p.kind != PortKind::kStation) return -2;
    Impl::Station& s = m.stations[size_t(p.res)];
    // Repeating the current hook state is refused with -2.
    if (s.offHook == offHook) return -2;
    s.offHook = offHook;
    p.state = offHook ? PortState::kConnected : PortState::kIdle;
    m.StationSignal(s, offHook ? kMsOffHook : kMsOnHook);
    // Going off hook during ringing ends the ring. The ringGen bump stops the pending
    // StationRingTick.
    if (offHook && s.ringing) {
      s.ringing = false;
      ++s.ringGen;
      if (s.handle) m.QueueEv(s.handle, kEvStationRing, kMsRingOffHook);
    }
    return 0;
  });
}

int SimBoards::HookFlash(std::string_view port) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.AtPort(port, [&](Impl::Port& at) {
    Impl::Port* p = &at;
    if (p->kind != PortKind::kStation || !m.stations[size_t(p->res)].offHook) return -2;
    m.StationSignal(m.stations[size_t(p->res)], kMsHookFlash);
    return 0;
  });
}

int SimBoards::FeedAudio(std::string_view port, std::string_view bytes) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.AtPort(port, [&](Impl::Port& at) {
    Impl::Port* p = &at;
    // Fed audio accumulates until a recording that listens to this port's slot takes it, since Rec
    // clears fed.
    p->fed += bytes;
    return 0;
  });
}

int SimBoards::FeedFax(std::string_view port, std::string_view bytes) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.AtPort(port, [&](Impl::Port& at) {
    // This replaces any fax already pending. OfferFax delivers it now if a channel is waiting, and
    // otherwise it stays in faxToSend.
    at.faxToSend = std::string(bytes);
    m.OfferFax(at);
    return 0;
  });
}

int SimBoards::Bridge(std::string_view port1, std::string_view port2) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  m.Pump();
  Impl::Port* a = m.PortAt(port1);
  // An empty port2 only unbridges port1. Bridging a port to itself fails.
  Impl::Port* b = port2.empty() ? nullptr : m.PortAt(port2);
  if (!a || (!port2.empty() && !b) || a == b) return -1;
  // Old partners on both sides are detached first, so bridged links always stay mutual pairs.
  if (a->bridged >= 0) m.ports[size_t(a->bridged)].bridged = -1;
  a->bridged = -1;
  if (!b) return 0;
  if (b->bridged >= 0) m.ports[size_t(b->bridged)].bridged = -1;
  a->bridged = int(b - m.ports.data());
  b->bridged = int(a - m.ports.data());
  return 0;
}

int SimBoards::SetCallSignalling(std::string_view port, std::string_view bytes) {
  std::lock_guard lock(impl_->mu);
  return impl_->AtPort(port, [&](Impl::Port& p) {
    p.signallingIn = std::string(bytes);
    return 0;
  });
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
  // A fault fires after skipping `after` matching calls, then fails `times` calls. A times value
  // of zero or less never expires (see Faulted).
  impl_->faults.push_back(Impl::Fault{std::string(call), std::string(device), times, code, std::string(text), after});
}

void SimBoards::DropEvents(std::string_view device, int type, int gcEvent) {
  std::lock_guard lock(impl_->mu);
  // A zero type or gcEvent matches every event of that kind for the device.
  impl_->drops.push_back(Impl::Drop{std::string(device), type, gcEvent});
}

int SimBoards::RaiseError(std::string_view device, std::string_view text) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  // The search goes from the newest handle down, so the most recently opened voice or fax handle
  // for the device gets the error. Its handle number is i + 1.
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
  // The table is indexed by side - 1. The analog side resolves through the voice family because
  // analog halves belong to voice channels.
  static const Family kFamily[] = {Family::kVoice, Family::kVoice, Family::kDigital, Family::kFax, Family::kStation};
  auto [kind, index] = m.Find(kFamily[side - 1], device);
  if (index < 0) return -1;
  // This is a temporary handle used only to reach SideOf. Nothing is added to handles.
  Impl::Handle x;
  x.kind = kind;
  x.index = index;
  int *xmit = nullptr, *listen = nullptr;
  // The result is the slot the side listens to, or -1 when the side does not fit the device.
  return m.SideOf(x, side, &xmit, &listen) ? *listen : -1;
}

}  // namespace hv::board
