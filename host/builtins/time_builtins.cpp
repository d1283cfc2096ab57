// The clock and calendar built-ins as operations: Datetime, GetTick, Time,
// AfterDaysDate, GetDateStr and MakeTime.
#include "host/builtins/builtin_oper.h"
#include "host/builtins/time_functions.h"

namespace hv {
namespace {

namespace fn = builtins;

// Datetime(year out, month out, day out, time out, weekday out).
class TagDatetime final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Datetime(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4)); }
};

// GetTick(out).
class TagGetTick final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::GetTick(Arg(0)); }
};

// Time().
class TagTime final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::Time(); }
};

// AfterDaysDate(date, days, out).
class TagAfterDaysDate final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::AfterDaysDate(Arg(0), Arg(1).ival, Arg(2)); }
};

// GetDateStr(format, time, utc flag, out).
class TagGetDateStr final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::GetDateStr(Arg(0), Arg(1), Arg(2), Arg(3)); }
};

// MakeTime(year, month, day, hour, minute, second).
class TagMakeTime final : public ArgsOper {
 public:
  using ArgsOper::ArgsOper;
  int Run() override { return fn::MakeTime(Arg(0), Arg(1), Arg(2), Arg(3), Arg(4), Arg(5)); }
};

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
