/*
 * Builds the keyword table at compile time from the shared table include and checks every name's
 * length there. TagKeyword groups the entries by name length, each group sorted by bytes, and
 * looks a name up by exact match. FindStatementKeyword scans up to three leading words of a
 * statement, joins them into one candidate name and matches that against the table. TheKeywords
 * hands out one shared, immutable lookup.
 */
#include "script/keywords.h"

#include <algorithm>
#include <cstring>

#include "script/literals.h"

namespace hv {
namespace {

constexpr std::array<KeywordEntry, kKeywordCount> MakeTable() {
  std::array<KeywordEntry, kKeywordCount> t{};
  // Each HV_KEYWORD expansion fills the next slot, so an entry's index is its position in the
  // include, the same order that numbers kw::Index in the header.
  size_t i = 0;
#define HV_KEYWORD(id, name, kind, group, args)                                                  \
  t[i] = KeywordEntry{name, kind, group, args, int(std::string_view(name).size()), uint16_t(i)}; \
  ++i;
#include "script/keyword_table.inc"
#undef HV_KEYWORD
  return t;
}

constexpr std::array<KeywordEntry, kKeywordCount> kTable = MakeTable();

constexpr bool NamesFit() {
  for (const auto& e : kTable) {
    if (e.name.empty() || e.name.size() > TagKeyword::kMaxNameLen) return false;
  }
  return true;
}
// Find indexes byLength_ by the name's size, so a longer name would fall outside the array.
static_assert(NamesFit(), "every keyword name is 1..27 bytes (28 with its zero)");

// A word of the statement: [begin, end).
struct Word {
  size_t begin = 0;
  size_t end = 0;
};

}  // namespace

const std::array<KeywordEntry, kKeywordCount>& KeywordTable() { return kTable; }

TagKeyword::TagKeyword() {
  // For names of equal length, string_view's operator< gives the same order as memcmp, which keeps
  // lower_bound in Find valid.
  for (const auto& e : kTable) byLength_[e.name.size()].push_back(&e);
  for (auto& bucket : byLength_) {
    std::sort(bucket.begin(), bucket.end(),
              [](const KeywordEntry* a, const KeywordEntry* b) { return a->name < b->name; });
  }
}

const KeywordEntry* TagKeyword::Find(std::string_view text) const {
  // Checked first so that the bucket index below stays within 1..kMaxNameLen.
  if (text.empty() || text.size() > kMaxNameLen) return nullptr;
  const auto& bucket = byLength_[text.size()];
  // All names in a bucket have the same length: compare bytes only.
  const size_t len = text.size();
  auto it = std::lower_bound(bucket.begin(), bucket.end(), text, [len](const KeywordEntry* e, std::string_view t) {
    return std::memcmp(e->name.data(), t.data(), len) < 0;
  });
  if (it != bucket.end() && std::memcmp((*it)->name.data(), text.data(), len) == 0) return *it;
  return nullptr;
}

const KeywordEntry* TagKeyword::FindFunctionKeyword(std::string_view text) const {
  const KeywordEntry* e = Find(text);
  return (e && e->index >= kw::kFirstFunction) ? e : nullptr;
}

KeywordMatch TagKeyword::FindStatementKeyword(std::string_view s) const {
  // Only the first three words can take part in the candidate; later ones are
  // counted but not kept.
  Word words[3];
  int wordCount = 0;
  // Every word is counted, but only the first three are kept; a count above 3 matches none of the
  // joined forms below.
  auto store = [&](size_t b, size_t e) {
    if (wordCount < 3) words[wordCount] = Word{b, e};
    ++wordCount;
  };
  auto wordText = [&](int k) { return s.substr(words[k].begin, words[k].end - words[k].begin); };

  bool inWord = false;
  size_t wordBegin = 0;
  size_t i = 0;
  const size_t n = s.size();
  for (; i < n; ++i) {
    const char c = s[i];
    if (inWord && IsKeywordWordChar(c)) continue;
    if (!inWord && IsKeywordWordStart(c)) {
      inWord = true;
      wordBegin = i;
      continue;
    }
    // A brace ends the scan at once, even after words have been read: "else {" yields BraceOpen
    // with consumed 6.
    if (c == '{') return {&kTable[kw::BraceOpen], i + 1};
    if (c == '}') return {&kTable[kw::BraceClose], i + 1};
    if (c == '(' || c == ';') {
      // Inside a word the '(' or ';' joins it ("if(x)" gives "if("); after a blank it is a word of
      // its own ("if (x)" gives "if", "(").
      store(inWord ? wordBegin : i, i + 1);
      inWord = false;
      break;
    }
    if (c == '<' || c == '"') {  // the word being read is not stored
      inWord = false;
      break;
    }
    if (c == ' ' || c == '\t') {
      if (inWord) {
        store(wordBegin, i);
        inWord = false;
        if (wordCount == 1) {
          const std::string_view w = wordText(0);
          // These take the rest as their argument text: for "const a=1", consumed is 5, the space.
          if (w == "const") return {&kTable[kw::Const], i};
          if (w == "function") return {&kTable[kw::Function], i};
        }
      }
      continue;
    }
    if (c == '\r' || c == '\n') break;  // stores the word being read (below)
    return {};                          // a character that cannot continue a word
  }
  if (inWord) store(wordBegin, i);
  if (wordCount == 0) return {};

  // Build the candidate from the stored words.
  char buf[kMaxNameLen + 1];
  size_t len = 0;
  auto append = [&](std::string_view w) {
    if (len + w.size() > kMaxNameLen) return false;
    std::memcpy(buf + len, w.data(), w.size());
    len += w.size();
    return true;
  };
  size_t consumed = 0;
  const std::string_view first = wordText(0);
  if (wordCount >= 2 && first == "else") {
    // For "else if (x)" the words are else, if, ( and the candidate is "else if(", consumed
    // through the '('.
    if (!append(first) || !append(" ") || !append(wordText(1))) return {};
    consumed = words[1].end;
    if (wordCount == 3 && wordText(2) == "(") {
      if (!append("(")) return {};
      consumed = words[2].end;
    }
  } else if (wordCount == 2 && (wordText(1) == "(" || wordText(1) == ";")) {
    // "break ;" becomes "break;" and "if (" becomes "if(".
    if (!append(first) || !append(wordText(1))) return {};
    consumed = words[1].end;
  } else {
    if (!append(first)) return {};
    consumed = words[0].end;
  }
  const KeywordEntry* e = Find(std::string_view(buf, len));
  if (!e) return {};
  return {e, consumed};
}

const TagKeyword& TheKeywords() {
  // A function-local static is built once, on the first call, even when several threads make it at
  // the same time.
  static const TagKeyword instance;
  return instance;
}

}  // namespace hv
