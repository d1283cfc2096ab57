// The value built-ins that scripts call in loops: encodings (iconv), regular
// expressions (with and without the operation's pattern cache), splitting,
// number text and dates.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text.h"
#include "script/builtins/number_functions.h"
#include "script/builtins/string_functions.h"
#include "script/builtins/time_functions.h"
#include "script/builtins/unicode_functions.h"
#include "services/regex_functions.h"

namespace {

using namespace hv;

// Every text reaches a TagVar through SetBytes; the GBK ones come from HV_GBK, converted once on
// first use and not inside any timed loop.
void Set(TagVar& v, std::string_view s) { v.SetBytes(s); }

void BM_StrToUnicodeUtf8(benchmark::State& st) {
  TagVar text, mode, out;
  Set(text, HV_GBK("您好，欢迎致电，请按1查询余额"));
  mode.SetInt(1);
  for (auto _ : st) benchmark::DoNotOptimize(builtins::StrToUnicode(text, mode, out));
}
BENCHMARK(BM_StrToUnicodeUtf8);

void BM_UnicodeToStrUtf8(benchmark::State& st) {
  TagVar text, mode, out;
  // UnicodeToStr takes the mode first and the text second, the reverse of StrToUnicode.
  Set(text, "\xE6\x82\xA8\xE5\xA5\xBD\xEF\xBC\x8C\xE6\xAC\xA2\xE8\xBF\x8E abc 123");
  mode.SetInt(1);
  for (auto _ : st) benchmark::DoNotOptimize(builtins::UnicodeToStr(mode, text, out));
}
BENCHMARK(BM_UnicodeToStrUtf8);

void BM_Base64RoundTrip(benchmark::State& st) {
  TagVar text, enc, dec, mode;
  // Measured at 64 and 64 << 10 (65536) bytes of 'x', so per-call cost and throughput on a large
  // text can be compared.
  Set(text, std::string(size_t(st.range(0)), 'x'));
  mode.SetInt(4);
  for (auto _ : st) {
    // The encoded text from this call is what UnicodeToStr decodes next, so each iteration times
    // both directions.
    builtins::StrToUnicode(text, mode, enc);
    benchmark::DoNotOptimize(builtins::UnicodeToStr(mode, enc, dec));
  }
  // Throughput is iterations times the argument, e.g. 1000 iterations of 64 bytes report 64000
  // bytes.
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}
BENCHMARK(BM_Base64RoundTrip)->Arg(64)->Arg(64 << 10);

// Ereg as a script loop runs it: the same operation with the same pattern.
void BM_EregCached(benchmark::State& st) {
  TagVar text, start, pattern, groups;
  Set(text, "caller=13800138000;callee=95555;time=20140301123456");
  Set(pattern, "callee=(\\d+);time=(\\d{8})");
  start.SetInt(0);
  // One cache, made outside the loop, is shared by every iteration, as a script loop reusing the
  // operation would share it.
  regex::PatternCache cache;
  for (auto _ : st) benchmark::DoNotOptimize(regex::Ereg(text, start, pattern, groups, cache));
}
BENCHMARK(BM_EregCached);

// The same with a fresh compile on every call.
void BM_EregCompiledEachTime(benchmark::State& st) {
  TagVar text, start, pattern, groups;
  Set(text, "caller=13800138000;callee=95555;time=20140301123456");
  Set(pattern, "callee=(\\d+);time=(\\d{8})");
  start.SetInt(0);
  for (auto _ : st) {
    // A new cache on each iteration starts empty, which is the contrast with BM_EregCached.
    regex::PatternCache cache;
    benchmark::DoNotOptimize(regex::Ereg(text, start, pattern, groups, cache));
  }
}
BENCHMARK(BM_EregCompiledEachTime);

void BM_EregSplitFields(benchmark::State& st) {
  TagVar text, pattern, parts;
  std::string line;
  // Twenty fields, each followed by " ; ", so the line ends with a separator too; the pattern
  // takes the spaces around each ';'.
  for (int i = 0; i < 20; ++i) line += "field" + std::to_string(i) + " ; ";
  Set(text, line);
  Set(pattern, "\\s*;\\s*");
  regex::PatternCache cache;
  for (auto _ : st) benchmark::DoNotOptimize(regex::EregSplit(text, pattern, parts, cache));
}
BENCHMARK(BM_EregSplitFields);

void BM_AnlyStrFields(benchmark::State& st) {
  TagVar text, sep, parts;
  std::string line;
  // The same twenty fields with a bare comma, so AnlyStr can be set beside EregSplit on comparable
  // input.
  for (int i = 0; i < 20; ++i) line += "field" + std::to_string(i) + ",";
  Set(text, line);
  Set(sep, ",");
  for (auto _ : st) benchmark::DoNotOptimize(builtins::AnlyStr(text, sep, parts));
}
BENCHMARK(BM_AnlyStrFields);

void BM_StrFixedPoint(benchmark::State& st) {
  TagVar value, out;
  value.SetFloat(1234.5678);
  for (auto _ : st) benchmark::DoNotOptimize(builtins::Str(value, 10, 2, out, nullptr));
}
BENCHMARK(BM_StrFixedPoint);

void BM_AfterDaysDateLongMove(benchmark::State& st) {
  TagVar date, out;
  date.SetInt(20140301);
  // The offset of 2000000000 days is the long move the row is named for.
  for (auto _ : st) benchmark::DoNotOptimize(builtins::AfterDaysDate(date, 2000000000, out));
}
BENCHMARK(BM_AfterDaysDateLongMove);

void BM_GetDateStr(benchmark::State& st) {
  TagVar format, time, utc, out;
  Set(format, "%Y-%m-%d %T");
  time.SetInt(1393641296);
  utc.SetInt(0);
  for (auto _ : st) benchmark::DoNotOptimize(builtins::GetDateStr(format, time, utc, out));
}
BENCHMARK(BM_GetDateStr);

}  // namespace
