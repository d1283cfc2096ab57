// Fax on the line: SetFaxLocalId, GetFaxResource, SendFax, RecvFax. The
// line's call object does the work (a trunk on a channel of the boards' fax
// pool); lines without fax keep the defaults.
#include <string>

#include "lines/hvcall.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"

namespace hv {
namespace {

HV_BUILTIN_OF(TelOper, SetFaxLocalId) {
  const auto text = TextArg(Arg(0));
  TagHvCall* call = Call();
  if (!text || !call) return kBadArgument;
  call->SetFaxLocalId(*text);
  return 0;
}

// GetFaxResource(var, var): the fax channels in use and in all.
HV_BUILTIN_OF(TelOper, GetFaxResource) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  int inUse = 0, total = 0;
  call->GetFaxResource(inUse, total);
  Arg(0).SetInt(inUse);
  Arg(1).SetInt(total);
  return 0;
}

HV_BUILTIN_OF(TelOper, SendFax) {
  const auto file = TextArg(Arg(0));
  TagHvCall* call = Call();
  if (!file || !call) return kBadArgument;
  return call->SendFax(*file);
}

HV_BUILTIN_OF(TelOper, RecvFax) {
  const auto file = TextArg(Arg(0));
  TagHvCall* call = Call();
  if (!file || !call) return kBadArgument;
  return call->RecvFax(*file);
}

}  // namespace

void RegisterFaxBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"SetFaxLocalId(", &MakeBuiltin<TagSetFaxLocalId>},
      {"GetFaxResource(", &MakeBuiltin<TagGetFaxResource>},
      {"SendFax(", &MakeBuiltin<TagSendFax>},
      {"RecvFax(", &MakeBuiltin<TagRecvFax>},
  };
  r.Register(kTable);
}

}  // namespace hv
