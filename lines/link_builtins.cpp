// Linking lines: LinkTo, ListenTo, UnlinkTo, UnlinkAll, GetLinkList.
#include <vector>

#include "lines/hvcall.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"
#include "script/map.h"

namespace hv {
namespace {

// One operator serves the three builtins that take a line and a mode; the member pointer chooses
// which TagHvCall method receives them.
template <int (TagHvCall::*Op)(int, int)>
class CallLinkOper : public TelOper {
 public:
  explicit CallLinkOper(const BuiltinCall& c) : TelOper(c) {}
  int Run() override {
    const auto line = IntArg(Arg(0));
    const auto mode = IntArg(Arg(1));
    TagHvCall* call = Call();
    // An argument IntArg cannot read, or a script with no call, gives kBadArgument without
    // touching the call; otherwise the method's result is returned.
    if (!line || !mode || !call) return kBadArgument;
    return (call->*Op)(*line, *mode);
  }
};

using TagLinkTo = CallLinkOper<&TagHvCall::LinkTo>;
using TagListenTo = CallLinkOper<&TagHvCall::ListenTo>;
using TagUnlinkTo = CallLinkOper<&TagHvCall::UnlinkTo>;

HV_BUILTIN_OF(TelOper, UnlinkAll) {
  TagHvCall* call = Call();
  return call ? call->UnlinkAll() : kBadArgument;
}

// A new map whose keys 0..n-1 hold the list's values in order.
void StoreList(TagVar& var, const std::vector<int>& list) {
  // A constant variable keeps its value and the list is dropped.
  if (var.isConst) return;
  // The variable gets a fresh map, so its old elements are gone; when SetMap fails nothing is
  // stored.
  if (!var.SetMap(NewMap())) return;
  TagVar key;
  for (size_t i = 0; i < list.size(); ++i) {
    key.SetInt(int32_t(i));
    // List {5, 7} gives the map 0→5, 1→7.
    var.Element(key).SetInt(list[i]);
  }
}

HV_BUILTIN_OF(TelOper, GetLinkList) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  std::vector<int> lists[3];
  // The three lists go to arguments 0, 1 and 2 in order, and they are stored whatever r is.
  const int r = call->GetLinkList(lists[0], lists[1], lists[2]);
  for (size_t i = 0; i < 3; ++i) StoreList(Arg(i), lists[i]);
  return r;
}

}  // namespace

void RegisterLinkBuiltins(BuiltinRegistry& r) {
  // Each name is registered with its opening parenthesis.
  static const BuiltinEntry kTable[] = {
      {"LinkTo(", &MakeBuiltin<TagLinkTo>},           {"ListenTo(", &MakeBuiltin<TagListenTo>},
      {"UnlinkTo(", &MakeBuiltin<TagUnlinkTo>},       {"UnlinkAll(", &MakeBuiltin<TagUnlinkAll>},
      {"GetLinkList(", &MakeBuiltin<TagGetLinkList>},
  };
  r.Register(kTable);
}

}  // namespace hv
