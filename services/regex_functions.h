// The regular-expression built-ins of the script language on PCRE2 (8-bit
// code units, no UTF: text is GBK bytes; patterns are compiled with no
// options). Texts and patterns are the strings' stored bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "script/var.h"

namespace hv::regex {

class CompiledPattern;

// The last pattern an operation compiled, kept between its runs: a call with
// the same pattern text reuses it (the result is that of a fresh compile).
class PatternCache {
 public:
  PatternCache();
  ~PatternCache();
  PatternCache(const PatternCache&) = delete;
  PatternCache& operator=(const PatternCache&) = delete;

  // The compiled pattern, or null when the text does not compile.
  CompiledPattern* Get(std::string_view pattern);

 private:
  std::string text_;
  bool tried_ = false;
  std::unique_ptr<CompiledPattern> compiled_;
};

// Ereg(text, start, pattern, groups): the 1-based position of the first match
// at or after byte start, 0 when there is none (or for a start outside the
// text, a non-string text or pattern, a pattern that does not compile). On a
// match a groups value that is not read-only becomes a map and receives the
// text of every group that took part, keyed by group number.
int32_t Ereg(const TagVar& text, const TagVar& start, const TagVar& pattern, TagVar& groups, PatternCache& cache);

// EregRepl(text, pattern, replacement, count): replaces the first count
// matches (all when count < 0) by the replacement with its references
// expanded; 1, or 0 (text unchanged) for a non-string text or pattern, a
// pattern that does not compile or a result longer than maxBytes. After an
// empty match the next match must not be empty at the same place, so every
// pattern ends.
inline constexpr size_t kMaxReplacedBytes = size_t{256} << 20;
int32_t EregRepl(TagVar& text, const TagVar& pattern, const TagVar& replacement, const TagVar& count,
                 PatternCache& cache, size_t maxBytes = kMaxReplacedBytes);

// EregSplit(text, pattern, parts): the pieces between matches into parts[0..k-1];
// k (at least 1), or 0 for a non-string text or pattern, a read-only parts or
// a pattern that does not compile. A match may not be empty where a piece
// starts, and an empty match at the end of the text splits nothing off, so
// every pattern ends and no empty piece comes from a zero-width match there.
int32_t EregSplit(const TagVar& text, const TagVar& pattern, TagVar& parts, PatternCache& cache);

}  // namespace hv::regex
