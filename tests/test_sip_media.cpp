// The SIP lines' parsers and buffers without a network: SDP offers and
// answers, RTP and telephone-event packets, the jitter buffer and the digest
// check of callers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lines/sip/jitter_buffer.h"
#include "lines/sip/rtp_packet.h"
#include "lines/sip/sdp.h"
#include "lines/sip/sip_security.h"

namespace hv {
namespace {

TEST(Sdp, ReadsTheAudioStreamOfOffers) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::string address;
    int port;
    std::vector<int> payloads;
    int telEvent;
  };
  const std::string head = "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\n";
  const Case cases[] = {
      {"session address, A-law and events",
       head + "c=IN IP4 10.0.0.9\r\nt=0 0\r\nm=audio 4000 RTP/AVP 8 0 101\r\na=rtpmap:101 telephone-event/8000\r\n",
       true,
       "10.0.0.9",
       4000,
       {8, 0, 101},
       101},
      {"media address wins, LF only, event type in other case",
       head + "c=IN IP4 10.0.0.9\nm=audio 5002 RTP/AVP 0 96\nc=IN IP4 192.168.1.2\na=rtpmap:96 Telephone-Event/8000\n",
       true,
       "192.168.1.2",
       5002,
       {0, 96},
       96},
      {"event type not on the m= line is not used",
       head + "c=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 8\r\na=rtpmap:101 telephone-event/8000\r\n",
       true,
       "1.2.3.4",
       4000,
       {8},
       -1},
      {"video first, then audio",
       head + "c=IN IP4 1.2.3.4\r\nm=video 6000 RTP/AVP 31\r\nm=audio 4002 RTP/AVP 0\r\n",
       true,
       "1.2.3.4",
       4002,
       {0},
       -1},
      {"no address", head + "m=audio 4000 RTP/AVP 8\r\n", false, "", 0, {}, -1},
      {"IPv6 only", head + "c=IN IP6 ::1\r\nm=audio 4000 RTP/AVP 8\r\n", false, "", 0, {}, -1},
      {"port out of range", head + "c=IN IP4 1.2.3.4\r\nm=audio 70000 RTP/AVP 8\r\n", false, "", 0, {}, -1},
      {"no audio", head + "c=IN IP4 1.2.3.4\r\nm=video 4000 RTP/AVP 31\r\n", false, "", 0, {}, -1},
      {"garbage", "\x01\x02=\r\n==\n m=audio", false, "", 0, {}, -1},
  };
  for (const Case& c : cases) {
    const auto got = ParseSdp(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->address, c.address) << c.what;
    EXPECT_EQ(got->port, c.port) << c.what;
    EXPECT_EQ(got->payloads, c.payloads) << c.what;
    EXPECT_EQ(got->telEventPt, c.telEvent) << c.what;
  }
}

// ChooseCodec follows the peer's order, not ours. With the peer's {18, 0, 8} and our {8, 0}, 18 is
// skipped and 0 is chosen even though we list 8 first. With {18, 9}, neither is ours, so the
// result is -1.
TEST(Sdp, ChoosesThePeersFirstCodecWeTake) {
  SdpAudio peer;
  peer.payloads = {18, 0, 8};
  EXPECT_EQ(ChooseCodec(peer, {8, 0}), 0);
  peer.payloads = {18, 9};
  EXPECT_EQ(ChooseCodec(peer, {8, 0}), -1);
}

// Only 8 and 0 are set here, yet 101 comes back at the end of the payload list and as the event
// type, so MakeSdp adds the telephone-event payload itself.
TEST(Sdp, OurDescriptionReadsBack) {
  SdpOffer o;
  o.address = "127.0.0.1";
  o.port = 20002;
  o.payloads = {8, 0};
  const auto back = ParseSdp(MakeSdp(o));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->address, "127.0.0.1");
  EXPECT_EQ(back->port, 20002);
  EXPECT_EQ(back->payloads, (std::vector<int>{8, 0, 101}));
  EXPECT_EQ(back->telEventPt, 101);
}

// A 3-byte body gives 15 bytes: the 12-byte fixed header plus the payload. Sequence 65535 and
// timestamp 0xDEADBEEF reach the top of their fields. A 14-byte buffer is one byte short, so
// BuildRtp returns 0.
TEST(Rtp, BuildsAndParsesPacketsAndRefusesBrokenOnes) {
  const uint8_t body[3] = {1, 2, 3};
  uint8_t buf[64];
  const size_t n = BuildRtp(buf, 8, true, 65535, 0xDEADBEEF, 42, body);
  ASSERT_EQ(n, 15u);
  auto p = ParseRtp(std::span<const uint8_t>(buf, n));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payloadType, 8);
  EXPECT_TRUE(p->marker);
  EXPECT_EQ(p->seq, 65535);
  EXPECT_EQ(p->timestamp, 0xDEADBEEFu);
  EXPECT_EQ(p->ssrc, 42u);
  EXPECT_EQ(p->payload.size(), 3u);
  EXPECT_EQ(BuildRtp(std::span<uint8_t>(buf, 14), 8, false, 1, 1, 1, body), 0u) << "too small";

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Bad bad[] = {
      {"short", {0x80, 8, 0, 1}},
      {"version 1", {0x40, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"CSRC list past the end", {0x8F, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
      {"extension past the end", {0x90, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 9}},
      {"padding longer than the payload", {0xA0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9}},
      {"zero padding", {0xA0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
  };
  for (const Bad& b : bad) EXPECT_FALSE(ParseRtp(b.bytes)) << b.what;
  // A valid extension and padding leave the payload between them.
  const std::vector<uint8_t> ok = {0xB0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 7, 7, 2};
  // The 12 header bytes are followed by the extension's 4-byte head, whose length of 1 covers the
  // word 9,9,9,9. Of the last three bytes, the final 2 is the padding count, which removes 7 and 2
  // and leaves the single payload byte 7.
  p = ParseRtp(ok);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload.size(), 1u);
  EXPECT_EQ(p->payload[0], 7);
}

// Event 11 with its end flag and duration 800 survives the 4-byte round trip, and 3 bytes are
// refused. Events 0 to 15 map to "0123456789*#ABCD" in both directions, and the lower-case 'a' is
// read like 'A' as 12.
TEST(Rtp, TelephoneEventsAndKeys) {
  uint8_t b[4];
  BuildTelEvent(TelEvent{11, true, 10, 800}, b);
  const auto e = ParseTelEvent(b);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->event, 11);
  EXPECT_TRUE(e->end);
  EXPECT_EQ(e->duration, 800);
  EXPECT_FALSE(ParseTelEvent(std::span<const uint8_t>(b, 3)));
  const std::string keys = "0123456789*#ABCD";
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(TelEventKey(uint8_t(i)), keys[i]);
    EXPECT_EQ(KeyTelEvent(keys[i]), int(i));
  }
  EXPECT_EQ(TelEventKey(16), 0) << "flash and tones are no keys";
  EXPECT_EQ(KeyTelEvent('x'), -1);
  EXPECT_EQ(KeyTelEvent('a'), 12);
}

// Every byte holds v, so out[0] after Take tells which packet came out.
std::vector<uint8_t> Payload(uint8_t v) { return std::vector<uint8_t>(160, v); }

// The buffer releases nothing while holding only packet 100. Once 101 and 102 are in, the three
// Takes give them in sequence order despite 101 arriving after 102. Later, 103 never arrives, so
// its turn yields false and counts in Lost. Then 101 arrives again after it was played and counts
// in Late.
TEST(JitterBuffer, OrdersLateAndReorderedPacketsAndMarksLosses) {
  JitterBuffer jb(2);
  std::vector<uint8_t> out;
  EXPECT_FALSE(jb.Take(out)) << "nothing yet";
  jb.Put(100, Payload(0));
  EXPECT_FALSE(jb.Take(out)) << "still buffering";
  jb.Put(102, Payload(2));  // 101 comes late
  jb.Put(101, Payload(1));
  std::vector<int> got;
  // A Take that returns false is recorded as -1, so a gap shows in its place in the sequence.
  for (int i = 0; i < 3; ++i) got.push_back(jb.Take(out) ? out[0] : -1);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  jb.Put(104, Payload(4));  // 103 lost
  jb.Put(105, Payload(5));
  got.clear();
  for (int i = 0; i < 3; ++i) got.push_back(jb.Take(out) ? out[0] : -1);
  EXPECT_EQ(got, (std::vector<int>{-1, 4, 5}));
  EXPECT_EQ(jb.Lost(), 1u);
  jb.Put(101, Payload(1));
  EXPECT_EQ(jb.Late(), 1u) << "a packet already played is dropped";
}

// 65535 and 0 are consecutive across the 16-bit wrap, so both play in order. The jump to 30000
// makes the buffer start again, and packet 30000 comes out on the next Take.
TEST(JitterBuffer, ASequenceJumpStartsAgainAcrossTheWrap) {
  JitterBuffer jb(1);
  std::vector<uint8_t> out;
  jb.Put(65535, Payload(1));
  jb.Put(0, Payload(2));
  ASSERT_TRUE(jb.Take(out));
  ASSERT_TRUE(jb.Take(out));
  EXPECT_EQ(out[0], 2);
  jb.Put(30000, Payload(3));  // a new source
  ASSERT_TRUE(jb.Take(out));
  EXPECT_EQ(out[0], 3);
}

// The response a caller computes for a challenge (RFC 2617, qop=auth).
std::string Answer(const std::string& challenge, const std::string& user, const std::string& password,
                   const std::string& method, const std::string& uri) {
  // The offset 7 is the length of nonce=", so n is where the quoted nonce begins and the substr
  // runs up to its closing quote.
  const size_t n = challenge.find("nonce=\"") + 7;
  const std::string nonce = challenge.substr(n, challenge.find('"', n) - n);
  const std::string ha1 = Md5Hex(user + ":hvtel:" + password);
  const std::string ha2 = Md5Hex(method + ":" + uri);
  // Following RFC 2617, HA1 covers user, realm "hvtel" and password, and HA2 covers method and
  // URI. The response covers HA1, nonce, nc 00000001, cnonce "abc", qop and HA2, and those fixed
  // values are repeated in the header below.
  const std::string response = Md5Hex(ha1 + ":" + nonce + ":00000001:abc:auth:" + ha2);
  return "Digest username=\"" + user + "\", realm=\"hvtel\", nonce=\"" + nonce + "\", uri=\"" + uri +
         "\", response=\"" + response + "\", algorithm=MD5, qop=auth, nc=00000001, cnonce=\"abc\"";
}

TEST(SipSecurity, DigestCheckOfCallers) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // Users are separated by commas, and each password starts after the first colon, so carol's
  // password is "p:w".
  DigestAuth auth("hvtel", "bob:pw1,carol:p:w");
  ASSERT_TRUE(auth.Enabled());
  const int64_t now = 1'700'000'000;
  const std::string ch = auth.Challenge(now);
  const std::string uri = "sip:100@127.0.0.1";
  std::string user;
  EXPECT_TRUE(auth.Check(Answer(ch, "bob", "pw1", "INVITE", uri), "INVITE", now + 10, &user));
  EXPECT_EQ(user, "bob");
  EXPECT_TRUE(auth.Check(Answer(ch, "carol", "p:w", "INVITE", uri), "INVITE", now, &user)) << "':' in a password";
  EXPECT_FALSE(auth.Check(Answer(ch, "bob", "wrong", "INVITE", uri), "INVITE", now, &user));
  EXPECT_FALSE(auth.Check(Answer(ch, "eve", "pw1", "INVITE", uri), "INVITE", now, &user));
  // The method is part of HA2, so an answer made for INVITE does not match a MESSAGE check.
  EXPECT_FALSE(auth.Check(Answer(ch, "bob", "pw1", "INVITE", uri), "MESSAGE", now, &user)) << "other method";
  EXPECT_FALSE(auth.Check(Answer(ch, "bob", "pw1", "INVITE", uri), "INVITE", now + 3600, &user)) << "stale nonce";
  // A nonce this side never issued.
  std::string forged = Answer(ch, "bob", "pw1", "INVITE", uri);
  const size_t at = forged.find("nonce=\"") + 7;
  // Swapping the nonce's first character yields a nonce that Challenge never issued, although the
  // response stays well-formed.
  forged[at] = forged[at] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(auth.Check(forged, "INVITE", now, &user));
  EXPECT_FALSE(auth.Check("Digest garbage", "INVITE", now, &user));
  // With an empty user list, the check is off.
  EXPECT_FALSE(DigestAuth("hvtel", "").Enabled());
}

}  // namespace
}  // namespace hv
