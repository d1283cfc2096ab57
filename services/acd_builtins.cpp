// The ACD queue built-ins: messages enter and leave the named groups through
// the line's current message, which the script then reads with GetMsgField.
#include "services/line_services.h"

#include "services/acd.h"
#include "services/msg_oper.h"

namespace hv {
namespace {

// AcdListSend(group name, field count): the current message's sender and
// type go as they stand.
HV_BUILTIN_OF(MsgOper, AcdListSend) {
  TagMsgFields& m = Current();
  m.SetFieldCount(Arg(1).ToInt());
  m.callSeq = 0;
  return TheAcdList().Post(Arg(0).ToText(), m);
}

// AcdListRead(): the field count of the message read, 0 when none.
HV_BUILTIN_OF(MsgOper, AcdListRead) {
  TagMsgFields& m = Current();
  return TheAcdList().ReadOldest(Line().lineNo, m) ? m.fieldCount : 0;
}

// AcdListWrite(mode, value, target index, new value): 1 when a message changed.
HV_BUILTIN(AcdListWrite) { return TheAcdList().UpdateFirst(Arg(0).ToInt(), Arg(1), Arg(2).ToInt(), Arg(3)) ? 1 : 0; }

// AcdListRecv(field index, value): the field count of the message taken, 0 when none.
HV_BUILTIN_OF(MsgOper, AcdListRecv) {
  TagMsgFields& m = Current();
  return TheAcdList().TakeByField(Line().lineNo, Arg(0).ToInt(), Arg(1), m) ? m.fieldCount : 0;
}

// AcdListClear(field index, value): 1 when messages were removed.
HV_BUILTIN(AcdListClear) { return TheAcdList().ClearByField(Arg(0).ToInt(), Arg(1)) ? 1 : 0; }

// AcdListNum(group name).
HV_BUILTIN(AcdListNum) { return TheAcdList().GroupLength(Arg(0).ToText()); }

}  // namespace

void RegisterAcdBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"AcdListSend(", &MakeBuiltin<TagAcdListSend>},   {"AcdListRead(", &MakeBuiltin<TagAcdListRead>},
      {"AcdListWrite(", &MakeBuiltin<TagAcdListWrite>}, {"AcdListRecv(", &MakeBuiltin<TagAcdListRecv>},
      {"AcdListClear(", &MakeBuiltin<TagAcdListClear>}, {"AcdListNum(", &MakeBuiltin<TagAcdListNum>},
  };
  r.Register(kTable);
}

}  // namespace hv
