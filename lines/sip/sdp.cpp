/*
 * Reads a peer's SDP line by line, keeping only the first audio stream that uses RTP/AVP or
 * RTP/AVPF and has a parsable port, together with the session-level address and direction that
 * come before it. Session-level values are copied in as defaults, and lines inside the audio
 * section override them. It then picks a codec in the peer's order and writes this side's
 * description.
 */
#include "lines/sip/sdp.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "base/strfmt.h"

namespace hv {

namespace {

bool ParseInt(std::string_view s, int lo, int hi, int* out) {
  // At most nine digits keep v*10 within int: 999999999 is the largest value reached.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Splits at single spaces (runs of spaces count as one).
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) w.push_back(s.substr(i, j - i));
    i = j;
  }
  return w;
}

bool IsIpv4(std::string_view a) {
  // An IPv4 dotted quad is at most 15 characters, which with the terminator fits buf.
  if (a.empty() || a.size() > 15) return false;
  char buf[16];
  a.copy(buf, a.size());
  buf[a.size()] = 0;
  in_addr addr;
  return inet_pton(AF_INET, buf, &addr) == 1;
}

// "c=IN IP4 addr[/ttl]": the address, or empty.
std::string Connection(std::string_view value) {
  const auto w = Words(value);
  if (w.size() < 3 || w[0] != "IN" || w[1] != "IP4") return {};
  std::string_view a = w[2];
  // A TTL suffix after '/' is cut before the address is checked, and an address inet_pton refuses
  // yields an empty result.
  a = a.substr(0, a.find('/'));
  return IsIpv4(a) ? std::string(a) : std::string();
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<SdpAudio> ParseSdp(std::string_view text) {
  std::string sessionAddr;
  std::string sessionDir = "sendrecv";
  std::optional<SdpAudio> audio;
  bool inAudio = false;    // inside the first audio m= section
  bool doneAudio = false;  // a later m= section: the first audio stream is complete
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 2 || line[1] != '=') continue;
    const char type = line[0];
    const std::string_view value = line.substr(2);
    if (type == 'm') {
      // Any m= line after the audio one closes its section, so later connections and attributes
      // are ignored.
      if (audio) doneAudio = true;
      inAudio = false;
      if (doneAudio) continue;
      const auto w = Words(value);
      if (w.size() < 3 || w[0] != "audio") continue;
      if (w[2] != "RTP/AVP" && w[2] != "RTP/AVPF") continue;
      SdpAudio a;
      // A port with a count, such as '49170/2', is read as 49170; payload types outside 0 to 127
      // are skipped.
      std::string_view port = w[1].substr(0, w[1].find('/'));
      // A bad port skips this m= line, which leaves a later audio line free to be taken.
      if (!ParseInt(port, 0, 65535, &a.port)) continue;
      for (size_t i = 3; i < w.size(); ++i) {
        int pt = 0;
        if (ParseInt(w[i], 0, 127, &pt)) a.payloads.push_back(pt);
      }
      a.direction = sessionDir;
      audio = std::move(a);
      inAudio = true;
      continue;
    }
    if (type == 'c') {
      const std::string addr = Connection(value);
      if (inAudio) {
        if (!addr.empty()) audio->address = addr;
      } else if (!audio) {
        // While no audio stream has been seen, c= sets the fallback address, used when the audio
        // section has none.
        sessionAddr = addr;
      }
      continue;
    }
    if (type == 'a') {
      std::string_view attr = value;
      if (attr == "sendrecv" || attr == "sendonly" || attr == "recvonly" || attr == "inactive") {
        if (inAudio) {
          audio->direction = std::string(attr);
        } else if (!audio) {
          sessionDir = std::string(attr);
        }
        continue;
      }
      if (!inAudio || attr.substr(0, 7) != "rtpmap:") continue;
      attr.remove_prefix(7);
      const size_t sp = attr.find(' ');
      if (sp == std::string_view::npos) continue;
      int pt = 0;
      if (!ParseInt(attr.substr(0, sp), 0, 127, &pt)) continue;
      std::string_view enc = attr.substr(sp + 1);
      while (!enc.empty() && enc.front() == ' ') enc.remove_prefix(1);
      // The first 20 characters must be 'telephone-event/8000', compared without case, so a
      // trailing '/1' still matches; the first such rtpmap wins.
      if (EqualsNoCase(enc.substr(0, 20), "telephone-event/8000")) {
        if (audio->telEventPt < 0) audio->telEventPt = pt;
      }
    }
  }
  if (!audio) return std::nullopt;
  if (audio->address.empty()) audio->address = sessionAddr;
  // Without its own address or a session address the stream cannot be reached, so nothing is
  // returned; a port of 0 is still returned.
  if (audio->address.empty()) return std::nullopt;
  // The telephone-event type is only usable when the m= line lists it.
  if (audio->telEventPt >= 0 &&
      std::find(audio->payloads.begin(), audio->payloads.end(), audio->telEventPt) == audio->payloads.end()) {
    audio->telEventPt = -1;
  }
  return audio;
}

int ChooseCodec(const SdpAudio& peer, const std::vector<int>& accepted) {
  // The peer's order decides: a peer listing 0 then 8, with accepted listing 8 then 0, gives 0.
  for (int pt : peer.payloads) {
    if (std::find(accepted.begin(), accepted.end(), pt) != accepted.end()) return pt;
  }
  return -1;
}

std::string MakeSdp(const SdpOffer& o) {
  // The same address goes into the origin and connection lines, and the m= line lists the codecs
  // and then the telephone-event type: port 40000, codecs 8 and 0, and type 101 give 'm=audio
  // 40000 RTP/AVP 8 0 101'.
  std::string s = StrFormat(
      "v=0\r\no=hvtel %llu %llu IN IP4 %s\r\ns=hvtel\r\nc=IN IP4 %s\r\nt=0 0\r\nm=audio %d RTP/AVP",
      (unsigned long long)o.sessionId, (unsigned long long)o.version, o.address.c_str(), o.address.c_str(), o.port);
  for (int pt : o.payloads) s += StrFormat(" %d", pt);
  if (o.telEventPt >= 0) s += StrFormat(" %d", o.telEventPt);
  s += "\r\n";
  for (int pt : o.payloads) {
    // Only PCMU and PCMA get an rtpmap line; other listed types go without one.
    if (pt == 0) s += "a=rtpmap:0 PCMU/8000\r\n";
    if (pt == 8) s += "a=rtpmap:8 PCMA/8000\r\n";
  }
  if (o.telEventPt >= 0) {
    s += StrFormat("a=rtpmap:%d telephone-event/8000\r\na=fmtp:%d 0-16\r\n", o.telEventPt, o.telEventPt);
  }
  s += "a=ptime:20\r\na=" + o.direction + "\r\n";
  return s;
}

}  // namespace hv
