// Text and clock layers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "base/text.h"
#include "base/wake_event.h"

namespace hv {
namespace {

// Each case must convert both ways, including plain ASCII, which passes through unchanged, and the
// empty string.
TEST(Text, RoundTripsChineseBetweenUtf8AndGbk) {
  struct Case {
    const char* utf8;
    const char* gbk;
  } cases[] = {
      {"连通", "\xC1\xAC\xCD\xA8"},
      {"出错了", "\xB3\xF6\xB4\xED\xC1\xCB"},
      {"abc 123", "abc 123"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkFromUtf8(c.utf8), c.gbk) << c.utf8;
    EXPECT_EQ(Utf8FromGbk(c.gbk), c.utf8) << c.utf8;
  }
}

TEST(Text, BadInputIsReplacedNotFatal) {
  // A lone GBK lead byte at the end, and a byte that is no GBK lead.
  EXPECT_EQ(Utf8FromGbk("a\xC1"), "a\xEF\xBF\xBD");
  EXPECT_EQ(Utf8FromGbk("\xFF"
                        "b"),
            "\xEF\xBF\xBD"
            "b");
  // A character GBK lacks (an emoji) becomes one '?'.
  EXPECT_EQ(GbkFromUtf8("x\xF0\x9F\x98\x80y"), "x?y");
  // Embedded zero bytes pass through.
  EXPECT_EQ(GbkFromUtf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

// The same address on every pass shows the conversion result is kept per call site, not rebuilt on
// each use.
TEST(Text, GbkMacroConvertsOnceAndReturnsSameObject) {
  const std::string* first = nullptr;
  for (int i = 0; i < 3; ++i) {
    const std::string& s = HV_GBK("连通");
    if (!first) first = &s;
    EXPECT_EQ(&s, first);
    EXPECT_EQ(s, "\xC1\xAC\xCD\xA8");
  }
}

// Only a to z and A to Z change; punctuation and bytes above 0x7F stay as they are.
TEST(Text, CaseChangesAreAsciiOnly) {
  EXPECT_EQ(AsciiUpper('a'), 'A');
  EXPECT_EQ(AsciiUpper('z'), 'Z');
  EXPECT_EQ(AsciiUpper('{'), '{');
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower('\xC1'), '\xC1');
}

// Tick time starts at 0 and wall time at the given 1'000'000. After 4999 + 1 ms of advances the
// 5000 ms sleep ends, giving TickMs 5000 and WallMs 1'005'000.
TEST(Clock, ManualClockWakesSleepersOnlyWhenAdvanced) {
  ManualClock clock(1'000'000);
  ScopedClock use(clock);
  std::atomic<bool> woke{false};
  std::thread t([&] {
    SleepMs(5000);
    woke = true;
  });
  // Real sleeps give the thread time to block, so a wrongly early wake would show up here.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  clock.Advance(4999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  clock.Advance(1);
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(TickMs(), 5000);
  EXPECT_EQ(WallMs(), 1'005'000);
}

TEST(Clock, AutoAdvancingClockMakesLongWaitsFree) {
  ManualClock clock(0, /*auto_advance=*/true);
  ScopedClock use(clock);
  auto start = std::chrono::steady_clock::now();
  // Each sleep advances the clock itself: 350 × 100 ms = 35'000 ms of tick time with no real
  // waiting.
  for (int i = 0; i < 350; ++i) SleepMs(100);  // 35 s of script time
  EXPECT_EQ(TickMs(), 35'000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Clock, ScaledClockRunsFaster) {
  ScaledClock clock(1000.0);
  ScopedClock use(clock);
  int64_t t0 = TickMs();
  // At 1000× scale, 10'000 clock ms should take only about 10 real ms.
  SleepMs(10'000);  // ~10 ms of real time
  EXPECT_GE(TickMs() - t0, 10'000);
}

TEST(WakeEvent, ANotifyAfterTheTicketIsNeverLost) {
  WakeEvent e;
  // The ticket is taken before Notify, so a notify arriving between Take and WaitUntil still
  // counts.
  WakeEvent::Ticket t = e.Take();
  e.Notify();  // before the wait: it returns at once, with no deadline
  EXPECT_TRUE(e.WaitUntil(t, kNoDeadline));

  // From another thread, while the waiter blocks.
  t = e.Take();
  std::thread notifier([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.Notify();
  });
  while (!e.WaitUntil(t, kNoDeadline)) {
  }
  notifier.join();

  // Every store of a signalled value notifies.
  SignalledAtomic<int> v(&e, 0);
  t = e.Take();
  v = 3;
  EXPECT_TRUE(e.WaitUntil(t, kNoDeadline));
  EXPECT_EQ(v.load(), 3);
}

TEST(WakeEvent, AWaitEndsAtItsDeadlineOnTheProcessClock) {
  ManualClock clock(0);
  ScopedClock use(clock);
  WakeEvent e;
  std::atomic<bool> done{false};
  bool notified = true;
  std::thread waiter([&] {
    const WakeEvent::Ticket t = e.Take();
    while (TickMs() < 500) notified = e.WaitUntil(t, 500);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  clock.Advance(499);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  clock.Advance(1);
  waiter.join();
  EXPECT_FALSE(notified);
}

TEST(Clock, Tick32WrapsLikeATickCount) {
  ManualClock clock;
  ScopedClock use(clock);
  // Ticks stand 10 below 2^32; adding 30 moves Tick32 past the wrap to 20, and the unsigned
  // difference is still 30.
  clock.Advance((int64_t{1} << 32) - 10);
  uint32_t before = Tick32();
  clock.Advance(30);
  EXPECT_EQ(static_cast<uint32_t>(Tick32() - before), 30u);
}

TEST(Clock, LocalTimeFollowsTz) {
  setenv("TZ", "UTC", 1);
  tzset();
  LocalTime t = ToLocal(int64_t{1'700'000'000'123});  // 2023-11-14 22:13:20.123 UTC
  EXPECT_EQ(t.year, 2023);
  EXPECT_EQ(t.month, 11);
  EXPECT_EQ(t.day, 14);
  EXPECT_EQ(t.hour, 22);
  EXPECT_EQ(t.minute, 13);
  EXPECT_EQ(t.second, 20);
  EXPECT_EQ(t.millisecond, 123);
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // Eight hours ahead of UTC, hour 22 becomes 6.
  EXPECT_EQ(ToLocal(int64_t{1'700'000'000'123}).hour, 6);
  // TZ is cleared so later tests see the default zone again.
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace hv
