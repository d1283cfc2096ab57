// The clock and calendar built-ins of the script language. Ticks and the
// current date come from the clock layer (base/clock.h), so tests can fix
// them; dates are broken down in the host's local time zone (localtime_r,
// mktime) unless UTC is asked for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/var.h"

namespace hv::builtins {

// Longest text GetDateStr produces; a longer one gives the empty text.
inline constexpr size_t kMaxDateText = 510;

// Writes today's year, month, day, "hhmmss" and weekday (0 Sunday); the
// result is yyyymmdd.
int32_t Datetime(TagVar& year, TagVar& month, TagVar& day, TagVar& time, TagVar& weekday);
// Millisecond tick (32 bits, wrapping), also written to out.
int32_t GetTick(TagVar& out);
// Seconds since 1970-01-01 00:00:00 UTC.
int32_t Time();
// date (yyyymmdd; a string by atol, else its ival; <= 0 today) moved by days
// (its ival) one day at a time; the result yyyymmdd, its text to out.
int32_t AfterDaysDate(const TagVar& date, int32_t days, TagVar& out);
// strftime of format ("%T" first replaced by "%H:%M:%S") for the time in
// seconds (NULL: now), as UTC when the flag is not 0; 0, -1 for a format that
// is no string.
int32_t GetDateStr(const TagVar& format, const TagVar& time, const TagVar& utc, TagVar& out);
// Seconds since 1970 of a local date and time (year, month, day <= 0: today's),
// with mktime's normalisation; -1 when not representable.
int32_t MakeTime(const TagVar& year, const TagVar& month, const TagVar& day, const TagVar& hour, const TagVar& minute,
                 const TagVar& second);

// The calendar walk of AfterDaysDate on a date split into its fields.
struct CivilDate {
  int64_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
};
CivilDate MoveDays(CivilDate d, int32_t days);

}  // namespace hv::builtins
