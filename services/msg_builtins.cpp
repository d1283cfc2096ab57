// The message queue built-ins: sending the current message, receiving,
// reading, changing, counting and clearing messages of any line's queues and
// of the process-wide ones, the current message's fields and the ordering of
// a queue. Every queue operation first names its queue (ResolveQueue): -1 bad
// queue, -2 bad line, -3 a line without a script, and nothing else happens.
#include "services/line_services.h"

#include <string>

#include "services/msg_oper.h"

namespace hv {
namespace {

// A receive: ok := 0 first; the accepted message goes into the current
// message, whose sender, type, field 0 and field count go to the outs.
class RecvOper : public MsgOper {
 public:
  using MsgOper::MsgOper;

 protected:
  static constexpr size_t kNoArg = size_t(-1);
  struct Outs {
    size_t sender, type, field0, count, ok;  // argument indexes (type may be kNoArg)
  };
  int Receive(const MsgMatch& match, const Outs& o) {
    Arg(o.ok).SetInt(0);
    const QueueRef q = Queue(0, 1);
    if (!q.queue) return q.status;
    TagMsgFields& m = Current();
    if (!q.queue->TakeFirstMatch(match, m)) return 0;
    Arg(o.sender).SetInt(m.senderLine);
    if (o.type != kNoArg) Arg(o.type).Assign(m.type);
    Arg(o.field0).Assign(m.fields[0]);
    Arg(o.count).SetInt(m.fieldCount);
    Arg(o.ok).SetInt(1);
    return 1;
  }
};

// The current message's field of an index argument, or null outside 0..19.
TagVar* FieldAt(TagMsgFields& m, const TagVar& index) {
  const int32_t i = index.ToInt();
  return i >= 0 && i < kMsgFieldMax ? &m.fields[size_t(i)] : nullptr;
}

// SendMsg(line, queue, type, field count).
HV_BUILTIN_OF(MsgOper, SendMsg) {
  TagMsgFields& m = Current();
  m.senderLine = Line().lineNo;
  m.type.Assign(Arg(2));
  m.SetFieldCount(Arg(3).ToInt());
  m.callSeq = 0;
  const QueueRef q = Queue(0, 1);
  return q.queue ? q.queue->AddMsg(m) : q.status;
}

// RecvMsg(line, queue, sender, type, field 0, field count, ok).
HV_BUILTIN_OF(RecvOper, RecvMsg) { return Receive(MsgMatch::All(), {2, 3, 4, 5, 6}); }

// RecvMsgForType(line, queue, type, sender, field 0, field count, ok).
HV_BUILTIN_OF(RecvOper, RecvMsgForType) { return Receive(MsgMatch::ByType(Arg(2)), {3, kNoArg, 4, 5, 6}); }

// RecvMsgForField(line, queue, index, value, sender, type, field 0, field count, ok).
HV_BUILTIN_OF(RecvOper, RecvMsgForField) { return Receive(MsgMatch::ByField(Arg(2).ToInt(), Arg(3)), {4, 5, 6, 7, 8}); }

// RecvMsgFor2Field(line, queue, index 1, value 1, or, index 2, value 2,
// sender, type, field 0, field count, ok).
HV_BUILTIN_OF(RecvOper, RecvMsgFor2Field) {
  const MsgMatch match = MsgMatch::ByTwoFields(Arg(2).ToInt(), Arg(3), Arg(4).ToInt() != 0, Arg(5).ToInt(), Arg(6));
  return Receive(match, {7, 8, 9, 10, 11});
}

// ClearMsg(line, queue).
HV_BUILTIN_OF(MsgOper, ClearMsg) {
  const QueueRef q = Queue(0, 1);
  return q.queue ? q.queue->ClearAll() : q.status;
}

// ClearMsgFrom(line, queue, sender line).
HV_BUILTIN_OF(MsgOper, ClearMsgFrom) {
  const QueueRef q = Queue(0, 1);
  return q.queue ? q.queue->RemoveMatching(MsgMatch::BySender(Arg(2).ToInt())) : q.status;
}

// ClearMsgForType(line, queue, type).
HV_BUILTIN_OF(MsgOper, ClearMsgForType) {
  const QueueRef q = Queue(0, 1);
  return q.queue ? q.queue->RemoveMatching(MsgMatch::ByType(Arg(2))) : q.status;
}

// ClearMsgForField(line, queue, index, value).
HV_BUILTIN_OF(MsgOper, ClearMsgForField) {
  const QueueRef q = Queue(0, 1);
  return q.queue ? q.queue->RemoveMatching(MsgMatch::ByField(Arg(2).ToInt(), Arg(3))) : q.status;
}

// A count into its out argument, which is also the result.
int CountTo(TagVar& out, int n) {
  out.SetInt(n);
  return n;
}

// GetMsgNum(line, queue, count).
HV_BUILTIN_OF(MsgOper, GetMsgNum) {
  const QueueRef q = Queue(0, 1);
  return q.queue ? CountTo(Arg(2), q.queue->MsgCount()) : q.status;
}

// GetMsgNumForType(line, queue, type, count).
HV_BUILTIN_OF(MsgOper, GetMsgNumForType) {
  const QueueRef q = Queue(0, 1);
  return q.queue ? CountTo(Arg(3), q.queue->CountMatching(MsgMatch::ByType(Arg(2)))) : q.status;
}

// GetMsgNumForField(line, queue, index, value, count).
HV_BUILTIN_OF(MsgOper, GetMsgNumForField) {
  const QueueRef q = Queue(0, 1);
  return q.queue ? CountTo(Arg(4), q.queue->CountMatching(MsgMatch::ByField(Arg(2).ToInt(), Arg(3)))) : q.status;
}

// SetMsgField(index, value): the field count is not changed.
HV_BUILTIN_OF(MsgOper, SetMsgField) {
  TagVar* field = FieldAt(Current(), Arg(0));
  if (!field) return -1;
  field->Assign(Arg(1));
  return 0;
}

// GetMsgField(index, value).
HV_BUILTIN_OF(MsgOper, GetMsgField) {
  TagVar* field = FieldAt(Current(), Arg(0));
  if (!field) return -1;
  Arg(1).Assign(*field);
  return 0;
}

// GetMsgFieldVal(index): a value built-in; no value outside 0..19.
HV_BUILTIN_OF(MsgOper, GetMsgFieldVal) {
  TagVar* field = FieldAt(Current(), Arg(0));
  if (field) {
    ValueTarget().Assign(*field);
  } else {
    ValueTarget().SetNull();
  }
  return 0;
}

// CountMsg(line, queue, key index, map).
HV_BUILTIN_OF(MsgOper, CountMsg) {
  const QueueRef q = Queue(0, 1);
  return q.queue ? q.queue->CountByKey(Arg(2).ToInt(), Arg(3)) : q.status;
}

// ReadMsg(line, queue, mode, value, sender, type): the message stays queued.
HV_BUILTIN_OF(MsgOper, ReadMsg) {
  const QueueRef q = Queue(0, 1);
  if (!q.queue) return q.status;
  TagMsgFields& m = Current();
  if (!q.queue->PeekFirstMatch(MsgMatch::ByMode(Arg(2).ToInt(), Arg(3)), m)) return 0;
  Arg(4).SetInt(m.senderLine);
  Arg(5).Assign(m.type);
  return 1;
}

// ReadMsgFor(line, queue, match index, value, output index, text).
HV_BUILTIN_OF(MsgOper, ReadMsgFor) {
  const QueueRef q = Queue(0, 1);
  if (!q.queue) return q.status;
  std::string text;
  const int n = q.queue->JoinMatching(Arg(2).ToInt(), Arg(3), Arg(4).ToInt(), text);
  if (n > 0) Arg(5).SetBytes(text);
  return n;
}

// WriteMsg(line, queue, mode, value, target index, new value).
HV_BUILTIN_OF(MsgOper, WriteMsg) {
  const QueueRef q = Queue(0, 1);
  if (!q.queue) return q.status;
  return q.queue->UpdateFirstMatch(MsgMatch::ByMode(Arg(2).ToInt(), Arg(3)), Arg(4).ToInt(), Arg(5));
}

// SetMsgOrderBy(line, queue, field index, direction).
HV_BUILTIN_OF(MsgOper, SetMsgOrderBy) {
  const QueueRef q = Queue(0, 1);
  return q.queue ? q.queue->SetOrderColumn(Arg(2).ToInt(), Arg(3).ToInt()) : q.status;
}

}  // namespace

void RegisterMsgBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"SendMsg(", &MakeBuiltin<TagSendMsg>},
      {"RecvMsg(", &MakeBuiltin<TagRecvMsg>},
      {"RecvMsgForType(", &MakeBuiltin<TagRecvMsgForType>},
      {"RecvMsgForField(", &MakeBuiltin<TagRecvMsgForField>},
      {"RecvMsgFor2Field(", &MakeBuiltin<TagRecvMsgFor2Field>},
      {"ClearMsg(", &MakeBuiltin<TagClearMsg>},
      {"ClearMsgFrom(", &MakeBuiltin<TagClearMsgFrom>},
      {"ClearMsgForType(", &MakeBuiltin<TagClearMsgForType>},
      {"ClearMsgForField(", &MakeBuiltin<TagClearMsgForField>},
      {"GetMsgNum(", &MakeBuiltin<TagGetMsgNum>},
      {"GetMsgNumForType(", &MakeBuiltin<TagGetMsgNumForType>},
      {"GetMsgNumForField(", &MakeBuiltin<TagGetMsgNumForField>},
      {"SetMsgField(", &MakeBuiltin<TagSetMsgField>},
      {"GetMsgField(", &MakeBuiltin<TagGetMsgField>},
      {"GetMsgFieldVal(", &MakeBuiltin<TagGetMsgFieldVal>},
      {"CountMsg(", &MakeBuiltin<TagCountMsg>},
      {"ReadMsg(", &MakeBuiltin<TagReadMsg>},
      {"ReadMsgFor(", &MakeBuiltin<TagReadMsgFor>},
      {"WriteMsg(", &MakeBuiltin<TagWriteMsg>},
      {"SetMsgOrderBy(", &MakeBuiltin<TagSetMsgOrderBy>},
  };
  r.Register(kTable);
}

}  // namespace hv
