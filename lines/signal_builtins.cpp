// Signalling: SetTones, ClearTones, SetBusyPara, SetRingbackPara,
// SetSignalFreqPara, EnableLineSpeaker, GetSigRawData, SetSigRawData,
// SetSigPara, SendFskMsg, RecvFskMsg.
#include <algorithm>
#include <array>
#include <string>

#include "base/runlog.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "lines/hvcall.h"
#include "lines/signal_data.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"

namespace hv {
namespace {

HV_BUILTIN_OF(TelOper, SetTones) {
  const auto number = IntArg(Arg(0));
  std::array<int, 9> values{};
  for (size_t i = 0; i < values.size(); ++i) {
    const auto v = IntArg(Arg(i + 1));
    // All nine values after the tone number must be numbers. The first that is not returns
    // kBadArgument before the number or line is checked.
    if (!v) return kBadArgument;
    values[i] = *v;
  }
  TagHvCall* call = Call();
  if (!number || !call) return kBadArgument;
  return call->SetTones(*number, values);
}

HV_BUILTIN_OF(TelOper, ClearTones) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  call->ClearTones();
  return 0;
}

// SetBusyPara / SetRingbackPara / SetSignalFreqPara(a, b, c).
enum class ParaKind { kBusy, kRingback, kSignalFreq };

template <ParaKind Kind>
class TagSetPara : public TelOper {
 public:
  explicit TagSetPara(const BuiltinCall& c) : TelOper(c) {}
  // Shared by the three parameter builtins: all three arguments must be numbers and a line must be
  // present, else kBadArgument.
  int Run() override {
    const auto a = IntArg(Arg(0));
    const auto b = IntArg(Arg(1));
    const auto c = IntArg(Arg(2));
    TagHvCall* call = Call();
    if (!a || !b || !c || !call) return kBadArgument;
    if constexpr (Kind == ParaKind::kBusy) call->SetBusyPara(*a, *b, *c);
    if constexpr (Kind == ParaKind::kRingback) call->SetRingbackPara(*a, *b, *c);
    // Only a and b are passed here, though c must still be a number.
    if constexpr (Kind == ParaKind::kSignalFreq) call->SetSignalFreqPara(*a, *b);
    return 0;
  }
};

HV_BUILTIN_OF(TelOper, EnableLineSpeaker) {
  const auto flag = IntArg(Arg(0));
  TagHvCall* call = Call();
  if (!flag || !call) return kBadArgument;
  call->EnableLineSpeaker(*flag);
  return 0;
}

HV_BUILTIN_OF(TelOper, GetSigRawData) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  std::string bytes;
  const int n = call->GetSigRawData(bytes);
  // Only the first n bytes are stored. When n is zero or negative, the argument keeps its old
  // value and n is returned as is.
  if (n > 0) Arg(0).SetBytes(std::string_view(bytes).substr(0, size_t(n)));
  return n;
}

// SetSigRawData(data, n): hexadecimal text, or the text's own bytes.
HV_BUILTIN_OF(TelOper, SetSigRawData) {
  const auto n = IntArg(Arg(1));
  TagHvCall* call = Call();
  if (!n || !call) return kBadArgument;
  const TagVar& data = Arg(0);
  // Whether the argument is a string is passed along with its bytes and the count.
  const SigRawBytes raw = SigRawDataBytes(data.kind == kVarString, data.Bytes(), *n, TagHvCall::kSigDataSize);
  if (!raw.ok) {
    static const std::string kFormat = HV_GBK("SetSigRawData: 参数不对, len=%d, i=%d, type=%d");
    WriteRunLog(StrFormat(kFormat.c_str(), *n, data.kind == kVarString ? data.ival : 0, int(data.kind)));
    return -1;
  }
  // A count above what the line holds returns -2 and nothing is sent.
  if (raw.count > TagHvCall::kSigDataSize) return -2;  // more than the line takes
  return call->SetSigRawData(raw.bytes);
}

// SetSigPara(which, value): a text goes to SetSigParaText, a number to
// SetSigPara; a value of any other kind counts as -1.
HV_BUILTIN_OF(TelOper, SetSigPara) {
  const auto which = IntArg(Arg(0));
  TagHvCall* call = Call();
  if (!which || !call) return kBadArgument;
  // A text value takes precedence; otherwise a non-number value becomes -1.
  if (const auto text = TextArg(Arg(1))) return call->SetSigParaText(*which, *text);
  return call->SetSigPara(*which, IntArg(Arg(1)).value_or(-1));
}

// SendFskMsg(type, text, n): at most the text's own length is sent.
HV_BUILTIN_OF(TelOper, SendFskMsg) {
  const auto type = IntArg(Arg(0));
  const auto n = IntArg(Arg(2));
  TagHvCall* call = Call();
  if (!type || !n || !call || Arg(1).kind != kVarString) return kBadArgument;
  const std::string_view text = Arg(1).Bytes();
  // A negative n sends nothing; e.g. text "abc" with n 10 sends 3 bytes.
  const size_t length = std::min(text.size(), size_t(std::max(*n, 0)));
  return call->SendFskMsg(*type, text.substr(0, length), int(length));
}

HV_BUILTIN_OF(TelOper, RecvFskMsg) {
  const auto timeout = IntArg(Arg(2));
  TagHvCall* call = Call();
  if (!timeout || !call) return kBadArgument;
  int type = 0;
  std::string text;
  // Both output arguments are overwritten whatever RecvFskMsg returns.
  const int r = call->RecvFskMsg(type, text, *timeout);
  Arg(0).SetInt(type);
  Arg(1).SetBytes(text);
  return r;
}

}  // namespace

void RegisterSignalBuiltins(BuiltinRegistry& r) {
  // Each name is keyed with its opening parenthesis.
  static const BuiltinEntry kTable[] = {
      {"SetTones(", &MakeBuiltin<TagSetTones>},
      {"ClearTones(", &MakeBuiltin<TagClearTones>},
      {"SetBusyPara(", &MakeBuiltin<TagSetPara<ParaKind::kBusy>>},
      {"SetRingbackPara(", &MakeBuiltin<TagSetPara<ParaKind::kRingback>>},
      {"SetSignalFreqPara(", &MakeBuiltin<TagSetPara<ParaKind::kSignalFreq>>},
      {"EnableLineSpeaker(", &MakeBuiltin<TagEnableLineSpeaker>},
      {"GetSigRawData(", &MakeBuiltin<TagGetSigRawData>},
      {"SetSigRawData(", &MakeBuiltin<TagSetSigRawData>},
      {"SetSigPara(", &MakeBuiltin<TagSetSigPara>},
      {"SendFskMsg(", &MakeBuiltin<TagSendFskMsg>},
      {"RecvFskMsg(", &MakeBuiltin<TagRecvFskMsg>},
  };
  r.Register(kTable);
}

}  // namespace hv
