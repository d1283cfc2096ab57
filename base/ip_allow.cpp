/*
 * Parses comma-separated IPv4 addresses and CIDR ranges into pre-masked address and mask pairs,
 * and tests addresses against them. A parsed list starts out allowing everything; the first
 * non-empty entry, good or bad, turns that off.
 */
#include "base/ip_allow.h"

#include <arpa/inet.h>

#include <charconv>

namespace hv {

bool ParseIpv4(std::string_view text, uint32_t* addr) {
  const std::string s(text);
  in_addr a{};
  if (::inet_pton(AF_INET, s.c_str(), &a) != 1) return false;
  *addr = ntohl(a.s_addr);
  return true;
}

Ipv4AllowList Ipv4AllowList::Parse(std::string_view text, std::vector<std::string>* bad) {
  Ipv4AllowList list;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Empty entries such as those in ",," are skipped and leave an empty text allowing everything.
    if (entry.empty()) continue;
    list.all_ = false;
    const size_t slash = entry.find('/');
    uint32_t addr = 0;
    int bits = 32;
    bool ok = ParseIpv4(entry.substr(0, slash), &addr);
    if (ok && slash != std::string_view::npos) {
      const std::string_view n = entry.substr(slash + 1);
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), bits);
      ok = !n.empty() && ec == std::errc() && end == n.data() + n.size() && bits >= 0 && bits <= 32;
    }
    if (!ok) {
      if (bad) bad->emplace_back(entry);
      continue;
    }
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    list.nets_.push_back(Net{addr & mask, mask});
  }
  return list;
}

bool Ipv4AllowList::Allows(uint32_t addr) const {
  if (all_) return true;
  for (const Net& n : nets_)
    if ((addr & n.mask) == n.addr) return true;
  return false;
}

bool Ipv4AllowList::Allows(std::string_view dotted) const {
  uint32_t addr = 0;
  return ParseIpv4(dotted, &addr) && Allows(addr);
}

}  // namespace hv
