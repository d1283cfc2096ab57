// The source reader on the paths every line's compile takes: keyword
// recognition of each statement, and a whole script cut into statements.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "script/lexer.h"

namespace {

// Thirteen statements of different kinds: control words with and without conditions, bare braces,
// calls with zero to twelve arguments, assignments and a function header. Both benchmarks below go
// through all of them in this order.
const char* const kStatements[] = {
    "if (x > 1)",
    "else if (y)",
    "else",
    "{",
    "}",
    "Play(\"welcome.wav\");",
    "x = 1;",
    "r = GetKeys(keys, 4, 10);",
    "SetOnSipRegisterNotify(f);",
    "break;",
    "function f(a, b)",
    "total = a + b + c;",
    "RecvMsgFor2Field(a, b, c, d, e, f, g, h, i, j, k, l);",
};

void BM_FindStatementKeyword(benchmark::State& st) {
  const hv::TagKeyword& k = hv::TheKeywords();
  for (auto _ : st) {
    for (const char* s : kStatements) benchmark::DoNotOptimize(k.FindStatementKeyword(s));
  }
  // Each iteration tries all 13 statements, so the items rate counts statements recognised per
  // second, not passes over the array.
  st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(std::size(kStatements)));
}
BENCHMARK(BM_FindStatementKeyword);

// Discards every report, so diagnostics cost nothing in the read loop.
class NullDiag : public hv::DiagSink {
 public:
  void Report(int, hv::DiagKind, std::string_view, std::string_view) override {}
};

// Reads a 3000-line script: lines, comments, keyword, arguments.
void BM_ReadScript(benchmark::State& st) {
  std::string script;
  // 250 copies of the 13 statements make 3,250 lines, each indented by two spaces, ending in a
  // line comment and closed with CRLF, so the reader handles all three on every line.
  for (int i = 0; i < 250; ++i) {
    for (const char* s : kStatements) script += std::string("  ") + s + "  // note\r\n";
  }
  size_t lines = 0;
  for (auto _ : st) {
    NullDiag diag;
    std::vector<int> comments;
    std::vector<std::string_view> args;
    hv::LineReader r(script);
    hv::SourceLine l;
    while (r.Next(l)) {
      const auto code = hv::StripComments(l.text, l.lineNo, comments, diag);
      // Lines with no code after StripComments are skipped and are not counted in `lines`.
      if (!code) continue;
      const hv::KeywordMatch m = hv::TheKeywords().FindStatementKeyword(*code);
      // Arguments are split only when a keyword matched and its entry gives an argument count of
      // zero or more. The text after the matched keyword (m.consumed bytes in) is cut at ',' up to
      // ')'.
      if (m && m.entry->argCount >= 0) {
        hv::SplitArgs(code->substr(m.consumed), ',', ')', args);
      }
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  // Bytes processed is the whole script per iteration, so the figure is source bytes read per
  // second.
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(script.size()));
}
BENCHMARK(BM_ReadScript);

}  // namespace
