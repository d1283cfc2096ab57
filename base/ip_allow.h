// A list of IPv4 addresses and CIDR ranges that may connect to a server
// ("127.0.0.1,10.1.0.0/16"). An empty list allows every address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class Ipv4AllowList {
 public:
  // Every address.
  Ipv4AllowList() = default;
  // Comma-separated entries "a.b.c.d" or "a.b.c.d/n" (n 0..32). An entry that
  // is neither is listed in *bad (if given) and allows nothing; a list whose
  // every entry is bad allows no address at all.
  static Ipv4AllowList Parse(std::string_view text, std::vector<std::string>* bad = nullptr);

  bool AllowsAll() const { return all_; }
  // addr in host byte order.
  bool Allows(uint32_t addr) const;
  // A dotted address; false when it is none.
  bool Allows(std::string_view dotted) const;

 private:
  struct Net {
    uint32_t addr;
    uint32_t mask;
  };
  bool all_ = true;
  std::vector<Net> nets_;
};

// A dotted IPv4 address in host byte order; false when text is none.
bool ParseIpv4(std::string_view text, uint32_t* addr);

}  // namespace hv
