// The run loop allocates nothing for integer and float work: a script whose
// loop does integer and float arithmetic, comparisons, conditions, script
// function calls and assignments makes as many allocations for 20 rounds as
// for 20,000 (compiling, starting and ending the run are the same for both).
#include <gtest/gtest.h>

#include <string>

#include "support/alloc_count.h"
#include "host/script_runner.h"
#include "script/source_cache.h"
#include "script_run_support.h"

namespace hv::testing {
namespace {

const char* const kScript = R"(const N = ROUNDS;
function mix(a, b)
{
  c = a * 3 + b;
  return(c % 1000);
}
i = 0;
s = 0;
f = 0.5;
g = 0.0;
while (i < N)
{
  s = s + i * 2 % 7 - (i >> 1 & 3);
  if (s > 1000000)
    s = s - 1000000;
  else if (s < 0)
    s = 0;
  g = g + f * 1.5 / 3;
  s = mix(s, i);
  for (k = 0; k < 3; k = k + 1)
  {
    s = s + k;
  }
  m = i % 3;
  switch (m)
  {
    case (0)
    {
      s = s + 1;
    }
    default()
    {
      s = s + 2;
    }
  }
  i = i + 1;
}
return(0);
)";

long AllocationsForRounds(int rounds) {
  WorkDir dir;
  std::string text = kScript;
  text.replace(text.find("ROUNDS"), 6, std::to_string(rounds));
  WriteFile(dir.path() / "work.hvs", text);
  ScriptRunner runner(0);
  EXPECT_EQ(runner.Compile("work.hvs"), 0);
  const long before = gAllocs.load();
  EXPECT_EQ(runner.Run(), 0);
  return gAllocs.load() - before;
}

TEST(RunLoopAllocations, IntegerAndFloatWorkAllocateNothingPerRound) {
  AllocationsForRounds(1);  // first-use allocations of the process (logs, caches)
  const long few = AllocationsForRounds(20);
  const long many = AllocationsForRounds(20000);
  EXPECT_EQ(few, many) << "the run loop allocated while it did integer and float work";
}

}  // namespace
}  // namespace hv::testing
