// The state of the simulated boards: the bus, operations in time, far ends.
#include "lines/board/sim_state.h"

namespace hv::board {

void SimBoards::Impl::Tr(std::string call, std::string device, int result) {
  // The trace is bounded by kTraceMax, with the oldest entry dropped first.
  if (!tracing) return;
  trace.push_back(TraceEntry{std::move(call), std::move(device), result});
  if (trace.size() > kTraceMax) trace.pop_front();
}

SimBoards::Impl::Handle* SimBoards::Impl::H(int h) {
  // Handle numbers are 1-based positions in handles. Handles that are out of range or closed give
  // null.
  if (h < 1 || size_t(h) > handles.size()) return nullptr;
  Handle& x = handles[size_t(h - 1)];
  return x.open ? &x : nullptr;
}

std::string SimBoards::Impl::NameOf(int h) {
  // Unlike H, this also names closed handles, so traces after a close still show the device.
  if (h < 1 || size_t(h) > handles.size()) return {};
  return handles[size_t(h - 1)].name;
}

void SimBoards::Impl::SetErr(int h, int code, std::string text) {
  if (Handle* x = H(h)) {
    x->lastErr = code;
    x->errText = std::move(text);
  }
}

// Only the first fault matching the call and device, where an empty device matches any, is
// considered. Example: after = 2 and times = 1 lets two calls pass, fails the third, then removes
// the fault. The function returns right after erase, so the invalidated iterator is never used.
bool SimBoards::Impl::Faulted(const std::string& call, const std::string& device, int h) {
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

void SimBoards::Impl::Queue(int h, Event ev) {
  if (h < 1 || size_t(h) > handles.size()) return;
  Handle& x = handles[size_t(h - 1)];
  if (!x.open) return;
  // Matching drop rules discard the event silently. Otherwise it is stamped with the handle, and
  // both the per-handle notifier and the global wake are signalled.
  for (const Drop& d : drops) {
    if (d.device == x.name && (d.type == 0 || d.type == ev.type) && (d.gcEvent == 0 || d.gcEvent == ev.gcEvent)) return;
  }
  ev.handle = h;
  x.queue.push_back(std::move(ev));
  if (x.notify) x.notify->Notify();
  wake.Notify();
}

void SimBoards::Impl::QueueEv(int h, int type, int data, int data2) {
  Event ev;
  ev.type = type;
  ev.data = data;
  ev.data2 = data2;
  Queue(h, std::move(ev));
}

void SimBoards::Impl::QueueGc(int h, int gcEvent, long crn) {
  Event ev;
  ev.type = kEvCallControl;
  ev.gcEvent = gcEvent;
  ev.crn = crn;
  Queue(h, std::move(ev));
}

SimBoards::Impl::Station& SimBoards::Impl::StationOn(int board, int channel) {
  // board indexes stationBoards directly, while channel is 1-based.
  return stations[size_t(stationBoards[size_t(board)][size_t(channel - 1)])];
}

void SimBoards::Impl::At(int64_t tick, std::function<void()> fn) {
  // Waking lets any waiter recompute its deadline with the new timer in place.
  timers.emplace(tick, std::move(fn));
  wake.Notify();
}

void SimBoards::Impl::Pump() {
  const int64_t now = Now();
  // Each callback is moved out and erased before it runs, so callbacks can schedule new timers.
  // Those that are already due run in the same Pump.
  while (!timers.empty() && timers.begin()->first <= now) {
    auto fn = std::move(timers.begin()->second);
    timers.erase(timers.begin());
    fn();
  }
}

// LineSlot is the slot the port transmits on, and Hears below is the slot it listens to.
int SimBoards::Impl::LineSlot(const Port& p) {
  switch (p.kind) {
    case PortKind::kAnalogTrunk: return chans[size_t(p.res)].analogSlot;
    case PortKind::kDigitalTrunk: return slots[size_t(p.res)].slot;
    case PortKind::kStation: return stations[size_t(p.res)].slot;
  }
  return -1;
}

int SimBoards::Impl::Hears(const Port& p) {
  switch (p.kind) {
    case PortKind::kAnalogTrunk: return chans[size_t(p.res)].analogListen;
    case PortKind::kDigitalTrunk: return slots[size_t(p.res)].listen;
    case PortKind::kStation: return stations[size_t(p.res)].listen;
  }
  return -1;
}

SimBoards::Impl::Port* SimBoards::Impl::PortAt(std::string_view name) {
  auto it = portByName.find(name);
  return it == portByName.end() ? nullptr : &ports[size_t(it->second)];
}

void SimBoards::Impl::Capture(int slot, std::string source, std::string bytes) {
  // Every port listening to the slot gets a copy. Oldest entries are trimmed past kCaptureMax, but
  // the newest is always kept.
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

void SimBoards::Impl::EndOp(Chan& c, int reason) {
  // The op is taken and reset before the event is queued, so the channel is already free when the
  // event is seen.
  VoiceOp op = std::move(c.op);
  c.op = VoiceOp{};
  if (op.type == VoiceOp::kNone) return;
  const int64_t elapsed = std::max<int64_t>(0, Now() - op.start);
  Event ev;
  ev.data = reason;
  switch (op.type) {
    case VoiceOp::kPlay: {
      // Playback advances 8 bytes per ms. After 250 ms of a 4000-byte source, 2000 bytes are
      // captured, and end-of-data captures the whole source.
      const size_t n = std::min(op.source.size(), size_t(elapsed * 8));
      Capture(c.voiceSlot, op.label, op.source.substr(0, reason & kTermEndOfData ? op.source.size() : n));
      ev.type = kEvPlay;
      break;
    }
    case VoiceOp::kRecord:
    case VoiceOp::kRecordSlots: {
      // The recording length follows elapsed time. After 500 ms with 1000 bytes fed, it gives 4000
      // bytes: the fed audio followed by fill bytes chosen by mode bit 0x20.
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
      // The event takes maxDigits digits, or every buffered digit when no maximum is set, and
      // removes them from the buffer.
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

void SimBoards::Impl::StartOp(Chan& c, VoiceOp op, int64_t durationMs) {
  op.gen = nextGen++;
  op.start = Now();
  int64_t end = durationMs;
  // With a duration of 3000 and maxTimeMs of 1000, end is 1000 and timeLimit is true. With a
  // duration of -1 and no maximum, no timer is set and the op runs until another termination ends
  // it.
  if (op.tpt.maxTimeMs > 0) end = end < 0 ? op.tpt.maxTimeMs : std::min(end, int64_t(op.tpt.maxTimeMs));
  const bool timeLimit = op.tpt.maxTimeMs > 0 && (durationMs < 0 || op.tpt.maxTimeMs < durationMs);
  const uint64_t gen = op.gen;
  c.op = std::move(op);
  const size_t ci = size_t(&c - chans.data());
  if (end >= 0) {
    At(c.op.start + end, [this, ci, gen, timeLimit] {
      Chan& ch = chans[ci];
      // A timer whose op has already ended or been replaced is ignored through the generation.
      if (ch.op.gen != gen) return;
      int reason = timeLimit ? kTermMaxTime : kTermEndOfData;
      // A recording that ends on its own reports silence, while the other types report end of
      // data.
      if (ch.op.type == VoiceOp::kRecord || ch.op.type == VoiceOp::kRecordSlots)
        reason = timeLimit ? kTermMaxTime : kTermSilence;
      if (ch.op.type == VoiceOp::kDial) {
        DialDone(ch);
        return;
      }
      EndOp(ch, reason);
    });
  }
  // Digits buffered before the op started may end it immediately.
  CheckDigits(c);
}

void SimBoards::Impl::CheckDigits(Chan& c) {
  if (c.op.type == VoiceOp::kNone || c.op.type == VoiceOp::kDial) return;
  const int want = c.op.tpt.maxDigits;
  if (want > 0 && int(c.digits.size()) >= want) EndOp(c, kTermDigit);
}

void SimBoards::Impl::LineDropped(Chan& c) {
  // The disconnect-tone event is sent only when the channel has that tone enabled.
  if (c.tones.count(kDisconnectTone)) {
    if (c.handle) QueueEv(c.handle, kEvChannelState, kCstToneOn, kDisconnectTone);
  }
  if (c.op.type == VoiceOp::kNone) return;
  if (c.op.tpt.loopDrop)
    EndOp(c, kTermLoopDrop);
  else if (c.op.tpt.toneId == kDisconnectTone && c.tones.count(kDisconnectTone))
    EndOp(c, kTermTone);
}

void SimBoards::Impl::DialDone(Chan& c) {
  if (!c.op.callProgress) {
    EndOp(c, kTermEndOfData);
    return;
  }
  // Call progress: the far end's answer decides (it may come later).
  Port* p = c.port >= 0 ? &ports[size_t(c.port)] : nullptr;
  // A channel with no far-end port reports no dial tone.
  if (!p) {
    c.cpResult = kCpNoDialTone;
    EndOp(c, kTermEndOfData);
    return;
  }
  // The port now waits for Answer, auto-answer or the no-answer timer, and each is guarded by gen.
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

int SimBoards::Impl::Outcome_(Port& p, Outcome o) {
  // Outcomes apply only to dialled or seized ports. The gen bump cancels the other pending answer
  // timers.
  if (p.state != PortState::kDialled && p.state != PortState::kSeized) return -2;
  ++p.gen;
  p.faxMachine = o == Outcome::kFaxTone;
  const bool up = o == Outcome::kConnected || o == Outcome::kFaxTone;
  if (p.kind == PortKind::kAnalogTrunk) {
    Chan& c = chans[size_t(p.res)];
    p.state = up ? PortState::kConnected : PortState::kSeized;
    if (c.op.type == VoiceOp::kDial && c.op.callProgress) {
      // kCp is indexed by the Outcome value. An analog port that is not connected returns to
      // seized.
      static const int kCp[] = {kCpConnect, kCpBusy, kCpNoAnswer, kCpFaxTone, kCpNoDialTone};
      c.cpResult = kCp[int(o)];
      EndOp(c, kTermEndOfData);
    }
    // A connect raises the polarity event when the channel's event mask asks for it.
    if (up && (c.evMask & kEvMaskLcRev) && c.handle) {
      QueueEv(c.handle, kEvChannelState, kCstPolarity);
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
    // These tables are indexed by the Outcome value, in the same order as kCp.
    static const int kCause[] = {16, 17, 19, 16, 34};
    static const char* const kMsg[] = {"Normal clearing", "User busy", "", "Normal clearing", "No circuit available"};
    ld->resultValue = kCause[int(o)];
    ld->resultMsg = kMsg[int(o)];
  }
  Queue(ld->handle, ev);
  return 0;
}

void SimBoards::Impl::FaxArrived(Port& p, const std::string& data) {
  // Fax data is passed only to a bridged partner port.
  if (p.bridged < 0) return;
  Port& other = ports[size_t(p.bridged)];
  other.faxToSend = data;
  OfferFax(other);
}

void SimBoards::Impl::OfferFax(Port& p) {
  const int slot = LineSlot(p);
  for (Chan& c : chans) {
    // The first channel that is waiting, listens to the port's slot and has data gets the fax. The
    // data is moved out so it is delivered once.
    if (!c.faxRxWaiting || slot < 0 || c.faxListen != slot || p.faxToSend.empty()) continue;
    std::string data = std::move(p.faxToSend);
    p.faxToSend.clear();
    ReceiveFax(c, std::move(data));
    return;
  }
}

void SimBoards::Impl::ReceiveFax(Chan& c, std::string data) {
  c.faxRxWaiting = false;
  const uint64_t gen = ++c.faxGen;
  const size_t ci = size_t(&c - chans.data());
  const int pages = TiffPages(data);
  const int64_t t0 = Now();
  // Each page takes size * 1000 / kFaxBytesPerSec / pages ms, but never less than 1000 ms.
  const int64_t perPage = std::max<int64_t>(1000, int64_t(data.size()) * 1000 / kFaxBytesPerSec / pages);
  At(t0 + kFaxSetupMs, [this, ci, gen] {
    Chan& ch = chans[ci];
    if (ch.faxGen != gen || !ch.faxHandle) return;
    Event ev;
    ev.type = kEvFaxPhaseB;
    ev.text = "SIM FAR END";
    Queue(ch.faxHandle, ev);
  });
  for (int pg = 1; pg <= pages; ++pg) {
    // Page k is reported at t0 + kFaxSetupMs + perPage * k. The last page also writes the file and
    // queues the received event. Bumping faxGen cancels all remaining pages.
    At(t0 + kFaxSetupMs + perPage * pg, [this, ci, gen, pg, pages, data] {
      Chan& ch = chans[ci];
      if (ch.faxGen != gen) return;
      ch.faxPages = pg;
      if (ch.faxHandle) QueueEv(ch.faxHandle, kEvFaxPhaseD, pg);
      if (pg < pages) return;
      ch.faxState = kFaxStateIdle;
      if (ch.faxRxFd >= 0) {
        [[maybe_unused]] ssize_t w = ::write(ch.faxRxFd, data.data(), data.size());
      }
      ch.faxRxFd = -1;
      if (ch.faxHandle) QueueEv(ch.faxHandle, kEvFaxReceived, pages);
    });
  }
}

void SimBoards::Impl::FaxLineDropped(Port& p) {
  const int slot = LineSlot(p);
  for (Chan& c : chans) {
    // Only active fax sessions listening to the port's slot are aborted. The error is recorded
    // only if a fax handle is open.
    if (c.faxState == kFaxStateIdle || slot < 0 || c.faxListen != slot) continue;
    ++c.faxGen;
    c.faxState = kFaxStateIdle;
    c.faxRxWaiting = false;
    c.faxRxFd = -1;
    if (!c.faxHandle) continue;
    Event ev;
    ev.type = kEvFaxError;
    ev.data = kErrFaxLineDropped;
    ev.text = "The remote end hung up";
    SetErr(c.faxHandle, ev.data, ev.text);
    Queue(c.faxHandle, ev);
  }
}

SimBoards::Impl::LineDev* SimBoards::Impl::LineOf(const Port& p) {
  if (p.kind != PortKind::kDigitalTrunk) return nullptr;
  for (LineDev& l : lineDevs) {
    // For digital trunks, res is the index into slots, so the line is the first open one on that
    // slot.
    if (l.open && l.slot == p.res) return &l;
  }
  return nullptr;
}

SimBoards::Impl::Port* SimBoards::Impl::PortOfCrn(long crn, LineDev** ld) {
  for (LineDev& l : lineDevs) {
    // A crn of 0 never matches. ld is set even when no port can be resolved.
    if (l.open && l.crn == crn && crn != 0) {
      if (ld) *ld = &l;
      return l.slot >= 0 && slots[size_t(l.slot)].port >= 0 ? &ports[size_t(slots[size_t(l.slot)].port)] : nullptr;
    }
  }
  return nullptr;
}

void SimBoards::Impl::Offer(Port& p, LineDev& ld) {
  p.offerPending = false;
  ld.crn = nextCrn++;
  QueueGc(ld.handle, kGcOffered, ld.crn);
}

void SimBoards::Impl::RingTick(size_t pi, uint64_t gen) {
  Port& p = ports[pi];
  // Ringing stops once gen changes or the port leaves ringing. Otherwise it reschedules every
  // ringMs.
  if (p.gen != gen || p.state != PortState::kRinging) return;
  Chan& c = chans[size_t(p.res)];
  ++p.rings;
  // Once per call, at the first ring that reaches the count (a count
  // lowered below the rings already heard is reached at the next ring).
  if ((c.evMask & kEvMaskRing) && !p.ringReported && p.rings >= c.ringParm && c.handle) {
    p.ringReported = true;
    QueueEv(c.handle, kEvChannelState, kCstRings);
  }
  At(Now() + topo.ringMs, [this, pi, gen] { RingTick(pi, gen); });
}

void SimBoards::Impl::StationRingTick(size_t si, uint64_t gen, int left) {
  Station& s = stations[si];
  if (!s.ringing || s.ringGen != gen) return;
  // left counts the remaining ticks. At zero the ring ends, the port goes idle and an end event is
  // sent.
  if (left <= 0) {
    s.ringing = false;
    if (s.port >= 0) ports[size_t(s.port)].state = PortState::kIdle;
    if (s.handle) QueueEv(s.handle, kEvStationRing, kMsRingEnd);
    return;
  }
  At(Now() + topo.ringMs, [this, si, gen, left] { StationRingTick(si, gen, left - 1); });
}

void SimBoards::Impl::StationSignal(Station& s, int bits) {
  // Any nonzero event mask enables the signal events.
  if (!s.handle || !(s.evMask)) return;
  QueueEv(s.handle, kEvStationSignal, bits);
}

int SimBoards::Impl::AddPort(PortKind kind, int res, const std::string& name) {
  Port p;
  p.kind = kind;
  p.res = res;
  ports.push_back(std::move(p));
  // A duplicate name keeps its first mapping, but the port is still appended.
  portByName.emplace(name, int(ports.size() - 1));
  return int(ports.size() - 1);
}

void SimBoards::Impl::Build() {
  // One slot counter runs across all boards. Example: a two-channel analog board with fax only on
  // channel 1 gives C1 voice 0, analog 1, fax 2, then C2 voice 3, analog 4, and the first digital
  // slot is then 5.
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
      // Only analog voice boards get a far-end port per channel.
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
    // Each station board is also a conference host named after the board.
    ConfHost h;
    h.name = StrFormat("msiB%d", int(b) + 1);
    h.resources = topo.stations[b].confResources;
    confHosts.push_back(std::move(h));
  }
  // The conference board is appended last, which is why Find uses confHosts.size() - 1. Negative
  // resources are clamped to 0.
  ConfHost dcb;
  dcb.name = "dcbB1D1";
  dcb.resources = std::max(0, topo.conferenceResources);
  confHosts.push_back(std::move(dcb));
}

int SimBoards::Impl::Rec(const std::string& call, int handle, const IoSource& dst, int mode, std::vector<int> from,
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
    // With no source slots given, the channel's listen slot is used. Audio fed by every port
    // transmitting on a source slot is consumed.
    if (from.empty()) from.push_back(c.voiceListen);
    for (int s : from) {
      for (Port& p : ports) {
        if (s < 0 || LineSlot(p) != s || p.fed.empty()) continue;
        op.source += p.fed;
        p.fed.clear();
      }
    }
    int64_t ms = -1;
    // A silence limit ends the recording after the fed audio plus the silence. 16000 bytes with
    // silenceMs 2000 gives 4000 ms, and without a limit the duration is -1.
    if (tpt.silenceMs > 0) ms = int64_t(op.source.size()) / 8 + tpt.silenceMs;
    StartOp(c, std::move(op), ms);
    return 0;
  });
}

std::pair<SimBoards::Impl::Kind, int> SimBoards::Impl::Find(Family f, std::string_view name) {
  auto findIn = [&](auto& vec) -> int {
    for (size_t i = 0; i < vec.size(); ++i) {
      if (vec[i].name == name) return int(i);
    }
    return -1;
  };
  int b = 0;
  switch (f) {
    case Family::kVoice:
      // The round trip accepts only exact board names. "dxxxB01" fails the comparison and is
      // looked up as a channel, and an out-of-range board gives -1.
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
    // Line devices are never found by name.
    case Family::kLine: return {Kind::kLineDev, -1};
  }
  return {Kind::kChan, -1};
}

SimBoards::Impl::ConfHost* SimBoards::Impl::HostOf(Handle& x) {
  if (x.kind == Kind::kStationBoard || x.kind == Kind::kConfBoard) return &confHosts[size_t(x.index)];
  return nullptr;
}

bool SimBoards::Impl::SideOf(Handle& x, Side side, int** xmit, int** listen) {
  // SideOf exposes pointers to the transmit and listen slot fields for the requested side. It
  // returns false when the side does not fit the handle's kind.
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

}  // namespace hv::board
