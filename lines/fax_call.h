// Fax on a line whose voice goes through a sound device of its own (a SIP
// line's media pipes): a FaxTerminal hears an input of the device and speaks
// into an output of it, block by block at the device's pace, until the
// transfer ends, the line's abort flag is set or the call ends. The results
// are those of the board trunks' SendFax and RecvFax, so that scripts see
// one behaviour on every line that faxes.
#pragma once

#include <string>
#include <string_view>

namespace hv {

class SoundDevice;
class TagHvCall;

struct FaxCallOptions {
  std::string localId;        // SetFaxLocalId (at most 20 characters are sent)
  bool callingParty = false;  // the line placed the call
};

// Sends a TIFF file, or a raw fax file (which is wrapped as TIFF on the way):
// 1 sent; -3 the file cannot be sent or the transfer failed; 0 interrupted
// (the abort flag) or the call ended.
int SendFaxOnSound(TagHvCall& call, SoundDevice& device, std::string_view file, const FaxCallOptions& options);
// Receives into a TIFF file: the number of pages received (> 0); -1 the call
// is not connected; -3 nothing received (the transfer failed, was
// interrupted or the call ended).
int RecvFaxOnSound(TagHvCall& call, SoundDevice& device, std::string_view file, const FaxCallOptions& options);

}  // namespace hv
