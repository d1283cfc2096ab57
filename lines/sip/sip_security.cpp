/*
 * Implements MD5 digest authentication of incoming callers and a rate-limited log of rejected
 * requests. DigestAuth is built once from a realm and a "name:password" list, and draws a random
 * secret for each instance. Challenge issues a nonce stamped with the current second and keyed by
 * that secret. Check later parses an Authorization value with the local Param helper and rebuilds
 * the nonce from its own stamp, to confirm it came from this instance and is still fresh. It then
 * recomputes the expected response. RejectLog counts every rejection but writes only those its
 * rate limit lets through.
 */
#include "lines/sip/sip_security.h"

#include <sofia-sip/su_md5.h>

#include <random>

#include "base/runlog.h"
#include "base/strfmt.h"

namespace hv {

// Hashes exactly the bytes of text, which need no terminator, and returns the digest as hex, two
// characters per digest byte. The buffer has one extra byte for the terminator the hex routine
// writes, and that byte is left out of the result.
std::string Md5Hex(std::string_view text) {
  su_md5_t ctx;
  su_md5_init(&ctx);
  su_md5_update(&ctx, text.data(), text.size());
  char hex[SU_MD5_DIGEST_SIZE * 2 + 1];
  su_md5_hexdigest(&ctx, hex);
  return std::string(hex, SU_MD5_DIGEST_SIZE * 2);
}

namespace {

// Check refuses a nonce older than this many seconds, so a challenge must be answered within five
// minutes.
constexpr int64_t kNonceLifeSeconds = 300;

// The value of one parameter of a digest header (quotes removed), or empty.
std::string Param(std::string_view header, std::string_view name) {
  // Walks the header one parameter at a time. It skips spaces and commas and takes the key before
  // the next '='. A quoted value runs to the closing quote, keeping any commas inside it; a bare
  // value runs to the next comma, with trailing spaces trimmed. For example, in 'Digest
  // username="bob", nc=00000001' the name "nc" gives 00000001.
  size_t i = 0;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
    size_t eq = header.find('=', i);
    // With no further '=' there are no more parameters, so the name was not found.
    if (eq == std::string_view::npos) return {};
    std::string_view key = header.substr(i, eq - i);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    size_t v = eq + 1;
    while (v < header.size() && header[v] == ' ') ++v;
    std::string value;
    if (v < header.size() && header[v] == '"') {
      const size_t close = header.find('"', v + 1);
      // An unterminated quote ends the search with an empty result rather than a partial value.
      if (close == std::string_view::npos) return {};
      value = std::string(header.substr(v + 1, close - v - 1));
      i = close + 1;
    } else {
      size_t end = header.find(',', v);
      if (end == std::string_view::npos) end = header.size();
      value = std::string(header.substr(v, end - v));
      while (!value.empty() && value.back() == ' ') value.pop_back();
      i = end;
    }
    // The scheme word ("Digest") may stand before the first parameter.
    const size_t sp = key.rfind(' ');
    // Only the last space-separated word counts as the key, so "Digest username" matches
    // "username".
    if (sp != std::string_view::npos) key = key.substr(sp + 1);
    if (key.size() == name.size()) {
      bool same = true;
      // Compares without regard to case by setting bit 0x20 on both sides, which folds ASCII
      // letters together; "UserName" matches "username".
      for (size_t k = 0; k < key.size(); ++k) same = same && (key[k] | 0x20) == (name[k] | 0x20);
      if (same) return value;
    }
  }
  return {};
}

}  // namespace

// Four random values, each written as 8 hex digits, form the secret, so a nonce is only rebuilt by
// the instance that issued it. Users are split on commas and each entry at its first colon, so a
// password may contain colons but not commas. Entries with no colon or an empty name are skipped,
// and a repeated name keeps its last password.
DigestAuth::DigestAuth(std::string realm, std::string_view users) : realm_(std::move(realm)) {
  std::random_device rd;
  secret_ = StrFormat("%08x%08x%08x%08x", rd(), rd(), rd(), rd());
  size_t i = 0;
  while (i < users.size()) {
    size_t j = users.find(',', i);
    if (j == std::string_view::npos) j = users.size();
    const std::string_view entry = users.substr(i, j - i);
    i = j + 1;
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    users_[std::string(entry.substr(0, colon))] = std::string(entry.substr(colon + 1));
  }
}

// The nonce is the second in hex, a dot, then the first 16 hex digits of MD5(secret:stamp); second
// 0x1f4 gives "1f4." followed by 16 digits. Check rebuilds it from the stamp, so issued nonces are
// never stored.
std::string DigestAuth::NonceFor(int64_t seconds) const {
  const std::string stamp = StrFormat("%llx", (unsigned long long)seconds);
  return stamp + "." + Md5Hex(secret_ + ":" + stamp).substr(0, 16);
}

// Offers only MD5 with qop auth; the nonce carries the current second.
std::string DigestAuth::Challenge(int64_t nowSeconds) const {
  return StrFormat("Digest realm=\"%s\", nonce=\"%s\", algorithm=MD5, qop=\"auth\"", realm_.c_str(),
                   NonceFor(nowSeconds).c_str());
}

// Rejects in order: an unknown user, another realm, a malformed or foreign nonce, a stale nonce,
// or an unsupported qop. Only then is the response compared with MD5(HA1:nonce:HA2), or with qop
// auth MD5(HA1:nonce:nc:cnonce:auth:HA2).
bool DigestAuth::Check(std::string_view authorization, std::string_view method, int64_t nowSeconds,
                       std::string* userOut) const {
  const std::string user = Param(authorization, "username");
  // The claimed name is reported even when the check then fails, so the caller can log who was
  // refused.
  if (userOut) *userOut = user;
  const auto it = users_.find(user);
  if (it == users_.end()) return false;
  if (Param(authorization, "realm") != realm_) return false;
  const std::string nonce = Param(authorization, "nonce");
  const size_t dot = nonce.find('.');
  // Allows at most 16 hex digits before the dot, so the stamp fits in 64 bits without overflow.
  if (dot == std::string::npos || dot > 16) return false;
  unsigned long long stamp = 0;
  for (size_t k = 0; k < dot; ++k) {
    const char c = nonce[k];
    // Accepts only lowercase hex digits, matching what %llx writes in NonceFor.
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    stamp = stamp * 16 + unsigned(d);
  }
  // Recomputing the nonce from its own stamp proves it was made with this instance's secret.
  if (nonce != NonceFor(int64_t(stamp))) return false;
  // A nonce issued at second 1000 is accepted while now is between 995 and 1300.
  if (nowSeconds - int64_t(stamp) > kNonceLifeSeconds || int64_t(stamp) > nowSeconds + 5) return false;
  const std::string uri = Param(authorization, "uri");
  const std::string ha1 = Md5Hex(user + ":" + realm_ + ":" + it->second);
  const std::string ha2 = Md5Hex(std::string(method) + ":" + uri);
  const std::string qop = Param(authorization, "qop");
  std::string want;
  if (qop.empty()) {
    want = Md5Hex(ha1 + ":" + nonce + ":" + ha2);
  } else if (qop == "auth") {
    want = Md5Hex(ha1 + ":" + nonce + ":" + Param(authorization, "nc") + ":" + Param(authorization, "cnonce") +
                  ":auth:" + ha2);
  } else {
    return false;
  }
  return Param(authorization, "response") == want;
}

// Every call counts toward Total, even when nothing is written. When the limiter lets a line
// through, the number of rejections it held back is written first, then this rejection with its
// source.
void RejectLog::Note(std::string_view what, std::string_view source) {
  total_.fetch_add(1);
  int held = 0;
  if (!limit_.Allow(&held)) return;
  if (held > 0) WriteRunLogAlwaysF("SIP: %d more requests rejected (not written)", held);
  const std::string w(what), s(source);
  WriteRunLogAlwaysF("SIP: rejected %s from %s", w.c_str(), s.c_str());
}

}  // namespace hv
