/*
 * Wraps a spandsp fax state in one transfer: the constructor configures T.30 for sending or
 * receiving a file, Exchange is called once per audio block to feed received samples and fetch
 * samples to send, and the phase E handler marks the transfer done with its completion code.
 * Pages, AllPagesSent and RemoteId read the T.30 state at any time. When the state could not be
 * made, every method falls back to silence, zero or empty.
 */
#include "lines/fax_terminal.h"

#include <spandsp.h>

#include <algorithm>

#include "base/paths.h"

namespace hv {

FaxTerminal::FaxTerminal(Direction dir, std::string_view file, std::string_view localId, bool callingParty)
    : dir_(dir) {
  fax_ = fax_init(nullptr, callingParty);
  if (!fax_) return;
  t30_state_t* t30 = fax_get_t30_state(fax_);
  const std::string path = HostPath(file);
  const std::string id(localId.substr(0, 20));
  if (!id.empty()) t30_set_tx_ident(t30, id.c_str());
  if (dir == Direction::kSend)
    t30_set_tx_file(t30, path.c_str(), -1, -1);
  else
    t30_set_rx_file(t30, path.c_str(), -1);
  t30_set_ecm_capability(t30, true);
  t30_set_supported_compressions(
      t30, T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION | T30_SUPPORT_T6_COMPRESSION);
  // The handler gets this, so the object must stay at its address while fax_ lives, which is why
  // copying is deleted.
  t30_set_phase_e_handler(t30, &FaxTerminal::OnPhaseE, this);
  // Silence while the terminal has nothing to say, so that every block sent
  // is filled and the far end hears a steady stream.
  fax_set_transmit_on_idle(fax_, true);
}

FaxTerminal::~FaxTerminal() {
  if (!fax_) return;
  fax_release(fax_);
  fax_free(fax_);
}

void FaxTerminal::OnPhaseE(t30_state_s*, void* self, int code) {
  auto* t = static_cast<FaxTerminal*>(self);
  t->done_ = true;
  t->result_ = code;
}

void FaxTerminal::Exchange(std::span<const int16_t> in, std::span<int16_t> out) {
  if (!fax_) {
    std::fill(out.begin(), out.end(), 0);
    return;
  }
  // With no samples, fax_rx_fillin accounts for out.size() missing samples so the receiver's
  // timing keeps pace with the blocks sent.
  if (in.empty()) {
    fax_rx_fillin(fax_, int(out.size()));
  } else {
    // fax_rx takes a writable buffer but does not change it.
    fax_rx(fax_, const_cast<int16_t*>(in.data()), int(in.size()));
  }
  const int n = fax_tx(fax_, out.data(), int(out.size()));
  // fax_tx returns the samples it wrote; the rest of the block is zeroed, and a negative count
  // zeroes all of it.
  std::fill(out.begin() + std::max(n, 0), out.end(), 0);
}

std::string FaxTerminal::ResultText() const {
  if (!done_) return "not finished";
  return t30_completion_code_to_str(result_);
}

int FaxTerminal::Pages() const {
  if (!fax_) return 0;
  t30_stats_t stats;
  t30_get_transfer_statistics(fax_get_t30_state(fax_), &stats);
  return dir_ == Direction::kSend ? stats.pages_tx : stats.pages_rx;
}

bool FaxTerminal::AllPagesSent() const {
  if (!fax_ || dir_ != Direction::kSend) return false;
  t30_stats_t stats;
  t30_get_transfer_statistics(fax_get_t30_state(fax_), &stats);
  // Requiring pages_in_file > 0 keeps a file with no pages counted from passing as fully sent (0
  // >= 0).
  return stats.pages_in_file > 0 && stats.pages_tx >= stats.pages_in_file;
}

std::string FaxTerminal::RemoteId() const {
  if (!fax_) return {};
  const char* id = t30_get_rx_ident(fax_get_t30_state(fax_));
  return id ? id : "";
}

void FaxTerminal::Abort() {
  if (!fax_ || done_) return;
  t30_terminate(fax_get_t30_state(fax_));
  // When t30_terminate has run the phase E handler, its code stands; otherwise the transfer is
  // closed as a dropped call.
  if (!done_) {
    done_ = true;
    result_ = T30_ERR_CALLDROPPED;
  }
}

}  // namespace hv
