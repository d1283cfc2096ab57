// RTP packets (RFC 3550) and the telephone-event payload (RFC 4733): parsing
// what arrives from the network and building what is sent. Parsing never
// trusts a length field: a packet that does not hold what its header claims
// is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace hv {

inline constexpr size_t kRtpHeaderSize = 12;
inline constexpr int kPayloadPcmu = 0;
inline constexpr int kPayloadPcma = 8;
inline constexpr int kFrameSamples = 160;  // 20 ms at 8000 samples/s
inline constexpr int kFrameMs = 20;

struct RtpPacket {
  uint8_t payloadType = 0;
  bool marker = false;
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::span<const uint8_t> payload;
};

// The packet, or nothing when it is no RTP version 2 packet or its CSRC list,
// header extension or padding run past its end.
std::optional<RtpPacket> ParseRtp(std::span<const uint8_t> bytes);
// Writes the 12-byte header and the payload into out; returns the packet's
// size, 0 when out is too small.
size_t BuildRtp(std::span<uint8_t> out, int payloadType, bool marker, uint16_t seq, uint32_t timestamp, uint32_t ssrc,
                std::span<const uint8_t> payload);

struct TelEvent {
  uint8_t event = 0;  // 0-9, 10 '*', 11 '#', 12-15 'A'-'D'
  bool end = false;
  uint8_t volume = 0;
  uint16_t duration = 0;  // timestamp units
};
std::optional<TelEvent> ParseTelEvent(std::span<const uint8_t> payload);
void BuildTelEvent(const TelEvent& e, uint8_t out[4]);
// The key of an event (0 when the event is no key) and the event of a key
// (-1 when the character is none).
char TelEventKey(uint8_t event);
int KeyTelEvent(char key);

}  // namespace hv
