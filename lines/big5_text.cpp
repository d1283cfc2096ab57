/*
 * Detects Big5 text and converts it to GBK. The library code-page conversion does the mapping, and
 * a sorted build-time table of traditional-to-simplified code pairs then replaces each two-byte
 * GBK character that appears in it.
 */
#include "lines/big5_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/text.h"

namespace hv {
namespace {

struct CodePair {
  uint16_t traditional;
  uint16_t simplified;
};

// Generated at build time from the Unihan variants (tools/make-big5-simplified),
// sorted by the traditional code; the last entry is a sentinel no text holds.
constexpr CodePair kSimplified[] = {
#include "big5_simplified.inc"
    {0xFFFF, 0xFFFF},
};
constexpr size_t kSimplifiedCount = std::size(kSimplified) - 1;

uint16_t Simplified(uint16_t code) {
  const CodePair* end = kSimplified + kSimplifiedCount;
  // The search excludes the sentinel; a code not in the table comes back unchanged.
  const CodePair* it =
      std::lower_bound(kSimplified, end, code, [](const CodePair& p, uint16_t c) { return p.traditional < c; });
  return (it != end && it->traditional == code) ? it->simplified : code;
}

}  // namespace

bool IsBig5Text(std::string_view text) {
  bool afterLead = false;
  uint8_t lead = 0;
  bool big5Pair = false;
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (!afterLead) {
      if (c >= 0x81 && c <= 0xFE) {
        afterLead = true;
        lead = c;
      }
      continue;
    }
    afterLead = false;
    // Lead bytes up to 0xA0, or trail bytes 0x80 to 0xA0, occur only in GBK. For example, 81 40
    // returns false, while A4 40 is accepted and counts as a Big5 pair. Text without any pair,
    // including empty text, gives false.
    const bool gbkOnly = lead <= 0xA0 ? c >= 0x40 && c <= 0xFE : c >= 0x80 && c <= 0xA0;
    if (gbkOnly) return false;
    if (c >= 0x40 && c <= 0x7E) big5Pair = true;
  }
  return big5Pair;
}

std::string Big5ToGbk(std::string_view text) {
  std::string gbk = ConvertCodePage(text, "CP950", "CP936", "?");
  for (size_t i = 0; i < gbk.size(); ++i) {
    const auto hi = static_cast<uint8_t>(gbk[i]);
    if (hi < 0x81 || i + 1 == gbk.size()) continue;
    // A byte of 0x81 or above is taken as a lead together with the next byte. A lone lead byte at
    // the end is left as it is.
    const uint16_t code = Simplified(uint16_t(hi << 8 | static_cast<uint8_t>(gbk[i + 1])));
    gbk[i] = char(code >> 8);
    gbk[i + 1] = char(code & 0xFF);
    ++i;
  }
  return gbk;
}

bool HasSimplifiedTable() { return kSimplifiedCount > 0; }

}  // namespace hv
