// Speech from scripts: SetTtsPara chooses the speech kind of the line,
// TxtSpeak, PcTxtSpeak and TxtSpeakToFile speak a text to the caller, on the
// sound card or into a voice file.
//
// Kinds: 1 = the concatenation engine (CGetHypy) and its voice library;
// 0 = the speech synthesiser for files (TagMsTTS) and the call object for
// speaking; any other = the call object for both.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "lines/alaw_convert.h"
#include "lines/big5_text.h"
#include "lines/hvcall.h"
#include "lines/pinyin_engine.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"
#include "lines/tts.h"
#include "lines/voice_io.h"
#include "lines/voice_settings.h"

namespace hv {
namespace {

constexpr int kOwnEngine = 1;
constexpr int kSpeechService = 0;

// The speech settings of a line's instance (all speech of a line shares them).
class TagSpeechSettings : public FamilyState {
 public:
  int ttsKind = kSpeechService;  // until the script calls SetTtsPara
  std::string ttsDir;
  std::string ttsOption;  // kept for the script; read by nothing
  CGetHypy* pinyinEngine = nullptr;

  // The line's file speech object, made on first use on the line's thread.
  TagMsTTS& MsTts() {
    if (!msTts_) msTts_ = std::make_unique<TagMsTTS>();
    return *msTts_;
  }

 private:
  std::unique_ptr<TagMsTTS> msTts_;
};

// Text as it is spoken: Big5 text becomes simplified GBK.
std::string SpokenText(std::string_view text) { return IsBig5Text(text) ? Big5ToGbk(text) : std::string(text); }

class SpeechOper : public TelOper {
 protected:
  using TelOper::TelOper;

  TagSpeechSettings& Speech() const { return LineInstance(Body()).Family<TagSpeechSettings>(LineFamily::kSpeech); }
  // The engine with a library loaded from the line's directory; null (the
  // load failed) when there is none.
  CGetHypy* Engine() const {
    CGetHypy& e = PinyinEngine();
    return e.LoadVoiceLibrary(Speech().ttsDir) == 0 ? &e : nullptr;
  }

  // TxtSpeak and PcTxtSpeak (pc). flag1: text is a file name; flag2: the file
  // holds speech markup.
  int Speak(bool pc) {
    const auto text = TextArg(Arg(0));
    const auto isFile = IntArg(Arg(1));
    const auto isMarkup = IntArg(Arg(2));
    TagHvCall* call = Call();
    if (!text || !isFile || !isMarkup || !call) return kBadArgument;
    const bool toSpeaker = pc || call->LineType() == kLineVirtual;
    if (Speech().ttsKind != kOwnEngine) {
      const std::string spoken = *isFile == 0 ? SpokenText(*text) : std::string(*text);
      return call->TxtSpeak(spoken, *isFile != 0, *isMarkup != 0, toSpeaker);
    }
    std::string spoken;
    if (*isFile == 0) {
      spoken = SpokenText(*text);
    } else {
      // The engine speaks the file's text, not its name.
      std::vector<uint8_t> bytes;
      if (!ReadWholeFile(*text, bytes)) {
        call->LineLogError(StrFormat("TxtSpeak: cannot read '%s'", std::string(*text).c_str()));
        return -1;
      }
      spoken = SpokenText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    CGetHypy* engine = Engine();
    if (!engine) return -1;
    const TagVoiceSettings& v = Voice();
    const std::string target = v.CurrentDir() + "tts" + std::to_string(v.lineNo()) + v.ext;
    const int r = engine->Synthesize(spoken, target);
    if (r > 0) {
      if (toSpeaker) {
        call->PcPlay(target, false, true, false);
      } else {
        call->PlayFile(target, v.breakOnKey, false);
      }
    }
    ::unlink(NativePath(target).c_str());
    return r;
  }
};

// SetTtsPara(kind, directory, option): kind 1 loads the voice library from
// the directory unless one is loaded (its status is the result).
HV_BUILTIN_OF(SpeechOper, SetTtsPara) {
  const auto kind = IntArg(Arg(0));
  const auto dir = TextArg(Arg(1));
  if (!kind || !dir) return kBadArgument;
  TagSpeechSettings& s = Speech();
  s.ttsKind = *kind;
  s.ttsDir.assign(*dir);
  s.ttsOption = Arg(2).ToText(false);
  if (TagHvCall* call = Call()) call->ttsParam = *kind;
  if (*kind != kOwnEngine) return 0;
  s.pinyinEngine = &PinyinEngine();
  return s.pinyinEngine->LoadVoiceLibrary(s.ttsDir);
}

HV_BUILTIN_OF(SpeechOper, TxtSpeak) { return Speak(false); }
HV_BUILTIN_OF(SpeechOper, PcTxtSpeak) { return Speak(true); }

// TxtSpeakToFile(text, name, format, chinese): name is taken in the current
// sound directory, without an extension added.
HV_BUILTIN_OF(SpeechOper, TxtSpeakToFile) {
  const auto text = TextArg(Arg(0));
  const auto name = TextArg(Arg(1));
  const auto format = IntArg(Arg(2));
  const auto chinese = IntArg(Arg(3));
  TagHvCall* call = Call();
  if (!text || !name || !format || !chinese || !call) return kBadArgument;
  const std::string path = Voice().CurrentDir() + std::string(*name);
  const std::string spoken = SpokenText(*text);
  TagSpeechSettings& s = Speech();
  if (s.ttsKind == kOwnEngine) {
    CGetHypy* engine = Engine();
    return engine ? engine->Synthesize(spoken, path) : -1;
  }
  if (s.ttsKind != kSpeechService) return call->TxtSpeakToFile(spoken, path, *format, *chinese != 0);
  if (*format != kSpeechALaw) {
    const int r = s.MsTts().SpeakToFile(spoken, path, *chinese != 0, *format);
    if (r < 0) call->LineLogError("MsTxt2Voc(PCM) Err.");
    return r;
  }
  // A-law: the synthesiser writes 16-bit PCM beside the target, which the
  // converter turns into the target.
  const std::string pcm = path + ".wav";
  const int r = s.MsTts().SpeakToFile(spoken, pcm, *chinese != 0, kSpeechPcm16);
  int result = r;
  if (r < 0) {
    call->LineLogError("MsTxt2Voc(A-Law) Err.");
  } else if (const int c = ConvertPcmWavToAlaw(pcm, path); c < 0) {
    call->LineLogError(StrFormat("ConvertPcmWavToAlaw('%s') Err. %d", path.c_str(), c));
    result = c;
  }
  ::unlink(NativePath(pcm).c_str());
  return result;
}

}  // namespace

void RegisterSpeechBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"SetTtsPara(", &MakeBuiltin<TagSetTtsPara>},
      {"TxtSpeak(", &MakeBuiltin<TagTxtSpeak>},
      {"PcTxtSpeak(", &MakeBuiltin<TagPcTxtSpeak>},
      {"TxtSpeakToFile(", &MakeBuiltin<TagTxtSpeakToFile>},
  };
  r.Register(kTable);
}

}  // namespace hv
