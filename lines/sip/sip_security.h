// Who may reach the SIP lines, beside the address list of SIP_ALLOW
// (base/ip_allow.h): digest authentication of callers named in
// SIP_AUTH_USERS, and a log of rejected requests that cannot flood the run
// log: the first few of each minute are written with their address, the
// rest are counted and the next line written says how many were held back.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_rate.h"

namespace hv {

// The digest (RFC 2617/7616, MD5) challenge and check of the callers.
class DigestAuth {
 public:
  DigestAuth(std::string realm, std::string_view users);  // users: "name:password,..."
  bool Enabled() const { return !users_.empty(); }
  // The WWW-Authenticate value of a new challenge.
  std::string Challenge(int64_t nowSeconds) const;
  // Whether an Authorization value answers a challenge of ours for `method`
  // with a known user's password; *user gets the name it claims.
  bool Check(std::string_view authorization, std::string_view method, int64_t nowSeconds,
             std::string* user = nullptr) const;
  const std::string& Realm() const { return realm_; }

 private:
  std::string NonceFor(int64_t seconds) const;
  std::string realm_;
  std::string secret_;
  std::map<std::string, std::string> users_;
};

std::string Md5Hex(std::string_view text);

class RejectLog {
 public:
  static constexpr int kDetailedPerWindow = 5;
  static constexpr int64_t kWindowMs = 60000;
  // Counts one rejected request and writes it to the run log while the
  // window allows.
  void Note(std::string_view what, std::string_view source);
  uint64_t Total() const { return total_.load(); }

 private:
  LogRateLimit limit_{kDetailedPerWindow, kWindowMs};
  std::atomic<uint64_t> total_{0};
};

}  // namespace hv
