// Conference rooms by name: JoinConf, ExitConf, GetConfNum, IsInConf,
// RecConf, RecConfCh, PlayConf, over the process-wide room table.
#include <map>
#include <string>

#include "lines/conf_rooms.h"
#include "lines/hvcall.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"
#include "lines/voice_settings.h"

namespace hv {
namespace {

// A room is named by its argument's text with strings quoted.
std::string RoomName(const TagVar& v) { return v.ToText(true); }

HV_BUILTIN_OF(TelOper, JoinConf) {
  TagHvCall* call = Call();
  const auto listen = IntArg(Arg(1));
  // The listen flag must be an integer; the room argument needs no check, because any value has a
  // text.
  if (!call || !listen) return kBadArgument;
  return TheNameConfCtrl().JoinConf(*call, RoomName(Arg(0)), *listen);
}

HV_BUILTIN_OF(TelOper, ExitConf) {
  TagHvCall* call = Call();
  return call ? TheNameConfCtrl().ExitNameConf(*call) : kBadArgument;
}

HV_BUILTIN_OF(TelOper, GetConfNum) {
  std::map<int, int> members;
  const int n = TheNameConfCtrl().GetConfNum(RoomName(Arg(0)), &members);
  TagVar& out = Arg(1);
  // A constant second argument gets no member list, but the member count is still returned.
  if (!out.isConst) {
    TagVar key;
    for (const auto& [line, listen] : members) {
      key.SetInt(line);
      out.Element(key).SetInt(listen);
    }
  }
  return n;
}

HV_BUILTIN_OF(TelOper, IsInConf) {
  const auto line = IntArg(Arg(0));
  if (!line) return kBadArgument;
  std::string name;
  int listen = 0;
  const int r = TheNameConfCtrl().IsInConf(*line, &name, &listen);
  // Both outputs are written even when the line is in no room: an empty name and 0.
  Arg(1).SetString(name);
  Arg(2).SetInt(listen);
  return r;
}

HV_BUILTIN_OF(TelOper, RecConf) {
  TagHvCall* call = Call();
  const auto file = TextArg(Arg(1));
  if (!call || !file) return kBadArgument;
  // The file name is resolved through the voice settings before it reaches the room table.
  return TheNameConfCtrl().RecConf(*call, RoomName(Arg(0)), Voice().Resolve(*file));
}

HV_BUILTIN_OF(TelOper, RecConfCh) {
  TagHvCall* call = Call();
  const auto line = IntArg(Arg(1));
  const auto file = TextArg(Arg(2));
  if (!call || !line || !file) return kBadArgument;
  // An empty file stays empty instead of being resolved, which RecConfCh takes as a mere query of
  // a running recording.
  const std::string path = file->empty() ? std::string() : Voice().Resolve(*file);
  return TheNameConfCtrl().RecConfCh(*call, RoomName(Arg(0)), *line, path);
}

HV_BUILTIN_OF(TelOper, PlayConf) {
  TagHvCall* call = Call();
  const auto file = TextArg(Arg(1));
  const auto wait = IntArg(Arg(2));
  if (!call || !file || !wait) return kBadArgument;
  // The wait flag goes through unchanged; with a nonzero value this builtin blocks until the play
  // ends or the line goes.
  return TheNameConfCtrl().PlayConf(*call, RoomName(Arg(0)), Voice().Resolve(*file), *wait);
}

}  // namespace

void RegisterConfBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"JoinConf(", &MakeBuiltin<TagJoinConf>},     {"ExitConf(", &MakeBuiltin<TagExitConf>},
      {"GetConfNum(", &MakeBuiltin<TagGetConfNum>}, {"IsInConf(", &MakeBuiltin<TagIsInConf>},
      {"RecConf(", &MakeBuiltin<TagRecConf>},       {"RecConfCh(", &MakeBuiltin<TagRecConfCh>},
      {"PlayConf(", &MakeBuiltin<TagPlayConf>},
  };
  r.Register(kTable);
}

}  // namespace hv
