// Fax: SetFaxLocalId, GetFaxResource, SendFax, RecvFax on the line's call
// object, and Txt2FaxFile, which needs no line.
#include "lines/hvcall.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"
#include "lines/txt2fax.h"

namespace hv {
namespace {

HV_BUILTIN_OF(TelOper, SetFaxLocalId) {
  const auto text = TextArg(Arg(0));
  TagHvCall* call = Call();
  if (!text || !call) return kBadArgument;
  call->SetFaxLocalId(*text);
  return 0;
}

// GetFaxResource(inUse, total): the fax channels in use and in all.
HV_BUILTIN_OF(TelOper, GetFaxResource) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  int inUse = 0;
  int total = 0;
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

// Txt2FaxFile(text file, fax file, directory): a text or fax file that is no
// text cannot be read or created (-3); without a directory there is no code
// table (-1).
HV_BUILTIN_OF(TelOper, Txt2FaxFile) {
  const auto text = TextArg(Arg(0));
  const auto fax = TextArg(Arg(1));
  const auto directory = TextArg(Arg(2));
  if (!directory) return kFaxNoCodeTable;
  if (!text || !fax) return kFaxBadFile;
  return Txt2FaxFile(*text, *fax, *directory);
}

}  // namespace

void RegisterFaxBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"SetFaxLocalId(", &MakeBuiltin<TagSetFaxLocalId>},
      {"GetFaxResource(", &MakeBuiltin<TagGetFaxResource>},
      {"SendFax(", &MakeBuiltin<TagSendFax>},
      {"RecvFax(", &MakeBuiltin<TagRecvFax>},
      {"Txt2FaxFile(", &MakeBuiltin<TagTxt2FaxFile>},
  };
  r.Register(kTable);
}

}  // namespace hv
