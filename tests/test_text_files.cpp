// Files of scripts below the script level: shared append files written by
// many lines while they are swept and closed, the size of what a huge
// FileRead count allocates, wildcard matching and file time texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "services/file_system.h"
#include "services/text_files.h"
#include "support/temp_dir.h"

// The largest single allocation of the program, for the FileRead test.
static std::atomic<size_t> gLargestAlloc{0};
// Replaces global new to record the largest request. A request of 0 bytes asks malloc for 1, so a
// usable pointer comes back; a failed malloc throws bad_alloc as the standard requires.
[[gnu::noinline]] void* operator new(std::size_t n) {
  size_t seen = gLargestAlloc.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads seen on failure, so the loop ends once the stored maximum is at
  // least n, even when other threads store at the same moment.
  while (n > seen && !gLargestAlloc.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes free with free, to match the malloc in operator new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace hv::testing {
namespace {

TEST(SharedTextFiles, LinesAppendingToOneFileNeverCutIntoEachOthersRecords) {
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kRecords = 300;
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> lines;
  for (int t = 0; t < kThreads; ++t) {
    // Every thread waits on go, so that the appends and the closer start together; each thread
    // writes 300 records of 40 copies of its own letter.
    lines.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const std::string text(40, char('a' + t));
      for (int i = 0; i < kRecords; ++i) {
        if (TheTxtAppend().Append("shared.txt", t, text, 3) != 0) failures.fetch_add(1);
      }
    });
  }
  // Meanwhile the file is closed again and again (its records counted by
  // the appends that hold them) and the registry swept.
  std::thread closer([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 200; ++i) {
      // Each Close and Sweep may run in the middle of another thread's Append; the test expects no
      // append to fail because of it.
      TheTxtAppend().Close("shared.txt");
      TheTxtAppend().Sweep();
      std::this_thread::yield();
    }
  });
  go.store(true);
  for (auto& l : lines) l.join();
  closer.join();
  TheTxtAppend().Close("shared.txt");

  EXPECT_EQ(failures.load(), 0);
  std::istringstream in(ReadFile("shared.txt"));
  int count[kThreads] = {};
  std::string line;
  while (std::getline(in, line)) {
    // "<date> <time>.<ms> [t]: " and 40 times the line's letter.
    const size_t colon = line.find("]: ");
    ASSERT_NE(colon, std::string::npos) << line;
    // The character before "]: " is the writing thread's index, which picks the letter the record
    // must hold.
    const int t = line[colon - 1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // A record cut into by another thread would fail this exact comparison with 40 of its own
    // letters.
    EXPECT_EQ(line.substr(colon + 3), std::string(40, char('a' + t))) << line;
    ++count[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(count[t], kRecords) << "line " << t;
}

TEST(SharedTextFiles, AnIdleFileIsClosedBySweepsAndReopenedByTheNextAppend) {
  TempDir dir;
  ManualClock clock(1'700'000'000'000);
  ScopedClock use(clock);
  const size_t before = TheTxtAppend().Count();
  ASSERT_EQ(TheTxtAppend().Append("idle.txt", 1, "first", 1), 0);
  // After 600 s idle the file is still open; one more second and Sweep closes it.
  clock.Advance(600'000);
  TheTxtAppend().Sweep();
  EXPECT_EQ(TheTxtAppend().Count(), before + 1) << "600 s idle: still open";
  clock.Advance(1'000);
  TheTxtAppend().Sweep();
  EXPECT_EQ(TheTxtAppend().Count(), before) << "601 s idle: closed";
  // The next Append reopens the file and adds to it, so both records are there.
  ASSERT_EQ(TheTxtAppend().Append("idle.txt", 1, "second", 1), 0);
  EXPECT_EQ(ReadFile("idle.txt"), "first\nsecond\n");
  EXPECT_EQ(TheTxtAppend().Close("idle.txt"), 0);
}

TEST(ScriptFiles, AHugeReadCountAllocatesWhatTheFileHolds) {
  TempDir dir;
  WriteFile("small.txt", std::string(30, 'x'));
  auto f = TTextFileRead::Open("small.txt", "r");
  ASSERT_TRUE(f);
  std::string out;
  // Reset just before Read, so that only Read's own allocations are measured.
  gLargestAlloc.store(0);
  // A count of two billion allocates only about what the 30-byte file holds; a second read at the
  // end gives 0.
  EXPECT_EQ(f->Read(2'000'000'000, out), 30);
  EXPECT_EQ(out, std::string(30, 'x'));
  EXPECT_LT(gLargestAlloc.load(), size_t(1) << 20);
  EXPECT_EQ(f->Read(2'000'000'000, out), 0);

  // A stream without a size (a pipe's end) reads what comes, in chunks.
  auto zero = TTextFileRead::Open("/dev/zero", "r");
  ASSERT_TRUE(zero);
  gLargestAlloc.store(0);
  // /dev/zero has no size, so the read arrives in pieces and no single allocation reaches 1 MiB.
  EXPECT_EQ(zero->Read(100'000, out), 100'000);
  EXPECT_LT(gLargestAlloc.load(), size_t(1) << 20);
}

TEST(ScriptFiles, ModeTextsOpenAsTheirLettersSay) {
  TempDir dir;
  WriteFile("f.txt", "abc");
  const struct {
    const char* mode;
    bool opens;
    bool reads;   // reads the "abc" there was
    bool writes;  // a write lands
    const char* after;
  } cases[] = {
      {"r", true, true, false, "abc"},   {"rb", true, true, false, "abc"},  {"r+", true, true, true, "Xbc"},
      {"w", true, false, true, "X"},     {"w+", true, false, true, "X"},    {"rw", true, false, true, "X"},
      {"a", true, false, true, "abcX"},  {"a+", true, false, true, "abcX"}, {"+", true, true, true, "Xbc"},
      {"b", false, false, false, "abc"}, {"", false, false, false, "abc"},
  };
  // "rw" truncates like "w". "+" alone reads and writes without truncating, like "r+". "b" alone
  // and the empty mode do not open.
  for (const auto& c : cases) {
    WriteFile("f.txt", "abc");
    auto f = TTextFileRead::Open("f.txt", c.mode);
    ASSERT_EQ(bool(f), c.opens) << c.mode;
    if (f) {
      std::string got;
      f->Read(0, got);
      EXPECT_EQ(got == "abc", c.reads) << c.mode;
      f->Seek(0);
      EXPECT_EQ(f->Write("X"), c.writes) << c.mode;
      // Closes the file, so that its writes are in place before the file is read back.
      f.reset();
    }
    EXPECT_EQ(ReadFile("f.txt"), c.after) << c.mode;
  }
}

TEST(FileSystem, WildcardsMatchAsTheHostMatchedThem) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "a.txt", true},     {"*.*", "a.txt", true},          {"*.*", "README", true},    {"*.txt", "A.TXT", true},
      {"*.TXT", "a.txt", true}, {"*.txt", "a.txt.bak", false},   {"?.txt", "ab.txt", false}, {"?.txt", "b.txt", true},
      {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},        {"name.*", "name", true},   {"*.wav", "x.wa", false},
      {"**x", "x", true},       {"r?c*.log", "rec_1.log", true},
  };
  // Matching ignores case, and '?' stands for exactly one character. "*.*" also matches a name
  // with no dot, and "name.*" matches "name".
  for (const auto& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FileSystem, FileTimesReadAtTwoSecondResolution) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 10;
  tm.tm_min = 20;
  tm.tm_sec = 35;
  // Lets mktime decide whether daylight saving applies; tm_mon 2 is March, as months count from 0.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // Odd seconds are rounded down to even ones: 35 and 34 both give 34, and 36 gives 36.
  EXPECT_EQ(FileTimeText(t), "20240305 10:20:34");
  EXPECT_EQ(FileTimeText(t - 1), "20240305 10:20:34");
  EXPECT_EQ(FileTimeText(t + 1), "20240305 10:20:36");
}

}  // namespace
}  // namespace hv::testing
