// Drives the source reader over arbitrary bytes the way the compiler does and
// checks what must hold for any input. Shared by the fuzz target and the
// randomized unit test; a broken invariant aborts.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "script/comments.h"
#include "script/keywords.h"
#include "script/line_reader.h"
#include "script/literals.h"
#include "script/split_args.h"
#include "script/statement_checks.h"

namespace hv::fuzz {

// Aborting makes a broken invariant show up as a crash that the fuzzer or the randomized test
// records.
inline void Require(bool ok) {
  if (!ok) std::abort();
}

class NullDiag : public DiagSink {
 public:
  void Report(int line, DiagKind, std::string_view, std::string_view) override { Require(line > 0); }
};

// True when part's bytes lie inside whole's, e.g. whole "abc" at p and part at p+1 of size 2 ends
// at p+3, still inside. An empty part always passes, since its pointer may point anywhere.
inline bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// The result must lie between kSplitBrace and kMaxArgs. A non-negative result must equal the
// number of pieces, and each piece must be a view into text rather than a copy. For a negative
// result, args is not checked.
inline void CheckSplit(std::string_view text, char sep, char term) {
  std::vector<std::string_view> args;
  const int r = SplitArgs(text, sep, term, args);
  Require(r >= kSplitBrace && r <= kMaxArgs);
  if (r >= 0) {
    Require(size_t(r) == args.size());
    for (auto a : args) Require(Inside(a, text));
  }
}

inline void ExerciseLexer(std::string_view data) {
  NullDiag diag;
  std::vector<int> comments;
  LineReader reader(data);
  SourceLine line;
  int last = 0;
  while (reader.Next(line)) {
    Require(line.text.size() <= kMaxLineLen);
    Require(line.lineNo > last);
    last = line.lineNo;
    // The same comments vector is passed for every line, so whatever it holds carries from one
    // line to the next. When no code is returned, the line has nothing further to check.
    const auto code = StripComments(line.text, line.lineNo, comments, diag);
    if (!code) continue;
    Require(!code->empty() && Inside(*code, line.text));
    const KeywordMatch m = TheKeywords().FindStatementKeyword(*code);
    // With no keyword, consumed is 0 and rest is the whole code part.
    const size_t consumed = m ? m.consumed : 0;
    Require(consumed <= code->size());
    const std::string_view rest = code->substr(consumed);
    if (m && (m.entry->index == kw::BraceOpen || m.entry->index == kw::BraceClose)) {
      CheckBraceAlone(*code, consumed, line.lineNo, line.text, diag);
    }
    if (m && m.entry->index == kw::Include) {
      const auto name = ParseIncludeName(rest);
      if (name) Require(Inside(*name, rest));
    }
    CheckSplit(rest, ',', ')');
    CheckSplit(rest, ';', '\0');
    CheckSplit(rest, ';', ';');
    CheckSplit(rest, '+', ';');
    CheckSplit(rest, ' ', '\0');
    // Every quote is tried as the start of a literal, including quotes that fall inside another
    // literal. used counts both quotes, so "ab" (used 4) may decode to at most 2 bytes.
    // StringLiteralEnd must return npos exactly when decoding gave 0.
    for (size_t q = code->find('"'); q != std::string_view::npos; q = code->find('"', q + 1)) {
      std::string decoded;
      const size_t used = DecodeStringLiteral(code->substr(q), decoded);
      Require(used == 0 || (used >= 2 && decoded.size() <= used - 2));
      const size_t end = StringLiteralEnd(*code, q);
      Require(end == std::string_view::npos ? used == 0 : end == q + used);
    }
    // The results are discarded; these calls only have to return without crashing.
    ClassifyNumber(rest);
    IsValidName(rest);
  }
  Require(last <= reader.LinesRead());
}

}  // namespace hv::fuzz
