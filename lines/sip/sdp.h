// Session descriptions (RFC 4566) of the SIP lines: the audio stream of a
// peer's offer or answer, the codec chosen from it, and the description this
// side sends. Only what a G.711 voice call needs is read; anything else in
// the text is ignored, and a text that names no usable audio stream gives
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

struct SdpAudio {
  std::string address;        // connection address (the media's, else the session's)
  int port = 0;               // 0: the stream is refused
  std::vector<int> payloads;  // in the peer's order of preference
  int telEventPt = -1;        // payload type of telephone-event/8000, -1 none
  std::string direction = "sendrecv";
};

// The first audio stream of an SDP text, or nothing when there is none with
// an IPv4 address and a valid port.
std::optional<SdpAudio> ParseSdp(std::string_view text);

// The codec of a call: the first of the peer's payload types that this side
// takes (PCMA 8, PCMU 0, in the order `accepted` lists them when the peer
// gives none it prefers); -1 when none fits.
int ChooseCodec(const SdpAudio& peer, const std::vector<int>& accepted);

struct SdpOffer {
  std::string address;  // IPv4
  int port = 0;
  std::vector<int> payloads;  // audio codecs, in order
  int telEventPt = 101;       // -1: none
  uint64_t sessionId = 0;
  uint64_t version = 0;
  std::string direction = "sendrecv";
};
std::string MakeSdp(const SdpOffer& o);

}  // namespace hv
