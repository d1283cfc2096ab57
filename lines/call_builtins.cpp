// Call control and call data: WaitRing, IsRings, IsRinging, Answer, Hangup,
// OutCall, Dial, CheckDial, SetDialOn, SetDialFailedTo, TransferTo, MakeRing,
// GetHookState, OpenLine, CloseLine, SetNobkringAns, SetMaxTalkTime,
// SetCallerId, SetSubAddr, SetFirstCalleeId, SetCharge, GetCallerId,
// GetCalleeId, GetFirstCalleeId, SetHangupCause, SetCallType.
#include <string>

#include "lines/hvcall.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"

namespace hv {
namespace {

// An operation of the call that takes one integer and returns its result.
// One that waits for or takes an inbound call (inbound) first forgets an
// outbound call the script left unchecked, for the call figures.
template <int (TagHvCall::*Op)(int), bool inbound = false>
class CallIntOper : public TelOper {
 public:
  // Each run wraps one script call; the member-function pointer Op picks the TagHvCall operation
  // at compile time.
  explicit CallIntOper(const BuiltinCall& c) : TelOper(c) {}
  int Run() override {
    const auto n = IntArg(Arg(0));
    TagHvCall* call = Call();
    // A missing integer argument or a line without a call object both yield kBadArgument before
    // anything reaches the call.
    if (!n || !call) return kBadArgument;
    // Only WaitRing and IsRings are instantiated with inbound true; SetMaxTalkTime goes straight
    // to the call.
    if constexpr (inbound) call->NoteInboundWait();
    return (call->*Op)(*n);
  }
};

using TagWaitRing = CallIntOper<&TagHvCall::WaitRing, true>;
using TagIsRings = CallIntOper<&TagHvCall::IsRings, true>;
using TagSetMaxTalkTime = CallIntOper<&TagHvCall::SetMaxTalkTime>;

// A number to dial: a text of at most 99 characters.
int ReadNumber(const TagVar& v, std::string_view& out) {
  const auto number = TextArg(v);
  if (!number) return kBadArgument;
  // The length is checked on the text's size: a text exactly kMaxDialNumber long passes, one
  // character more gives kNumberTooLong.
  if (number->size() > kMaxDialNumber) return kNumberTooLong;
  out = *number;
  return 0;
}

// After Dial and CheckDial: a failure switches the call to state 11 when the
// script asked for it, else it becomes the last call result.
void NoteDialFailure(TagHvCall& call, TagTelBasic& instance, int result) {
  // Zero and positive results are not failures and leave both the call and the instance untouched.
  if (result >= 0) return;
  call.NoteOutboundFailure();
  // With dialFailedTo == 1 the instance's lastDialResult is not updated, so it keeps whatever
  // value it had before.
  if (call.dialFailedTo == 1) {
    call.state.store(kCallDialFailed);
  } else {
    instance.lastDialResult = result;
  }
}

HV_BUILTIN_OF(TelOper, IsRinging) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  std::string caller, callee;
  // Called before the query, as in WaitRing and Answer, so an unchecked outbound call is dropped
  // from the call figures.
  call->NoteInboundWait();
  const int r = call->IsRinging(caller, callee);
  // The two script variables are written only when a ring is reported (r > 0); otherwise they keep
  // their old contents.
  if (r > 0) {
    Arg(0).SetBytes(caller);
    Arg(1).SetBytes(callee);
  }
  return r;
}

HV_BUILTIN_OF(TelOper, Answer) {
  const auto flag = IntArg(Arg(0));
  TagHvCall* call = Call();
  if (!flag || !call) return kBadArgument;
  call->NoteInboundWait();
  // Any nonzero flag is narrowed to 1, so Answer(5) behaves like Answer(1).
  return call->Answer(*flag != 0 ? 1 : 0);
}

HV_BUILTIN_OF(TelOper, Hangup) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  // Hangup's own outcome is not reported: the builtin returns 0 whenever a call object exists.
  call->Hangup();
  return 0;
}

HV_BUILTIN_OF(TelOper, OutCall) {
  std::string_view number;
  if (int rc = ReadNumber(Arg(0), number); rc != 0) return rc;
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  // The start is noted before the attempt; a negative result is then noted as a failure.
  call->NoteOutboundStart();
  const int r = call->OutCall(number);
  // Unlike Dial, OutCall stores every result, success included, as the last dial result, and on
  // failure with dialFailedTo == 1 it also switches the state to kCallDialFailed.
  LineInstance(Body()).lastDialResult = r;
  if (r < 0) call->NoteOutboundFailure();
  if (r < 0 && call->dialFailedTo == 1) call->state.store(kCallDialFailed);
  return r;
}

HV_BUILTIN_OF(TelOper, Dial) {
  std::string_view number;
  if (int rc = ReadNumber(Arg(0), number); rc != 0) return rc;
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  call->NoteOutboundStart();
  const int r = call->Dial(number);
  NoteDialFailure(*call, LineInstance(Body()), r);
  return r;
}

HV_BUILTIN_OF(TelOper, CheckDial) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  // No NoteOutboundStart here, unlike Dial; only the shared failure bookkeeping follows the check.
  const int r = call->CheckDial();
  NoteDialFailure(*call, LineInstance(Body()), r);
  return r;
}

HV_BUILTIN_OF(TelOper, SetDialOn) {
  const auto flag = IntArg(Arg(0));
  const auto seconds = IntArg(Arg(1));
  TagHvCall* call = Call();
  if (!flag || !seconds || !call) return kBadArgument;
  call->SetDialOn(*flag, *seconds);
  // Returns the flag the script passed, not anything from the call.
  return *flag;
}

HV_BUILTIN_OF(TelOper, SetDialFailedTo) {
  const auto n = IntArg(Arg(0));
  TagHvCall* call = Call();
  if (!n || !call) return kBadArgument;
  // Stored as given; only the value 1 is tested (by NoteDialFailure and OutCall), and any other
  // value reports failures through lastDialResult.
  call->dialFailedTo = *n;
  return *n;
}

HV_BUILTIN_OF(TelOper, TransferTo) {
  std::string_view number;
  // ReadNumber runs first, so an overlong number gives kNumberTooLong even on a line with no call
  // object.
  if (int rc = ReadNumber(Arg(0), number); rc != 0) return rc;
  TagHvCall* call = Call();
  return call ? call->TransferTo(number) : kBadArgument;
}

HV_BUILTIN_OF(TelOper, MakeRing) {
  const auto text = TextArg(Arg(0));
  TagHvCall* call = Call();
  if (!text || !call) return kBadArgument;
  // Unlike the dial numbers, this text gets no length check here.
  return call->MakeRing(*text);
}

HV_BUILTIN_OF(TelOper, GetHookState) {
  TagHvCall* call = Call();
  return call ? call->GetHookState() : kBadArgument;
}

HV_BUILTIN_OF(TelOper, OpenLine) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  call->OpenLine();
  return 0;
}

HV_BUILTIN_OF(TelOper, CloseLine) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  call->CloseLine();
  return 0;
}

HV_BUILTIN_OF(TelOper, SetNobkringAns) {
  const auto flag = IntArg(Arg(0));
  TagHvCall* call = Call();
  if (!flag || !call) return kBadArgument;
  // Any nonzero integer becomes true.
  call->SetNobkringAns(*flag != 0);
  return 0;
}

HV_BUILTIN_OF(TelOper, SetCallerId) {
  const auto number = TextArg(Arg(0));
  TagHvCall* call = Call();
  if (!number || !call) return kBadArgument;
  call->SetCallerId(*number);
  return 0;
}

HV_BUILTIN_OF(TelOper, SetSubAddr) {
  const auto a = TextArg(Arg(0));
  const auto b = TextArg(Arg(1));
  TagHvCall* call = Call();
  if (!a || !b || !call) return kBadArgument;
  call->SetSubAddr(*a, *b);
  return 0;
}

HV_BUILTIN_OF(TelOper, SetFirstCalleeId) {
  const auto number = TextArg(Arg(0));
  const auto n = IntArg(Arg(1));
  TagHvCall* call = Call();
  if (!number || !n || !call) return kBadArgument;
  call->SetFirstCalleeId(*number, *n);
  return 0;
}

HV_BUILTIN_OF(TelOper, SetCharge) {
  const auto flag = IntArg(Arg(0));
  TagHvCall* call = Call();
  if (!flag || !call) return kBadArgument;
  // The call's own result is returned, unlike the other setters here, which return 0 or their
  // argument.
  return call->SetCharge(*flag != 0);
}

// GetCallerId / GetCalleeId / GetFirstCalleeId(var).
template <int (TagHvCall::*Op)(std::string&)>
class CallNumberOper : public TelOper {
 public:
  explicit CallNumberOper(const BuiltinCall& c) : TelOper(c) {}
  int Run() override {
    TagHvCall* call = Call();
    if (!call) return kBadArgument;
    // Cleared first, so a getter that writes nothing hands the script an empty text.
    number_.clear();
    const int r = (call->*Op)(number_);
    // Only a nonempty number is logged, but the script variable is set in every case, even to an
    // empty text.
    if (!number_.empty()) call->LineLog(number_);
    Arg(0).SetBytes(number_);
    return r;
  }

 private:
  std::string number_;
};

using TagGetCallerId = CallNumberOper<&TagHvCall::GetCallerId>;
using TagGetCalleeId = CallNumberOper<&TagHvCall::GetCalleeId>;
using TagGetFirstCalleeId = CallNumberOper<&TagHvCall::GetFirstCalleeId>;

HV_BUILTIN_OF(TelOper, SetHangupCause) {
  const auto n = IntArg(Arg(0));
  TagHvCall* call = Call();
  if (!n || !call) return kBadArgument;
  call->SetHangupCause(*n);
  // Returns the integer the script passed, not a result from the call.
  return *n;
}

HV_BUILTIN_OF(TelOper, SetCallType) {
  const auto n = IntArg(Arg(0));
  TagHvCall* call = Call();
  if (!n || !call) return kBadArgument;
  call->SetCallType(*n);
  // As with SetHangupCause, the passed integer is the result.
  return *n;
}

}  // namespace

void RegisterCallBuiltins(BuiltinRegistry& r) {
  // Each key is the builtin's name with its opening parenthesis; the static table is built once
  // and handed to the registry.
  static const BuiltinEntry kTable[] = {
      {"WaitRing(", &MakeBuiltin<TagWaitRing>},
      {"IsRings(", &MakeBuiltin<TagIsRings>},
      {"IsRinging(", &MakeBuiltin<TagIsRinging>},
      {"Answer(", &MakeBuiltin<TagAnswer>},
      {"Hangup(", &MakeBuiltin<TagHangup>},
      {"OutCall(", &MakeBuiltin<TagOutCall>},
      {"Dial(", &MakeBuiltin<TagDial>},
      {"CheckDial(", &MakeBuiltin<TagCheckDial>},
      {"SetDialOn(", &MakeBuiltin<TagSetDialOn>},
      {"SetDialFailedTo(", &MakeBuiltin<TagSetDialFailedTo>},
      {"TransferTo(", &MakeBuiltin<TagTransferTo>},
      {"MakeRing(", &MakeBuiltin<TagMakeRing>},
      {"GetHookState(", &MakeBuiltin<TagGetHookState>},
      {"OpenLine(", &MakeBuiltin<TagOpenLine>},
      {"CloseLine(", &MakeBuiltin<TagCloseLine>},
      {"SetNobkringAns(", &MakeBuiltin<TagSetNobkringAns>},
      {"SetMaxTalkTime(", &MakeBuiltin<TagSetMaxTalkTime>},
      {"SetCallerId(", &MakeBuiltin<TagSetCallerId>},
      {"SetSubAddr(", &MakeBuiltin<TagSetSubAddr>},
      {"SetFirstCalleeId(", &MakeBuiltin<TagSetFirstCalleeId>},
      {"SetCharge(", &MakeBuiltin<TagSetCharge>},
      {"GetCallerId(", &MakeBuiltin<TagGetCallerId>},
      {"GetCalleeId(", &MakeBuiltin<TagGetCalleeId>},
      {"GetFirstCalleeId(", &MakeBuiltin<TagGetFirstCalleeId>},
      {"SetHangupCause(", &MakeBuiltin<TagSetHangupCause>},
      {"SetCallType(", &MakeBuiltin<TagSetCallType>},
  };
  r.Register(kTable);
}

}  // namespace hv
