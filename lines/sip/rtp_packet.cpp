/*
 * Reads and writes RTP and telephone-event packets byte by byte in network order, checking each
 * offset against the buffer before reading it. A parsed payload is a view into the caller's bytes,
 * so it lives only as long as they do.
 */
#include "lines/sip/rtp_packet.h"

namespace hv {

namespace {
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
constexpr char kEventKeys[] = "0123456789*#ABCD";
}  // namespace

std::optional<RtpPacket> ParseRtp(std::span<const uint8_t> b) {
  if (b.size() < kRtpHeaderSize) return std::nullopt;
  // The top two bits hold the version; anything but 2 is refused.
  if ((b[0] >> 6) != 2) return std::nullopt;
  const bool padding = (b[0] & 0x20) != 0;
  const bool extension = (b[0] & 0x10) != 0;
  const size_t csrc = b[0] & 0x0F;
  // Each CSRC entry is 4 bytes, so a CSRC count of 2 puts the payload (or the extension) at byte
  // 20.
  size_t at = kRtpHeaderSize + 4 * csrc;
  if (at > b.size()) return std::nullopt;
  if (extension) {
    if (at + 4 > b.size()) return std::nullopt;
    // The extension's 16-bit length at its third byte counts 32-bit words after its 4-byte head:
    // at offset 12 with length 2, the payload starts at 12 + 4 + 8 = 24.
    at += 4 + 4 * size_t(Be16(&b[at + 2]));
    if (at > b.size()) return std::nullopt;
  }
  size_t end = b.size();
  if (padding) {
    const size_t pad = b[end - 1];
    // The last byte gives the padding count, which includes itself, so a count of 0 or one that
    // reaches back past the payload start is refused.
    if (pad == 0 || pad > end - at) return std::nullopt;
    end -= pad;
  }
  RtpPacket p;
  p.marker = (b[1] & 0x80) != 0;
  p.payloadType = b[1] & 0x7F;
  p.seq = Be16(&b[2]);
  p.timestamp = Be32(&b[4]);
  p.ssrc = Be32(&b[8]);
  p.payload = b.subspan(at, end - at);
  return p;
}

size_t BuildRtp(std::span<uint8_t> out, int payloadType, bool marker, uint16_t seq, uint32_t timestamp, uint32_t ssrc,
                std::span<const uint8_t> payload) {
  const size_t size = kRtpHeaderSize + payload.size();
  if (out.size() < size) return 0;
  // 0x80 is version 2 with no padding, extension or CSRCs, so the header is always 12 bytes.
  out[0] = 0x80;
  out[1] = uint8_t((marker ? 0x80 : 0) | (payloadType & 0x7F));
  Put16(&out[2], seq);
  Put32(&out[4], timestamp);
  Put32(&out[8], ssrc);
  for (size_t i = 0; i < payload.size(); ++i) out[kRtpHeaderSize + i] = payload[i];
  return size;
}

std::optional<TelEvent> ParseTelEvent(std::span<const uint8_t> p) {
  if (p.size() < 4) return std::nullopt;
  TelEvent e;
  e.event = p[0];
  e.end = (p[1] & 0x80) != 0;
  e.volume = p[1] & 0x3F;
  e.duration = Be16(&p[2]);
  return e;
}

void BuildTelEvent(const TelEvent& e, uint8_t out[4]) {
  out[0] = e.event;
  out[1] = uint8_t((e.end ? 0x80 : 0) | (e.volume & 0x3F));
  Put16(&out[2], e.duration);
}

char TelEventKey(uint8_t event) { return event < 16 ? kEventKeys[event] : 0; }

// Lowercase a to d count as their uppercase keys; '#' gives 11.
int KeyTelEvent(char key) {
  if (key >= 'a' && key <= 'd') key = char(key - 'a' + 'A');
  for (int i = 0; i < 16; ++i) {
    if (kEventKeys[i] == key) return i;
  }
  return -1;
}

}  // namespace hv
