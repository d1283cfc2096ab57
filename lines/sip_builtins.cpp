// The SIP layer and its instant messages: Sip* and Im* built-ins. They pass
// their arguments to the call operation of the same name and copy its
// outputs into their variables; without the SIP layer the call gives its
// defaults. The SetOnSip* built-ins also register the script function as the
// process-wide handler (lines/sip_handlers.h).
#include <array>
#include <string>
#include <vector>

#include "lines/hvcall.h"
#include "lines/sip_handlers.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"
#include "lines/voice_settings.h"

namespace hv {
namespace {

// Limits are applied after the layer returns, for example a 5000-byte peer message reaches the
// script as its first 4096 bytes.
constexpr size_t kPeerMsgMax = 4096;   // SipGetPeerMsg: first text
// Applied through CutText, so only string outputs are cut; numeric outputs are left as the layer
// wrote them.
constexpr size_t kProxyTextMax = 300;  // SipProxyRecv: first two texts
// Preset into SipGetAccAddr's fourth argument before the call, so it remains when the layer writes
// nothing there.
constexpr int kNoAccountNumber = 999999;

using ArgsOp = int (TagHvCall::*)(CallArgs);

// Arguments handed through unchanged.
template <ArgsOp Op>
class PassOper : public TelOper {
 public:
  explicit PassOper(const BuiltinCall& c) : TelOper(c) {}
  // With no call object the arguments are not touched and kBadArgument is returned; otherwise the
  // script's arguments go to the operation through the member pointer.
  int Run() override {
    TagHvCall* call = Call();
    return call ? (call->*Op)(CallArgs(Args())) : kBadArgument;
  }
};

// A value built-in: the arguments and, last, the variable that receives the
// field's text (empty unless the layer writes it).
template <ArgsOp Op>
class FieldOper : public TelOper {
 public:
  // The argument list is copied once with a trailing null slot, so the operation always receives
  // one more argument than the script gave, the last being the value target.
  explicit FieldOper(const BuiltinCall& c) : TelOper(c), args_(Args()) { args_.push_back(nullptr); }
  int Run() override {
    // Cleared before the null check, so the target reads empty when there is no call object or
    // when the layer does not write it.
    TagVar& target = ValueTarget();
    target.SetString("");
    TagHvCall* call = Call();
    if (!call) return kBadArgument;
    // Refilled on every Run because ValueTarget is looked up anew each time.
    args_.back() = &target;
    return (call->*Op)(CallArgs(args_));
  }

 private:
  std::vector<TagVar*> args_;
};

// Only string variables are shortened, for example a 350-byte text with max 300 keeps its first
// 300 bytes.
void CutText(TagVar& v, size_t max) {
  if (v.kind == kVarString && v.str.size() > max) v.SetBytes(std::string_view(v.str).substr(0, max));
}

HV_BUILTIN_OF(TelOper, SipGetDestAddr) {
  const auto text = TextArg(Arg(0));
  TagHvCall* call = Call();
  // A non-text first argument fails before the layer is asked.
  if (!text || !call) return kBadArgument;
  std::string addr;
  const int r = call->SipGetDestAddr(*text, addr);
  // Written whatever r is, so on failure the script gets whatever address text the layer left,
  // possibly empty.
  Arg(1).SetBytes(addr);
  return r;
}

HV_BUILTIN_OF(TelOper, SipGetAccAddr) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  // Outputs are preset so the script sees an empty text and kNoAccountNumber when the layer leaves
  // them alone.
  Arg(2).SetString("");
  Arg(3).SetInt(kNoAccountNumber);
  return call->SipGetAccAddr(CallArgs(Args()));
}

HV_BUILTIN_OF(TelOper, SipGetPeerMsg) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  std::string a, b;
  const int r = call->SipGetPeerMsg(a, b);
  Arg(0).SetBytes(std::string_view(a).substr(0, kPeerMsgMax));
  // Both outputs are written whatever r is; only the first is limited.
  Arg(1).SetBytes(b);
  return r;
}

HV_BUILTIN_OF(TelOper, SipGetRtpCount) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  // Counts start at zero so an absent or silent layer reports none.
  Arg(0).SetInt(0);
  Arg(1).SetInt(0);
  return call->SipGetRtpCount(CallArgs(Args()));
}

// SetOnSipGetAccPwd / SetOnSipGetAccPwdIp / SetOnSipRegisterNotify(f).
template <SipHandlerKind Kind, ArgsOp Op>
class TagSetOnSip : public TelOper {
 public:
  explicit TagSetOnSip(const BuiltinCall& c) : TelOper(c) {}
  int Run() override {
    TagHvCall* call = Call();
    if (!call) return kBadArgument;
    // The registration ends with the voice settings of the instance that owns
    // the body (a RunHvs child's own, not its calling line's).
    VoiceSettings(Body().Root());
    // The handler is registered before the operation runs, so the registration stands even when
    // the operation returns an error; with no call object nothing is registered.
    RegisterSipHandler(Kind, Arg(0), Body());
    return (call->*Op)(CallArgs(Args()));
  }
};

HV_BUILTIN_OF(TelOper, SipProxyRecv) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  // The layer writes full texts; they are cut only afterwards.
  const int r = call->SipProxyRecv(CallArgs(Args()));
  CutText(Arg(0), kProxyTextMax);
  CutText(Arg(1), kProxyTextMax);
  return r;
}

HV_BUILTIN_OF(TelOper, SipGetAccStat) {
  const auto account = TextArg(Arg(0));
  TagHvCall* call = Call();
  if (!account || !call) return kBadArgument;
  return call->SipGetAccStat(*account);
}

HV_BUILTIN_OF(TelOper, ImSend) {
  const auto dest = TextArg(Arg(0));
  TagHvCall* call = Call();
  if (!dest || !call) return kBadArgument;
  // Checked before the layer sees the destination; longer than kMaxDialNumber bytes gives
  // kNumberTooLong.
  if (dest->size() > kMaxDialNumber) return kNumberTooLong;
  return call->ImSend(CallArgs(Args()));
}

// ImRead(var1..var4): the four texts are assigned only for a positive result.
HV_BUILTIN_OF(TelOper, ImRead) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  // Temporaries receive the layer's outputs so that the script's four variables keep their old
  // values unless the result is positive.
  std::array<TagVar, 4> out;
  std::array<TagVar*, 4> ptrs{&out[0], &out[1], &out[2], &out[3]};
  for (TagVar& v : out) v.SetString("");
  const int r = call->ImRead(CallArgs(ptrs));
  if (r > 0) {
    for (size_t i = 0; i < out.size(); ++i) Arg(i).Assign(out[i]);
  }
  return r;
}

}  // namespace

void RegisterSipBuiltins(BuiltinRegistry& r) {
  // Each entry maps a script name, including its opening parenthesis, to the factory that builds
  // the operation.
  static const BuiltinEntry kTable[] = {
      {"SipGetDestAddr(", &MakeBuiltin<TagSipGetDestAddr>},
      {"SipGetAccAddr(", &MakeBuiltin<TagSipGetAccAddr>},
      {"SipGetPeerMsg(", &MakeBuiltin<TagSipGetPeerMsg>},
      {"SipSetDialRoute(", &MakeBuiltin<PassOper<&TagHvCall::SipSetDialRoute>>},
      {"SipSetRtpAddr(", &MakeBuiltin<PassOper<&TagHvCall::SipSetRtpAddr>>},
      {"SipGetRtpCount(", &MakeBuiltin<TagSipGetRtpCount>},
      {"SetOnSipGetAccPwd(", &MakeBuiltin<TagSetOnSip<SipHandlerKind::kAccPwd, &TagHvCall::SetOnSipGetAccPwd>>},
      {"SetOnSipGetAccPwdIp(", &MakeBuiltin<TagSetOnSip<SipHandlerKind::kAccPwdIp, &TagHvCall::SetOnSipGetAccPwdIp>>},
      {"SetOnSipRegisterNotify(",
       &MakeBuiltin<TagSetOnSip<SipHandlerKind::kRegisterNotify, &TagHvCall::SetOnSipRegisterNotify>>},
      {"SipProxyRecv(", &MakeBuiltin<TagSipProxyRecv>},
      {"SipProxyGetField(", &MakeBuiltin<FieldOper<&TagHvCall::SipProxyGetField>>},
      {"SipProxyAddField(", &MakeBuiltin<PassOper<&TagHvCall::SipProxyAddField>>},
      {"SipProxyRemoveField(", &MakeBuiltin<PassOper<&TagHvCall::SipProxyRemoveField>>},
      {"SipProxySend(", &MakeBuiltin<PassOper<&TagHvCall::SipProxySend>>},
      {"SipProxySendEx(", &MakeBuiltin<PassOper<&TagHvCall::SipProxySendEx>>},
      {"SipProxyDirAns(", &MakeBuiltin<PassOper<&TagHvCall::SipProxyDirAns>>},
      {"SipProxySendKeepAlives(", &MakeBuiltin<PassOper<&TagHvCall::SipProxySendKeepAlives>>},
      {"SipUnregisterSpecUser(", &MakeBuiltin<PassOper<&TagHvCall::SipUnregisterSpecUser>>},
      {"SipGetAccStat(", &MakeBuiltin<TagSipGetAccStat>},
      {"ImSend(", &MakeBuiltin<TagImSend>},
      {"ImTest(", &MakeBuiltin<PassOper<&TagHvCall::ImTest>>},
      {"ImRead(", &MakeBuiltin<TagImRead>},
      {"ImRecv(", &MakeBuiltin<PassOper<&TagHvCall::ImRecv>>},
      {"ImMsgGetField(", &MakeBuiltin<FieldOper<&TagHvCall::ImMsgGetField>>},
      {"ImMakeAns(", &MakeBuiltin<PassOper<&TagHvCall::ImMakeAns>>},
      {"ImMsgFree(", &MakeBuiltin<PassOper<&TagHvCall::ImMsgFree>>},
      {"ImMakeReq(", &MakeBuiltin<PassOper<&TagHvCall::ImMakeReq>>},
      {"ImFileSend(", &MakeBuiltin<PassOper<&TagHvCall::ImFileSend>>},
      {"ImFileRecv(", &MakeBuiltin<PassOper<&TagHvCall::ImFileRecv>>},
      {"ImFileCheck(", &MakeBuiltin<PassOper<&TagHvCall::ImFileCheck>>},
      {"ImFileEnd(", &MakeBuiltin<PassOper<&TagHvCall::ImFileEnd>>},
      {"ImFileProcAnswer(", &MakeBuiltin<PassOper<&TagHvCall::ImFileProcAnswer>>},
  };
  r.Register(kTable);
}

}  // namespace hv
