// Clock and calendar built-ins: Datetime, GetTick, Time, AfterDaysDate,
// GetDateStr, MakeTime. The date functions run under several time zones with
// a manual clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "base/clock.h"
#include "script/builtins/time_functions.h"
#include "tests/var_test_util.h"

namespace hv {
namespace {

using test::Holds;
using test::Int;
using test::Null;
using test::Put;
using test::Str;
using test::Val;
namespace fn = builtins;

// Wraps a TagVar filled from a Val through Put, so the case tables can hold plain Val literals and
// still hand the built-ins the TagVar arguments they take.
struct V {
  TagVar v;
  explicit V(const Val& x) { Put(v, x); }
};

// Sets TZ for the process while it lives.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The previous TZ is saved so the destructor can put it back, and tzset is called after every
    // change so localtime and mktime pick up the new zone at once.
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// Epoch seconds of a local date and time in the current zone.
int64_t LocalEpoch(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A value of -1 lets mktime choose daylight saving itself, so a July date in the US zone gets
  // the summer offset and a March one does not; mktime also normalises fields that are out of
  // range.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

struct Zone {
  const char* tz;
  // For the US zone this is -5 hours, because January is standard time there.
  int64_t offsetSeconds;  // local time minus UTC on 1970-01-01
};

// Zones: UTC, China (east, no daylight saving), US Eastern (west, daylight saving).
class TimeBuiltins : public ::testing::TestWithParam<Zone> {
 protected:
  // tz_ is set up in the constructor, before SetUp, so the clock's start time is already computed
  // in the zone under test; being declared first, it is also destroyed last, after the clocks.
  TimeBuiltins() : tz_(GetParam().tz) {}
  // A manual clock at a local date and time (12:34:56.789 on 2014-03-01, a Saturday).
  void StartClock(int64_t wallMs) {
    // The ScopedClock refers to *clock_, so it is released before the assignment below destroys
    // the ManualClock it points at.
    scoped_.reset();
    clock_ = std::make_unique<ManualClock>(wallMs);
    scoped_ = std::make_unique<ScopedClock>(*clock_);
  }
  void SetUp() override { StartClock(LocalEpoch(2014, 3, 1, 12, 34, 56) * 1000 + 789); }

  ScopedTz tz_;
  std::unique_ptr<ManualClock> clock_;
  std::unique_ptr<ScopedClock> scoped_;
};

TEST_P(TimeBuiltins, DatetimeIsTheLocalDate) {
  TagVar y, m, d, t, w;
  // The return value is yyyymmdd as a number, t holds "hhmmss" as text, and w is 6 for that
  // Saturday.
  EXPECT_EQ(fn::Datetime(y, m, d, t, w), 20140301);
  EXPECT_TRUE(Holds(y, Int(2014)));
  EXPECT_TRUE(Holds(m, Int(3)));
  EXPECT_TRUE(Holds(d, Int(1)));
  EXPECT_TRUE(Holds(t, Str("123456")));
  EXPECT_TRUE(Holds(w, Int(6)));
}

TEST_P(TimeBuiltins, TimeIsUtcSeconds) {
  // Milliseconds are dropped: the 789 ms past 12:34:56 do not round the result up.
  EXPECT_EQ(fn::Time(), LocalEpoch(2014, 3, 1, 12, 34, 56));
  StartClock(0);
  EXPECT_EQ(fn::Time(), 0);
}

TEST_P(TimeBuiltins, AfterDaysDateTodayAndText) {
  struct Case {
    Val date;
    int32_t days, rc;
  } cases[] = {
      {Int(0), 0, 20140301},   {Int(0), 1, 20140302},          {Int(-5), -1, 20140228},
      {Str("0"), 0, 20140301}, {Str("20120228"), 1, 20120229}, {Null(), 0, 20140301},  // NULL's ival is 0
  };
  // Zero, "0", NULL and the negative -5 all stand for today, and each result is also written into
  // out as decimal text.
  for (const Case& c : cases) {
    V date(c.date);
    TagVar out;
    EXPECT_EQ(fn::AfterDaysDate(date.v, c.days, out), c.rc);
    EXPECT_TRUE(Holds(out, Str(std::to_string(c.rc))));
  }
}

TEST_P(TimeBuiltins, GetDateStrLocalAndUtc) {
  const int64_t off = GetParam().offsetSeconds;
  char local[64];
  std::tm tm{};
  // gmtime of the zone's offset gives the local wall clock at epoch 0: 08:00:00 for CST-8, and
  // 1969-12-31 19:00:00 for the US zone.
  const std::time_t shifted = off;
  gmtime_r(&shifted, &tm);
  std::strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S", &tm);
  struct Case {
    Val format, time, utc;
    std::string text;
  } cases[] = {
      {Str("%Y-%m-%d %T"), Int(0), Int(1), "1970-01-01 00:00:00"},
      {Str("%Y-%m-%d %T"), Int(0), Int(0), local},
      {Str("%T|%T"), Int(3661), Int(1), "01:01:01|01:01:01"},
      {Str("%Y%m%d"), Null(), Int(0), "20140301"},  // NULL: now
      {Str("%Y"), Str("86400"), Int(1), "1970"},
      {Str(""), Int(0), Int(1), ""},
      {Str(std::string(510, 'x')), Int(0), Int(1), std::string(510, 'x')},
      {Str(std::string(511, 'x')), Int(0), Int(1), ""},  // too long: left empty
      {Str("%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y" + std::string(480, '-')), Int(0), Int(1), ""},
  };
  for (const Case& c : cases) {
    V format(c.format), time(c.time), utc(c.utc);
    TagVar out;
    EXPECT_EQ(fn::GetDateStr(format.v, time.v, utc.v, out), 0);
    EXPECT_TRUE(Holds(out, Str(c.text))) << c.format.s;
  }
  V notText(Int(5)), zero(Int(0));
  TagVar out;
  out.SetInt(3);
  // A format that is not text returns -1 and leaves out untouched, so it still holds 3.
  EXPECT_EQ(fn::GetDateStr(notText.v, zero.v, zero.v, out), -1);
  EXPECT_TRUE(Holds(out, Int(3)));
}

TEST_P(TimeBuiltins, MakeTimeLocalWithNormalisation) {
  auto make = [](int y, int mo, int d, int h, int mi, int s) {
    V a(Int(y)), b(Int(mo)), c(Int(d)), e(Int(h)), f(Int(mi)), g(Int(s));
    return fn::MakeTime(a.v, b.v, c.v, e.v, f.v, g.v);
  };
  // Local midnight on 1970-01-01 is minus the offset in UTC seconds, for example -28800 under
  // CST-8.
  EXPECT_EQ(make(1970, 1, 1, 0, 0, 0), -GetParam().offsetSeconds);
  // A zero year, month or day takes the clock's current value, while zero hours, minutes and
  // seconds are taken literally.
  EXPECT_EQ(make(0, 0, 0, 0, 0, 0), LocalEpoch(2014, 3, 1, 0, 0, 0));  // today's midnight
  EXPECT_EQ(make(0, 5, 0, 8, 0, 0), LocalEpoch(2014, 5, 1, 8, 0, 0));
  EXPECT_EQ(make(2014, 1, 32, 0, 0, 0), make(2014, 2, 1, 0, 0, 0));
  EXPECT_EQ(make(2014, 1, 1, 25, 0, 0), make(2014, 1, 2, 1, 0, 0));
  EXPECT_EQ(make(2014, 7, 1, 12, 0, 0), LocalEpoch(2014, 7, 1, 12, 0, 0));  // summer time in the US zone
  // Times a 32-bit result cannot hold.
  EXPECT_EQ(make(3000, 1, 1, 0, 0, 0), -1);
  EXPECT_EQ(make(1800, 1, 1, 0, 0, 0), -1);
  EXPECT_EQ(make(INT32_MAX, 1, 1, 0, 0, 0), -1);
  EXPECT_EQ(make(2014, 1, 1, INT32_MAX, INT32_MAX, INT32_MAX), -1);
}

// Test names take the parameter's index, because the zone strings contain characters that are not
// allowed in test names.
INSTANTIATE_TEST_SUITE_P(Zones, TimeBuiltins,
                         ::testing::Values(Zone{"UTC0", 0}, Zone{"CST-8", 8 * 3600},
                                           Zone{"EST5EDT,M3.2.0,M11.1.0", -5 * 3600}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST(GetTick, MillisecondsWrappingAt32Bits) {
  ManualClock clock(0);
  ScopedClock use(clock);
  TagVar out;
  const int32_t start = fn::GetTick(out);
  clock.Advance(1234);
  EXPECT_EQ(fn::GetTick(out), start + 1234);
  EXPECT_TRUE(Holds(out, Int(start + 1234)));
  // This brings the total to 2^32 + 5 ms, which wraps the tick back to 5.
  clock.Advance((int64_t{1} << 32) - 1234 - start + 5);
  EXPECT_EQ(fn::GetTick(out), 5);
  // Another 2^31 - 5 ms puts the total at 2^32 + 2^31, and the signed 32-bit tick reads that as
  // INT32_MIN.
  clock.Advance((int64_t{1} << 31) - 5);
  EXPECT_EQ(fn::GetTick(out), INT32_MIN);  // negative after about 24.8 days
}

// 1900 is not a leap year but 2000 is, and 146097 days are exactly 400 Gregorian years. Months
// outside 1 to 12 count 31 days, so month 13 day 31 plus one day moves on to January of the next
// year.
TEST(AfterDaysDate, CalendarSteps) {
  struct Case {
    int32_t date, days, rc;
  } cases[] = {
      {20120228, 1, 20120229},
      {20130228, 1, 20130301},
      {20140101, -1, 20131231},
      {20000228, 1, 20000229},
      {19000228, 1, 19000301},
      {20141231, 1, 20150101},
      {20120301, -1, 20120229},
      {20140131, 30, 20140302},
      {20000101, 146097, 24000101},
      // Impossible dates are carried along until they leave their month.
      {20140931, 0, 20140931},
      {20140931, 1, 20141001},
      {20140931, -1, 20140930},
      {20140199, 1, 20140201},
      {20141305, 1, 20141306},
      {20141331, 1, 20150101},
      {20140005, -5, 20131231},
      {20140100, 1, 20140101},
  };
  for (const Case& c : cases) {
    V date(Int(c.date));
    TagVar out;
    EXPECT_EQ(fn::AfterDaysDate(date.v, c.days, out), c.rc) << c.date << " " << c.days;
    EXPECT_TRUE(Holds(out, Str(std::to_string(c.rc))));
  }
}

// The walk one day at a time, as the calendar rule states it.
fn::CivilDate Walk(fn::CivilDate d, int32_t days) {
  auto len = [](int64_t y, int32_t m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Treating every invalid month as 31 days long matches the impossible-date cases above.
    if (m < 1 || m > 12) return 31;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
  };
  for (; days > 0; --days) {
    if (++d.day > len(d.year, d.month)) {
      d.day = 1;
      if (++d.month > 12) d.month = 1, ++d.year;
    }
  }
  for (; days < 0; ++days) {
    // Stepping back from day 0 goes to the last day of the previous month. For example, 2014-00-05
    // minus 5 days reaches day 0, the month falls to -1 and wraps to 12, which gives 2013-12-31.
    if (--d.day < 1) {
      if (--d.month < 1) d.month = 12, --d.year;
      d.day = len(d.year, d.month);
    }
  }
  return d;
}

TEST(AfterDaysDate, LongMovesAgreeWithTheDailyWalk) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    // The fixed seed keeps the cases repeatable. Years run from 0 to 2999, months and days from 0
    // to 99, so many dates are impossible, and moves reach ±100000 days.
    fn::CivilDate d{int64_t(rng() % 3000), int32_t(rng() % 100), int32_t(rng() % 100)};
    const int32_t days = int32_t(rng() % 200001) - 100000;
    const fn::CivilDate fast = fn::MoveDays(d, days);
    const fn::CivilDate slow = Walk(d, days);
    ASSERT_EQ(fast.year, slow.year) << d.year << "-" << d.month << "-" << d.day << " " << days;
    ASSERT_EQ(fast.month, slow.month);
    ASSERT_EQ(fast.day, slow.day);
  }
  // The whole range of days costs no more than a short move.
  const fn::CivilDate d{2000, 1, 1};
  const fn::CivilDate far = fn::MoveDays(d, INT32_MAX);
  const fn::CivilDate back = fn::MoveDays(far, -INT32_MAX);
  EXPECT_EQ(back.year, 2000);
  EXPECT_EQ(back.month, 1);
  EXPECT_EQ(back.day, 1);
  V date(Int(99991231));
  TagVar out;
  fn::AfterDaysDate(date.v, INT32_MAX, out);
  // 2^31 days is about 5.88 million years, so the year has seven digits and the text has seven
  // plus four characters.
  EXPECT_EQ(out.str.size(), 11u);  // a seven-digit year
}

}  // namespace
}  // namespace hv
