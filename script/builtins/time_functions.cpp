#include "script/builtins/time_functions.h"

#include <climits>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/clock.h"

namespace hv::builtins {
namespace {

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A month outside 1..12 cannot be looked up; it counts as 31 days, so such a
// date is carried along like an impossible day until it leaves the month.
int32_t MonthLength(int64_t year, int32_t month) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool IsValid(const CivilDate& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= MonthLength(d.year, d.month);
}

void StepForward(CivilDate& d) {
  if (++d.day > MonthLength(d.year, d.month)) {
    d.day = 1;
    if (++d.month > 12) {
      d.month = 1;
      ++d.year;
    }
  }
}

void StepBackward(CivilDate& d) {
  if (--d.day < 1) {
    if (--d.month < 1) {
      d.month = 12;
      --d.year;
    }
    d.day = MonthLength(d.year, d.month);
  }
}

// Days since 1970-01-01 of a valid proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int32_t m, int32_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilDate c;
  c.day = int32_t(doy - (153 * mp + 2) / 5 + 1);
  c.month = int32_t(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

int32_t DateNumber(const CivilDate& d) {
  const int64_t n = d.year * 10000 + d.month * 100 + d.day;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n)));
}

}  // namespace

CivilDate MoveDays(CivilDate d, int32_t days) {
  int64_t left = days;
  // An impossible date walks day by day until it is a real one (a few steps:
  // day and month come from two decimal digits each); from there whole
  // stretches of days are counted in one go, which is the same walk.
  while (left != 0 && !IsValid(d)) {
    if (left > 0) {
      StepForward(d);
      --left;
    } else {
      StepBackward(d);
      ++left;
    }
  }
  if (left == 0) return d;
  return CivilFromDays(DaysFromCivil(d.year, d.month, d.day) + left);
}

int32_t Datetime(TagVar& year, TagVar& month, TagVar& day, TagVar& time, TagVar& weekday) {
  const LocalTime now = Now();
  year.SetInt(now.year);
  month.SetInt(now.month);
  day.SetInt(now.day);
  char hms[32];
  std::snprintf(hms, sizeof hms, "%02d%02d%02d", now.hour, now.minute, now.second);
  time.SetString(hms);
  weekday.SetInt(now.weekday);
  return now.year * 10000 + now.month * 100 + now.day;
}

int32_t GetTick(TagVar& out) {
  const int32_t t = static_cast<int32_t>(Tick32());
  out.SetInt(t);
  return t;
}

int32_t Time() { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(WallTime()))); }

int32_t AfterDaysDate(const TagVar& date, int32_t days, TagVar& out) {
  const int32_t n = date.kind == kVarString ? TextToInt(date.str.c_str()) : date.ival;
  CivilDate d;
  if (n <= 0) {
    const LocalTime now = Now();
    d = CivilDate{now.year, now.month, now.day};
  } else {
    d = CivilDate{n / 10000, (n / 100) % 100, n % 100};
  }
  d = MoveDays(d, days);
  char text[64];
  std::snprintf(text, sizeof text, "%lld%02d%02d", static_cast<long long>(d.year), int(d.month), int(d.day));
  out.SetString(text);
  return DateNumber(d);
}

int32_t GetDateStr(const TagVar& format, const TagVar& time, const TagVar& utc, TagVar& out) {
  if (format.kind != kVarString) return -1;
  const std::time_t t = time.kind == kVarNull ? WallTime() : std::time_t{time.ToInt()};
  std::string fmt(format.str.c_str());
  if (const size_t at = fmt.find("%T"); at != std::string::npos) fmt.replace(at, 2, "%H:%M:%S");
  std::tm tm{};
  const bool ok = utc.ToInt() != 0 ? gmtime_r(&t, &tm) != nullptr : localtime_r(&t, &tm) != nullptr;
  char buf[kMaxDateText + 1];
  // strftime gives 0 when the text does not fit: the result is then empty.
  const size_t n = ok && !fmt.empty() ? std::strftime(buf, sizeof buf, fmt.c_str(), &tm) : 0;
  out.SetBytes(std::string_view(buf, n));
  return 0;
}

int32_t MakeTime(const TagVar& year, const TagVar& month, const TagVar& day, const TagVar& hour, const TagVar& minute,
                 const TagVar& second) {
  int64_t y = year.ToInt(), mo = month.ToInt(), d = day.ToInt();
  if (y <= 0 || mo <= 0 || d <= 0) {
    const LocalTime now = Now();
    if (y <= 0) y = now.year;
    if (mo <= 0) mo = now.month;
    if (d <= 0) d = now.day;
  }
  std::tm tm{};
  tm.tm_year = int(y - 1900);  // y is at most INT32_MAX: the difference fits
  tm.tm_mon = int(mo - 1);
  tm.tm_mday = int(d);
  tm.tm_hour = hour.ToInt();
  tm.tm_min = minute.ToInt();
  tm.tm_sec = second.ToInt();
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == std::time_t(-1) || t < INT32_MIN || t > INT32_MAX) return -1;
  return static_cast<int32_t>(t);
}

}  // namespace hv::builtins
