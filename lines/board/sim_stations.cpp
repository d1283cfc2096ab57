// The simulated boards: stations, conferences and fax channels.
#include "lines/board/sim_state.h"

namespace hv::board {

// ---------------------------------------------------------------- stations and conferences

int SimBoards::ResourceCount(int boardHandle) {
  // Every call holds the one lock for its whole body; Do, called inside it, first runs the timers
  // that are due, so the state read here already reflects the events that should have happened by
  // now.
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  Impl::Handle* x = m.H(boardHandle);
  // The trace and fault name depends on the handle: a conference board gives "dcb_dsprescount", a
  // station board "ms_dsprescount". An unknown handle falls back to "ms_", so the failed call is
  // still traced under a name.
  const std::string call = std::string(x ? m.ConfPrefix(*x) : "ms_") + "dsprescount";
  return m.Do(call, boardHandle, {Impl::Kind::kStationBoard, Impl::Kind::kConfBoard}, [&](Impl::Handle& h) {
    const Impl::ConfHost& c = *m.HostOf(h);
    // Free resources are the total minus those held by parties; a host with 8 resources and 3
    // parties in conferences returns 5.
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
  // The off-hook state of the station gives kHookBitOff; on-hook gives kHookBitOn.
  return m.Do("ATMS_TSSGBIT", handle, {Impl::Kind::kStation},
              [&](Impl::Handle& x) { return m.stations[size_t(x.index)].offHook ? kHookBitOff : kHookBitOn; });
}

int SimBoards::RingStation(int handle, int rings) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ms_genring", handle, {Impl::Kind::kStation}, [&](Impl::Handle& x) {
    Impl::Station& s = m.stations[size_t(x.index)];
    // Ringing is refused while the handset is up or a ring sequence is already running, so only
    // one sequence runs per station.
    if (s.offHook || s.ringing) {
      m.SetErr(handle, kErrBadState, s.offHook ? "Station is off-hook" : "Station is ringing");
      return -1;
    }
    s.ringing = true;
    // Each ring sequence gets a new generation, and the scheduled tick carries it so that
    // StationRingTick can match it against ringGen.
    const uint64_t gen = ++s.ringGen;
    if (s.port >= 0) m.ports[size_t(s.port)].state = PortState::kRinging;
    const size_t si = size_t(x.index);
    // The first tick comes one ringMs from now, with one ring already counted: rings = 3 schedules
    // a tick with 2 left.
    m.At(TickMs() + m.topo.ringMs, [&m, si, gen, rings] { m.StationRingTick(si, gen, rings - 1); });
    return 0;
  });
}

int SimBoards::StopStation(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ms_stopfn", handle, {Impl::Kind::kStation}, [&](Impl::Handle& x) {
    Impl::Station& s = m.stations[size_t(x.index)];
    // A station that is not ringing returns 0 with no event. A ringing one stops, its far end goes
    // back to idle unless the station was answered, and the ring-end event is queued.
    if (s.ringing) {
      s.ringing = false;
      if (s.port >= 0 && !s.offHook) m.ports[size_t(s.port)].state = PortState::kIdle;
      m.QueueEv(handle, kEvStationRing, kMsRingEnd);
    }
    return 0;
  });
}

int SimBoards::SetStationVolume(int handle, bool reset, int adjust) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("ms_setvol", handle, {Impl::Kind::kStation}, [&](Impl::Handle& x) {
    Impl::Station& s = m.stations[size_t(x.index)];
    // Adjustments accumulate without any bound; volume 2 adjusted by -5 becomes -3, and a reset
    // sets it back to 0.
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
    // An empty party list fails, as does one larger than the free resources: with 8 resources, 6
    // used and 3 parties, 9 > 8 fails before anything changes.
    if (parties.empty() || host.used + int(parties.size()) > host.resources) {
      m.SetErr(boardHandle, kErrNoResource, "No conference resources available");
      return -1;
    }
    const bool stationBoard = h.kind == Impl::Kind::kStationBoard;
    // Every party is checked before any slot is handed out, so an invalid party leaves counters
    // and station listens untouched. Station parties are valid only on a station board, with
    // channel 1 up to the board's station count.
    for (const ConfParty& p : parties) {
      if (p.selector == kSelStation &&
          (!stationBoard || p.channel < 1 || p.channel > int(m.stationBoards[size_t(h.index)].size()))) {
        m.SetErr(boardHandle, kErrNoDevice, "Invalid party");
        return -1;
      }
    }
    Impl::Conf conf;
    // The party is taken by value, so the copy stored in the conference gets the slot. Slots come
    // from one counter starting at kConfSlotBase and are never reused, and a station party starts
    // listening to its own slot.
    for (ConfParty p : parties) {
      p.listenSlot = m.nextConfSlot++;
      if (p.selector == kSelStation) {
        m.StationOn(h.index, p.channel).listen = p.listenSlot;
      }
      conf.parties.push_back(p);
    }
    // The assigned listen slots are written back into the caller's span in the same order.
    for (size_t i = 0; i < parties.size(); ++i) parties[i].listenSlot = conf.parties[i].listenSlot;
    host.used += int(parties.size());
    // Conference ids come from one counter shared by all hosts, so an id is unique across boards.
    const int id = m.nextConfId++;
    host.confs[id] = std::move(conf);
    if (confId) *confId = id;
    return 0;
  });
}

int SimBoards::AddToConf(int boardHandle, int confId, ConfParty* party) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.ConfCall("addtoconf", boardHandle, confId, [&](Impl::Handle& h, Impl::ConfHost& host, Impl::Conf& conf) {
    // A null party fails without setting an error text.
    if (!party) return -1;
    // A party is identified by selector and channel; the same pair twice is refused.
    for (const ConfParty& p : conf.parties) {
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
    // Each party takes one resource of the host.
    if (host.used >= host.resources) {
      m.SetErr(boardHandle, kErrNoResource, "No conference resources available");
      return -1;
    }
    // The caller's party receives its new slot before it is copied into the conference.
    party->listenSlot = m.nextConfSlot++;
    if (party->selector == kSelStation) m.StationOn(h.index, party->channel).listen = party->listenSlot;
    conf.parties.push_back(*party);
    ++host.used;
    return 0;
  });
}

int SimBoards::RemoveFromConf(int boardHandle, int confId, const ConfParty& party) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.ConfCall("remfromconf", boardHandle, confId, [&](Impl::Handle& h, Impl::ConfHost& host, Impl::Conf& conf) {
    auto& ps = conf.parties;
    // Matching ignores listenSlot; only selector and channel count.
    auto p = std::find_if(ps.begin(), ps.end(), [&](const ConfParty& q) {
      return q.selector == party.selector && q.channel == party.channel;
    });
    if (p == ps.end()) {
      m.SetErr(boardHandle, kErrNoDevice, "Party not in conference");
      return -1;
    }
    // A removed station stops listening to any conference slot.
    if (p->selector == kSelStation) m.StationOn(h.index, p->channel).listen = -1;
    ps.erase(p);
    --host.used;
    return 0;
  });
}

int SimBoards::DeleteConf(int boardHandle, int confId) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.ConfCall("delconf", boardHandle, confId, [&](Impl::Handle& h, Impl::ConfHost& host, Impl::Conf& conf) {
    // Every station party's listen is cleared and all the parties' resources are returned before
    // the entry is erased; conf is not touched after the erase.
    for (const ConfParty& p : conf.parties) {
      if (p.selector == kSelStation) m.StationOn(h.index, p.channel).listen = -1;
    }
    host.used -= int(conf.parties.size());
    host.confs.erase(confId);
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
    // A pending asynchronous receive is cancelled even when the channel is idle. Only an active
    // fax bumps the generation, so that its scheduled timers return without effect, and queues a
    // "Stopped" error event.
    c.faxRxWaiting = false;
    c.faxRxFd = -1;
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
  // The parameter and its value are ignored; only the kind check, fault injection and trace take
  // place.
  return impl_->Do("fx_setparm", handle, {Impl::Kind::kFaxChan}, [](Impl::Handle&) { return 0; });
}

int SimBoards::FaxGetParm(int handle, int parm, std::string* out) {
  std::lock_guard lock(impl_->mu);
  (void)parm;
  return impl_->Do("fx_getparm", handle, {Impl::Kind::kFaxChan}, [&](Impl::Handle&) {
    // The far end's id is the same fixed text that phase B reports for a send.
    if (out) *out = "SIM FAR END";
    return 0;
  });
}

int SimBoards::FaxInit(int handle, FaxDir dir) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("fx_initstat", handle, {Impl::Kind::kFaxChan}, [&](Impl::Handle& x) {
    // A new direction also resets the page count that FaxPages reports.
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
    // pread reads from the descriptor's current position to the end without moving that position.
    std::string data = ReadAll(fd, 0);
    // Data that is not TIFF counts one page per 4000 bytes plus one: 9000 bytes give 3 pages.
    const int pages = tiff ? TiffPages(data) : std::max(1, int(data.size() / 4000) + 1);
    // The receiver: a far end in a call that hears the fax channel.
    Impl::Port* rx = nullptr;
    // The loop does not stop at a match, so the last connected far end hearing the fax slot is the
    // receiver.
    for (Impl::Port& p : m.ports) {
      if (c.faxSlot >= 0 && m.Hears(p) == c.faxSlot && p.state == PortState::kConnected) rx = &p;
    }
    c.faxState = 2;
    const uint64_t gen = ++c.faxGen;
    const size_t ci = size_t(x.index);
    const int64_t t0 = TickMs();
    // With no receiver the call still returns 0. The failure comes later as an error event with
    // code 262, unless the fax was stopped or restarted meanwhile.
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
    // Time per page is the transfer time at kFaxBytesPerSec spread over the pages, raised to at
    // least 1000 ms. Page pg ends at setup time plus pg times that.
    const int64_t perPage = std::max<int64_t>(1000, int64_t(data.size()) * 1000 / kFaxBytesPerSec / pages);
    for (int pg = 1; pg <= pages; ++pg) {
      const bool last = pg == pages;
      // Each timer holds its own copy of the data. The last page ends the send: the far end
      // records the fax, it is captured on the bus and passed on to a bridged partner, and the
      // sent event carries the page count.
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
        m.FaxArrived(m.ports[pi], data);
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
  // The lock is taken only around setup and the end, and not held during the sleep, so other calls
  // and timers can run while the receive waits.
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
      // The first far end on the line this channel listens to that has a fax queued gives it up.
      // Moving it out means it is delivered once.
      for (Impl::Port& p : m.ports) {
        if (c.faxListen >= 0 && m.LineSlot(p) == c.faxListen && !p.faxToSend.empty()) {
          data = std::move(p.faxToSend);
          p.faxToSend.clear();
          break;
        }
      }
      c.faxState = 3;
      // With no sender the receive waits kFaxWaitMs and then fails; otherwise it waits the setup
      // time plus the transfer time of the data.
      if (data.empty()) {
        waitMs = kFaxWaitMs;
      } else {
        pages = TiffPages(data);
        waitMs = kFaxSetupMs + int64_t(data.size()) * 1000 / kFaxBytesPerSec;
      }
      return 0;
    });
    // A refused receive returns at once, without sleeping.
    if (r != 0) return -1;
  }
  SleepMs(waitMs);  // the receive is synchronous: the line's thread waits
  std::lock_guard lock(m.mu);
  // The handle is looked up again after relocking, because the state may have changed during the
  // sleep.
  const int ci = m.H(handle) ? m.H(handle)->index : -1;
  if (ci >= 0) {
    m.chans[size_t(ci)].faxState = kFaxStateIdle;
    // A failed receive (pages -1) leaves 0 as the page count.
    m.chans[size_t(ci)].faxPages = std::max(0, pages);
  }
  if (pages < 0) {
    m.SetErr(handle, kErrFaxNoSender, "No fax from the remote end");
    m.Tr("fx_rcvfax:end", m.NameOf(handle), -1);
    return -1;
  }
  // The write's result is ignored; the caller gets the page count.
  [[maybe_unused]] ssize_t w = ::write(fd, data.data(), data.size());
  m.Tr("fx_rcvfax:end", m.NameOf(handle), pages);
  return pages;
}

int SimBoards::FaxReceiveAsync(int handle, int fd) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("fx_rcvfax", handle, {Impl::Kind::kFaxChan}, [&](Impl::Handle& x) {
    Impl::Chan& c = m.chans[size_t(x.index)];
    if (c.faxState != kFaxStateIdle || fd < 0) {
      m.SetErr(handle, kErrBadState, fd < 0 ? "Invalid file descriptor" : "Fax channel busy");
      return -1;
    }
    // The channel waits with the descriptor held. The timeout below acts only if the generation
    // still matches and no fax has arrived to clear faxRxWaiting.
    c.faxState = 3;
    c.faxDir = FaxDir::kReceive;
    c.faxPages = 0;
    c.faxRxFd = fd;
    c.faxRxWaiting = true;
    const uint64_t gen = ++c.faxGen;
    const size_t ci = size_t(x.index);
    // Nobody sends within the wait: the receive fails.
    m.At(TickMs() + kFaxWaitMs, [&m, ci, gen, handle] {
      Impl::Chan& ch = m.chans[ci];
      if (ch.faxGen != gen || !ch.faxRxWaiting) return;
      ch.faxRxWaiting = false;
      ch.faxState = kFaxStateIdle;
      Event ev;
      ev.type = kEvFaxError;
      ev.data = kErrFaxNoSender;
      ev.text = "No fax from the remote end";
      m.SetErr(handle, kErrFaxNoSender, ev.text);
      m.Queue(handle, ev);
    });
    // A fax already queued on the listened line is offered at once; otherwise a later OfferFax
    // from a far end starts the receive.
    for (Impl::Port& p : m.ports) {
      if (c.faxListen >= 0 && m.LineSlot(p) == c.faxListen && !p.faxToSend.empty()) {
        m.OfferFax(p);
        break;
      }
    }
    return 0;
  });
}

int SimBoards::FaxSetLocalId(int handle, std::string_view id) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  return m.Do("fx_setparm", handle, {Impl::Kind::kFaxChan}, [&](Impl::Handle& x) {
    // The id is traced under "fx_setparm", so a fault injected for that name fails both this and
    // FaxSetParm.
    m.chans[size_t(x.index)].faxLocalId = std::string(id);
    return 0;
  });
}

int SimBoards::FaxPages(int handle) {
  std::lock_guard lock(impl_->mu);
  Impl& m = *impl_;
  // The count grows with each phase D of a send and is set at the end of a synchronous receive.
  return m.Do("ATFX_PGXFER", handle, {Impl::Kind::kFaxChan},
              [&](Impl::Handle& x) { return m.chans[size_t(x.index)].faxPages; });
}

int SimBoards::FaxPhaseStatus(int handle) {
  std::lock_guard lock(impl_->mu);
  // Any fax channel reports 0 here, whatever its state.
  return impl_->Do("ATFX_BSTAT", handle, {Impl::Kind::kFaxChan}, [](Impl::Handle&) { return 0; });
}

}  // namespace hv::board
