// Who may reach the SIP lines: the address list of SIP_ALLOW (CIDR blocks),
// digest authentication of callers named in SIP_AUTH_USERS, and a log of
// rejected requests that cannot flood the run log: the first few of each
// minute are written with their address, the rest are counted and summed up
// once a minute.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class CidrList {
 public:
  // "a.b.c.d[/n]" entries separated by commas, semicolons or spaces. Bad
  // entries are returned in *bad (and left out).
  void Add(std::string_view list, std::vector<std::string>* bad = nullptr);
  void AddAddress(uint32_t hostOrderAddr, int prefix = 32);
  bool Allows(std::string_view ipv4) const;
  bool Allows(uint32_t hostOrderAddr) const;
  bool Empty() const { return blocks_.empty(); }

 private:
  struct Block {
    uint32_t net;
    uint32_t mask;
  };
  std::vector<Block> blocks_;
};

// The host-order IPv4 address of a dotted text, or nothing.
std::optional<uint32_t> ParseIpv4(std::string_view text);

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
  // Counts one rejected request; writes it to the run log while the window
  // allows, and the summary of the previous window when a new one begins.
  void Note(std::string_view what, std::string_view source, int64_t nowMs);
  uint64_t Total() const;

 private:
  mutable std::mutex mu_;
  int64_t windowStart_ = -1;
  int inWindow_ = 0;
  uint64_t total_ = 0;
};

}  // namespace hv
