#include "services/regex_functions.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <vector>

namespace hv::regex {

// A compiled pattern with the match data its matches use.
class CompiledPattern {
 public:
  explicit CompiledPattern(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset, nullptr);
    if (!code_) return;
    match_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    uint32_t n = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &n);
    captureCount_ = n;
  }
  ~CompiledPattern() {
    pcre2_match_data_free(match_);
    pcre2_code_free(code_);
  }
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  bool Ok() const { return code_ && match_; }
  uint32_t CaptureCount() const { return captureCount_; }

  // Searches subject from offset: the number of the highest group set plus
  // one, or a negative PCRE2 code (no match, a limit reached).
  int Match(std::string_view subject, size_t offset, uint32_t options) {
    return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, options, match_,
                       nullptr);
  }
  // Group n of the last match, or false when it did not take part.
  bool Group(int rc, uint32_t n, size_t& begin, size_t& end) const {
    if (rc <= 0 || n >= uint32_t(rc)) return false;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match_);
    if (ov[2 * n] == PCRE2_UNSET) return false;
    begin = ov[2 * n];
    end = std::max(ov[2 * n], ov[2 * n + 1]);
    return true;
  }
  // A named group's number, or -1.
  int NameNumber(const std::string& name) const {
    const int n = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    return n > 0 ? n : -1;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* match_ = nullptr;
  uint32_t captureCount_ = 0;
};

PatternCache::PatternCache() = default;
PatternCache::~PatternCache() = default;

CompiledPattern* PatternCache::Get(std::string_view pattern) {
  if (!tried_ || pattern != text_) {
    text_.assign(pattern);
    tried_ = true;
    compiled_ = std::make_unique<CompiledPattern>(pattern);
    if (!compiled_->Ok()) compiled_.reset();
  }
  return compiled_.get();
}

namespace {

struct Found {
  int rc = 0;
  size_t begin = 0;
  size_t end = 0;
};

// The next match from offset; false when there is none.
bool Next(CompiledPattern& re, std::string_view subject, size_t offset, uint32_t options, Found& f) {
  if (offset > subject.size()) return false;
  f.rc = re.Match(subject, offset, options);
  if (f.rc <= 0) return false;
  return re.Group(f.rc, 0, f.begin, f.end);
}

std::string_view GroupText(CompiledPattern& re, const Found& f, std::string_view subject, uint32_t n) {
  size_t b = 0, e = 0;
  if (!re.Group(f.rc, n, b, e)) return {};
  return subject.substr(b, e - b);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The replacement text for one match: "$$" a dollar, "$&" the match, "$`"
// the text before it, "$'" the text after it, "$+" the highest group that
// took part, "$_" the whole input, "$n" (up to three digits, the longest
// prefix naming an existing group) and "${name}" / "${n}" a group. A group
// that did not take part gives nothing; a reference to a group the pattern
// lacks, and everything else, is copied as it stands.
void Expand(std::string& out, std::string_view repl, CompiledPattern& re, const Found& f, std::string_view subject) {
  const uint32_t groups = re.CaptureCount();
  size_t i = 0;
  while (i < repl.size()) {
    if (repl[i] != '$' || i + 1 >= repl.size()) {
      out += repl[i++];
      continue;
    }
    const char c = repl[i + 1];
    switch (c) {
      case '$':
        out += '$';
        i += 2;
        continue;
      case '&':
        out += GroupText(re, f, subject, 0);
        i += 2;
        continue;
      case '`':
        out += subject.substr(0, f.begin);
        i += 2;
        continue;
      case '\'':
        out += subject.substr(std::min(f.end, subject.size()));
        i += 2;
        continue;
      case '+':
        out += GroupText(re, f, subject, uint32_t(f.rc - 1));
        i += 2;
        continue;
      case '_':
        out += subject;
        i += 2;
        continue;
      default: break;
    }
    if (IsDigit(c)) {
      uint32_t best = 0;
      size_t bestLen = 0, value = 0;
      for (size_t k = 0; k < 3 && i + 1 + k < repl.size() && IsDigit(repl[i + 1 + k]); ++k) {
        value = value * 10 + size_t(repl[i + 1 + k] - '0');
        if (value <= groups) best = uint32_t(value), bestLen = k + 1;
      }
      if (bestLen > 0) {
        out += GroupText(re, f, subject, best);
        i += 1 + bestLen;
        continue;
      }
    } else if (c == '{') {
      const size_t close = repl.find('}', i + 2);
      const std::string_view inside =
          close == std::string_view::npos ? std::string_view() : repl.substr(i + 2, close - i - 2);
      if (!inside.empty() && inside.find('\n') == std::string_view::npos) {
        int n = -1;
        if (std::all_of(inside.begin(), inside.end(), IsDigit)) {
          if (inside.size() <= 9) {
            size_t v = 0;
            for (char d : inside) v = v * 10 + size_t(d - '0');
            if (v <= groups) n = int(v);
          }
        } else {
          n = re.NameNumber(std::string(inside));
        }
        if (n >= 0) {
          out += GroupText(re, f, subject, uint32_t(n));
          i = close + 1;
          continue;
        }
      }
    }
    out += repl[i++];  // a dollar that is no reference
  }
}

void StoreAt(TagVar& map, int32_t k, std::string_view bytes) {
  TagVar key;
  key.SetInt(k);
  map.Element(key).SetBytes(bytes);
}

}  // namespace

int32_t Ereg(const TagVar& text, const TagVar& start, const TagVar& pattern, TagVar& groups, PatternCache& cache) {
  if (text.kind != kVarString || pattern.kind != kVarString) return 0;
  const int32_t from = start.ToInt();
  if (from < 0 || size_t(from) > text.str.size()) return 0;
  CompiledPattern* re = cache.Get(pattern.str);
  if (!re) return 0;
  const std::string subject = text.str;  // groups may be the text variable
  Found f;
  if (!Next(*re, subject, size_t(from), 0, f)) return 0;
  if (!groups.isConst) {
    std::vector<std::pair<uint32_t, std::string>> taken;
    for (uint32_t n = 0; n < uint32_t(f.rc); ++n) {
      size_t b = 0, e = 0;
      if (re->Group(f.rc, n, b, e)) taken.emplace_back(n, subject.substr(b, e - b));
    }
    for (const auto& [n, t] : taken) StoreAt(groups, int32_t(n), t);
  }
  return int32_t(f.begin) + 1;
}

int32_t EregRepl(TagVar& text, const TagVar& pattern, const TagVar& replacement, const TagVar& count,
                 PatternCache& cache, size_t maxBytes) {
  if (text.kind != kVarString || pattern.kind != kVarString) return 0;
  CompiledPattern* re = cache.Get(pattern.str);
  if (!re) return 0;
  const std::string subject = text.str;
  const std::string repl = replacement.kind == kVarString ? replacement.str : replacement.ToText();
  const int32_t limit = count.ToInt();
  std::string out;
  size_t copied = 0, offset = 0;
  uint32_t options = 0;
  for (int32_t done = 0; limit < 0 || done < limit;) {
    Found f;
    if (!Next(*re, subject, offset, options, f)) {
      if (options == 0 || offset >= subject.size()) break;
      // No non-empty match where the last empty one was: move on one byte.
      ++offset;
      options = 0;
      continue;
    }
    const size_t begin = std::max(f.begin, copied);
    out.append(subject, copied, begin - copied);
    Expand(out, repl, *re, f, subject);
    if (out.size() > maxBytes) return 0;  // "$_" and friends can multiply the text
    copied = std::max(f.end, begin);
    ++done;
    options = f.end == f.begin ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    offset = copied;
  }
  out.append(subject, copied);
  text.SetBytes(out);
  return 1;
}

int32_t EregSplit(const TagVar& text, const TagVar& pattern, TagVar& parts, PatternCache& cache) {
  if (text.kind != kVarString || pattern.kind != kVarString || parts.isConst) return 0;
  CompiledPattern* re = cache.Get(pattern.str);
  if (!re) return 0;
  const std::string subject = text.str;  // parts may be the text variable
  std::vector<std::string_view> pieces;
  const std::string_view all(subject);
  size_t pos = 0;
  Found f;
  while (Next(*re, all, pos, PCRE2_NOTEMPTY_ATSTART, f)) {
    if (f.begin == f.end && f.begin == all.size()) break;
    if (f.end <= pos) break;  // cannot happen: every match moves on
    const size_t begin = std::max(f.begin, pos);
    pieces.push_back(all.substr(pos, begin - pos));
    pos = f.end;
  }
  pieces.push_back(all.substr(pos));
  int32_t k = 0;
  for (std::string_view p : pieces) StoreAt(parts, k++, p);
  return k;
}

}  // namespace hv::regex
