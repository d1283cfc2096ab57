// The keyword table and keyword recognition: the 282 statement keywords and
// built-in function names of the script language, each with its kind letter,
// group and exact argument count, and the lookup the statement compiler uses
// to find the keyword that opens a statement.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hv {

// Indexes of the keyword table, one named constant per keyword, generated from
// the table itself (kw::If == 1, kw::Type == 24, kw::Play == 90, ...).
namespace kw {
enum Index : int {
#define HV_KEYWORD(id, name, kind, group, args) id,
#include "script/keyword_table.inc"
#undef HV_KEYWORD
  kCount
};
// First index of the built-in functions (after the language's own statements).
inline constexpr int kFirstFunction = Type;
}  // namespace kw

inline constexpr int kKeywordCount = kw::kCount;
static_assert(kKeywordCount == 282);
static_assert(kw::Type == 24 && kw::SipProxyGetField == 137 && kw::RecvFskMsg == 281);

struct KeywordEntry {
  std::string_view name;  // as written in a statement, with its trailing '(' where it has one
  char kindChar;          // result kind / statement kind letter
  int group;              // 0 statements, 1..9 built-in families (informational)
  int argCount;           // exact number of arguments; -1 = no argument list
  int nameLen;            // name.size()
  uint16_t index;         // position in the table
};

// The whole table, indexed by kw::Index.
const std::array<KeywordEntry, kKeywordCount>& KeywordTable();

// Result of statement keyword recognition: the entry (null when the statement
// does not open with a keyword) and how many bytes of the statement the
// keyword took (the argument text starts there).
struct KeywordMatch {
  const KeywordEntry* entry = nullptr;
  size_t consumed = 0;
  explicit operator bool() const { return entry != nullptr; }
};

// Keyword lookup. Immutable after construction; read from any thread without
// locking. Lookup is by length first, then bytes (case-sensitive).
class TagKeyword {
 public:
  TagKeyword();
  TagKeyword(const TagKeyword&) = delete;
  TagKeyword& operator=(const TagKeyword&) = delete;

  // Finds the keyword that opens a statement (comments already removed):
  // collects the leading words, joins "else if (" / "if (" / "break ;" forms
  // and matches the result exactly against the table.
  KeywordMatch FindStatementKeyword(std::string_view statement) const;

  // Exact match of text against the built-in function names (index 24 on),
  // e.g. "Play(". Used to refuse script functions named like a built-in.
  const KeywordEntry* FindFunctionKeyword(std::string_view text) const;

  // Exact match against every name of the table.
  const KeywordEntry* Find(std::string_view text) const;

  int Count() const { return kKeywordCount; }
  const KeywordEntry& Entry(int index) const { return KeywordTable()[size_t(index)]; }

  // Longest keyword name; a candidate longer than this cannot match.
  static constexpr size_t kMaxNameLen = 27;

 private:
  // Entries grouped by name length, each group sorted by bytes.
  std::array<std::vector<const KeywordEntry*>, kMaxNameLen + 1> byLength_;
};

// The process-wide keyword lookup, built on first use.
const TagKeyword& TheKeywords();

}  // namespace hv
