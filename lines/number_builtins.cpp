// Number reading on the line: PlayNumber and PcPlayNumber read a number, an
// amount of money, a date or a time as a list of prompts and play it.
#include <string>

#include "lines/hvcall.h"
#include "lines/number_play.h"
#include "lines/number_reading.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"
#include "lines/voice_settings.h"

namespace hv {
namespace {

// Language 2 reads in English, the others in Chinese.
constexpr int kEnglishLanguage = 2;

class NumberOper : public TelOper {
 protected:
  using TelOper::TelOper;

  // Reads the value's text in the mode of the second argument and plays it;
  // pc (PcPlayNumber), like a virtual line, plays on the sound card.
  int ReadValue(bool pc) {
    const auto mode = IntArg(Arg(1));
    if (!mode) return kBadArgument;
    const TagVar& value = Arg(0);
    const std::string text = value.ToText(false);
    PromptList prompts;
    if (NumberPrompts(text, *mode, Voice().language == kEnglishLanguage, prompts) < 0) return -1;
    TagHvCall* call = Call();
    const bool toSpeaker = pc || (call && call->LineType() == kLineVirtual);
    return PlayNumberPrompts(LineInstance(Body()), call, prompts, toSpeaker, value.name);
  }
};

HV_BUILTIN_OF(NumberOper, PlayNumber) { return ReadValue(false); }
HV_BUILTIN_OF(NumberOper, PcPlayNumber) { return ReadValue(true); }

}  // namespace

void RegisterNumberReadingBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"PlayNumber(", &MakeBuiltin<TagPlayNumber>},
      {"PcPlayNumber(", &MakeBuiltin<TagPcPlayNumber>},
  };
  r.Register(kTable);
}

}  // namespace hv
