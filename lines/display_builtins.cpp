// The line's status row: DispInfo, SetDispColor, SetDispKeys.
#include "base/status.h"
#include "lines/hvcard.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"

namespace hv {
namespace {

HV_BUILTIN_OF(TelOper, DispInfo) {
  // The line number comes from the script's instance; both arguments are converted without checks,
  // and the status function's result is returned.
  return DispInfoText(TheLineStatus(), LineInstance(Body()).lineNo, Arg(0).ToInt(), Arg(1).ToText());
}

HV_BUILTIN_OF(TelOper, SetDispColor) {
  return SetDispColorIndexes(TheLineStatus(), LineInstance(Body()).lineNo, Arg(0).ToInt(), Arg(1).ToInt());
}

HV_BUILTIN_OF(TelOper, SetDispKeys) {
  const int mode = Arg(0).ToInt();
  // A line without a status entry ignores the mode, but the mode is still returned.
  if (TagTelLine* entry = LineInstance(Body()).lineEntry) entry->keysMode.store(mode);
  return mode;
}

}  // namespace

void RegisterDisplayBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"DispInfo(", &MakeBuiltin<TagDispInfo>},
      {"SetDispColor(", &MakeBuiltin<TagSetDispColor>},
      {"SetDispKeys(", &MakeBuiltin<TagSetDispKeys>},
  };
  r.Register(kTable);
}

}  // namespace hv
