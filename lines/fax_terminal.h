// FaxTerminal: one fax transfer (T.30 with its V.27ter, V.29 and V.17
// modems, spandsp's fax terminal) over an 8 kHz audio stream that the line
// carries itself, as a SIP line does over G.711. The line feeds what the far
// end sent and sends what the terminal gives back, block by block, in any
// block size; the transfer ends by itself (done, refused, or its T.30 timers
// ran out) and says how.
//
// A page to send is a TIFF file of Group 3 or 4 fax pages (what Txt2FaxFile
// writes); a received fax is written as a TIFF file that libtiff, and so any
// viewer, reads.
//
// Threads: one thread drives a terminal; different terminals are independent.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct fax_state_s;
struct t30_state_s;

namespace hv {

class FaxTerminal {
 public:
  enum class Direction { kSend, kReceive };
  static constexpr int kSampleRate = 8000;

  // callingParty: this side placed the call (it sends the calling tone and
  // waits for the answering fax to speak first).
  FaxTerminal(Direction dir, std::string_view file, std::string_view localId, bool callingParty);
  ~FaxTerminal();
  FaxTerminal(const FaxTerminal&) = delete;
  FaxTerminal& operator=(const FaxTerminal&) = delete;

  // False when the terminal could not be made.
  bool Ready() const { return fax_ != nullptr; }
  // Takes what the far end sent and fills `out` (its whole size) with what
  // to send; `in` may be empty when nothing arrived for out.size() samples.
  void Exchange(std::span<const int16_t> in, std::span<int16_t> out);
  // The transfer is over (see Result).
  bool Done() const { return done_; }
  // The T.30 completion code: 0 when every page went through.
  int Result() const { return result_; }
  std::string ResultText() const;
  // Pages sent (kSend) or received (kReceive) so far, each confirmed by the
  // receiver.
  int Pages() const;
  // Sending: every page of the file has been confirmed (the transfer may
  // still be closing).
  bool AllPagesSent() const;
  // The far end's identity once it was told (phase B), else "".
  std::string RemoteId() const;
  // Ends the transfer early (the call ended, or the line was stopped).
  void Abort();

 private:
  static void OnPhaseE(t30_state_s* t30, void* self, int code);

  Direction dir_;
  fax_state_s* fax_ = nullptr;
  bool done_ = false;
  int result_ = -1;
};

}  // namespace hv
