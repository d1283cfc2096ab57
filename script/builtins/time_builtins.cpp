// The clock and calendar built-ins as operations: Datetime, GetTick, Time,
// AfterDaysDate, GetDateStr and MakeTime.
#include "script/builtin_oper.h"
#include "script/builtins/time_functions.h"
#include "script/builtins/value_builtins.h"

namespace hv {
namespace {

namespace fn = builtins;

// Datetime(year out, month out, day out, time out, weekday out).
HV_BUILTIN(Datetime) { return fn::Datetime(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4)); }

// GetTick(out).
HV_BUILTIN(GetTick) { return fn::GetTick(Arg(0)); }

// Time().
HV_BUILTIN(Time) { return fn::Time(); }

// AfterDaysDate(date, days, out).
HV_BUILTIN(AfterDaysDate) { return fn::AfterDaysDate(Arg(0), Arg(1).ival, Arg(2)); }

// GetDateStr(format, time, utc flag, out).
HV_BUILTIN(GetDateStr) { return fn::GetDateStr(Arg(0), Arg(1), Arg(2), Arg(3)); }

// MakeTime(year, month, day, hour, minute, second).
HV_BUILTIN(MakeTime) { return fn::MakeTime(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5)); }

}  // namespace

void RegisterTimeBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"Datetime(", &MakeBuiltin<TagDatetime>},
      {"GetTick(", &MakeBuiltin<TagGetTick>},
      {"Time(", &MakeBuiltin<TagTime>},
      {"AfterDaysDate(", &MakeBuiltin<TagAfterDaysDate>},
      {"GetDateStr(", &MakeBuiltin<TagGetDateStr>},
      {"MakeTime(", &MakeBuiltin<TagMakeTime>},
  };
  r.Register(kTable);
}

}  // namespace hv
