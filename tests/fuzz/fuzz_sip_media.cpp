// What the SIP lines read from the network without sofia-sip: session
// descriptions, RTP and telephone-event packets (into the jitter buffer),
// digest Authorization values and address lists. The first byte chooses
// the reader; none may crash, read out of bounds or loop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/ip_allow.h"
#include "lines/sip/jitter_buffer.h"
#include "lines/sip/rtp_packet.h"
#include "lines/sip/sdp.h"
#include "lines/sip/sip_security.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hv;
  if (size == 0) return 0;
  const uint8_t kind = data[0] % 4;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (kind) {
    case 0: {
      if (const auto a = ParseSdp(text)) {
        (void)ChooseCodec(*a, {8, 0});
        SdpOffer o;
        o.address = a->address;
        o.port = a->port;
        o.payloads = {8};
        (void)ParseSdp(MakeSdp(o));
      }
      break;
    }
    case 1: {
      // A run of packets, each preceded by its length byte.
      JitterBuffer jb(2);
      std::vector<uint8_t> out;
      size_t at = 0;
      while (at < rest.size()) {
        const size_t n = std::min<size_t>(rest[at], rest.size() - at - 1);
        const auto p = ParseRtp(rest.subspan(at + 1, n));
        at += 1 + n;
        if (!p) continue;
        if (const auto e = ParseTelEvent(p->payload)) (void)TelEventKey(e->event);
        jb.Put(p->seq, p->payload);
        jb.Take(out);
      }
      break;
    }
    case 2: {
      static const DigestAuth auth("hvtel", "bob:pw1");
      std::string user;
      (void)auth.Check(text, "INVITE", 1'700'000'000, &user);
      break;
    }
    default: {
      std::vector<std::string> bad;
      const Ipv4AllowList l = Ipv4AllowList::Parse(text, &bad);
      (void)l.Allows(std::string_view("127.0.0.1"));
      break;
    }
  }
  return 0;
}
