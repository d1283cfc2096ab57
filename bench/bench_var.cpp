// Script values on the interpreter's hot path: assignment, Plus, map elements.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "script/map.h"
#include "script/var.h"

// Every benchmark reports heap allocations per operation ("allocs").
#include "support/alloc_count.h"

namespace {

// Counts the allocations made while the benchmark loop runs.
class AllocCounter {
 public:
  // Takes the count before the timed loop and after all setup, so only allocations made inside the
  // loop are reported.
  explicit AllocCounter(benchmark::State& st) : st_(st), start_(gAllocs.load()) {}
  // Runs when the benchmark function returns, after its loop. kAvgIterations divides the total by
  // the iteration count; for example, 2,048 allocations over 1,024 iterations report 2.
  ~AllocCounter() {
    st_.counters["allocs"] =
        benchmark::Counter(static_cast<double>(gAllocs.load() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  // Held by reference: the counter must not outlive the state, and here both live in the same
  // benchmark function.
  benchmark::State& st_;
  long start_;
};

using hv::TagVar;

void BM_AssignInt(benchmark::State& st) {
  TagVar src, dst;
  src.SetInt(42);
  AllocCounter count(st);
  for (auto _ : st) {
    dst.Assign(src);
    // Reading the destination's field keeps the assignment from being optimised away.
    benchmark::DoNotOptimize(dst.ival);
  }
}
BENCHMARK(BM_AssignInt);

void BM_AssignFloat(benchmark::State& st) {
  TagVar src, dst;
  src.SetFloat(2.5);
  AllocCounter count(st);
  for (auto _ : st) {
    dst.Assign(src);
    benchmark::DoNotOptimize(dst.dval);
  }
}
BENCHMARK(BM_AssignFloat);

void BM_SetInt(benchmark::State& st) {
  TagVar dst;
  int32_t i = 0;
  AllocCounter count(st);
  for (auto _ : st) {
    // Pre-increment stores a new value on every pass, never the same one twice in a row.
    dst.SetInt(++i);
    benchmark::DoNotOptimize(dst.ival);
  }
}
BENCHMARK(BM_SetInt);

// Strings alternate between two texts so that every assignment copies bytes.
void BM_AssignShortString(benchmark::State& st) {
  TagVar a, b, dst;
  a.SetString("prompt01.wav");
  b.SetString("welcome.vox");
  bool flip = false;
  AllocCounter count(st);
  for (auto _ : st) {
    // `flip` is true on the first pass, so `a` goes first, then `b`, then `a` again. The
    // destination never receives the text it already holds.
    dst.Assign((flip = !flip) ? a : b);
    benchmark::DoNotOptimize(dst.str.data());
  }
}
BENCHMARK(BM_AssignShortString);

void BM_AssignLongString(benchmark::State& st) {
  TagVar a, b, dst;
  // 200 and 180 bytes, against 12 and 11 in the short case, so this measures copies of longer
  // text.
  a.SetString(std::string(200, 'a'));
  b.SetString(std::string(180, 'b'));
  bool flip = false;
  AllocCounter count(st);
  for (auto _ : st) {
    dst.Assign((flip = !flip) ? a : b);
    benchmark::DoNotOptimize(dst.str.data());
  }
}
BENCHMARK(BM_AssignLongString);

void BM_PlusInt(benchmark::State& st) {
  TagVar a, b, r;
  a.SetInt(40);
  b.SetInt(2);
  AllocCounter count(st);
  for (auto _ : st) {
    // The result goes into `r`, which is reused on every pass, so the cost of storing over an
    // earlier result is included.
    hv::Plus(a, b, r);
    benchmark::DoNotOptimize(r.ival);
  }
}
BENCHMARK(BM_PlusInt);

void BM_PlusShortStrings(benchmark::State& st) {
  TagVar a, b, r;
  a.SetString("voice/");
  b.SetString("7.wav");
  AllocCounter count(st);
  for (auto _ : st) {
    hv::Plus(a, b, r);
    benchmark::DoNotOptimize(r.str.data());
  }
}
BENCHMARK(BM_PlusShortStrings);

void BM_PlusStringInt(benchmark::State& st) {
  TagVar a, b, r;
  a.SetString("line");
  // A string plus an integer: the mixed case, next to the all-integer and all-string ones.
  b.SetInt(12345);
  AllocCounter count(st);
  for (auto _ : st) {
    hv::Plus(a, b, r);
    benchmark::DoNotOptimize(r.str.data());
  }
}
BENCHMARK(BM_PlusStringInt);

// m[k] = v with the key cycling over a map of st.range(0) entries.
void BM_ElementSetIntKey(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  TagVar m, key, value;
  value.SetInt(7);
  // Every key the timed loop uses (0 to n-1) is already set here, so the loop only writes to
  // existing elements.
  for (int i = 0; i < n; ++i) {
    key.SetInt(i);
    m.Element(key).Assign(value);
  }
  int i = 0;
  AllocCounter count(st);
  for (auto _ : st) {
    key.SetInt(i);
    // The key wraps at n: with n = 16 the keys go 0 to 15, then 0 again.
    if (++i == n) i = 0;
    m.Element(key).Assign(value);
  }
}
BENCHMARK(BM_ElementSetIntKey)->Arg(16)->Arg(1024);

void BM_LookupIntKey(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  TagVar m, key, value;
  value.SetInt(7);
  for (int i = 0; i < n; ++i) {
    key.SetInt(i);
    m.Element(key).Assign(value);
  }
  int i = 0;
  AllocCounter count(st);
  for (auto _ : st) {
    key.SetInt(i);
    if (++i == n) i = 0;
    // Lookup returns a reference; its address is kept so the lookup is not discarded.
    benchmark::DoNotOptimize(&m.Lookup(key));
  }
}
BENCHMARK(BM_LookupIntKey)->Arg(16)->Arg(1024);

// Keys "key0" to "key" followed by n-1 are built once, outside timing, so making the strings is
// not measured.
std::vector<std::unique_ptr<TagVar>> StringKeys(int n) {
  std::vector<std::unique_ptr<TagVar>> keys;
  for (int i = 0; i < n; ++i) {
    keys.push_back(std::make_unique<TagVar>());
    keys.back()->SetString("key" + std::to_string(i));
  }
  return keys;
}

void BM_ElementSetStringKey(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  auto keys = StringKeys(n);
  TagVar m, value;
  value.SetString("value");
  for (auto& k : keys) m.Element(*k).Assign(value);
  size_t i = 0;
  AllocCounter count(st);
  for (auto _ : st) {
    // The index advances after use and wraps at the key count, as in the integer-key case.
    m.Element(*keys[i]).Assign(value);
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_ElementSetStringKey)->Arg(16)->Arg(1024);

void BM_LookupStringKey(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  auto keys = StringKeys(n);
  TagVar m, value;
  value.SetString("value");
  for (auto& k : keys) m.Element(*k).Assign(value);
  size_t i = 0;
  AllocCounter count(st);
  for (auto _ : st) {
    benchmark::DoNotOptimize(&m.Lookup(*keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_LookupStringKey)->Arg(16)->Arg(1024);

// A map made, filled with one entry and dropped.
void BM_NewMapAndRelease(benchmark::State& st) {
  TagVar key, value;
  key.SetInt(1);
  value.SetInt(1);
  AllocCounter count(st);
  for (auto _ : st) {
    // Made and destroyed inside the loop, so both the map's setup and its release are timed and
    // counted.
    TagVar m;
    m.Element(key).Assign(value);
  }
}
BENCHMARK(BM_NewMapAndRelease);

}  // namespace
