// Voice memory and voice editing from scripts: LoadVocFile, UnloadVocFile,
// TrimVocFile, MixVocFile. File names are resolved like every voice file
// argument (sound directory and extension).
#include <optional>

#include "lines/line_voice_memory.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"
#include "lines/voc_mem.h"
#include "lines/voice_edit.h"
#include "lines/voice_settings.h"

namespace hv {
namespace {

// A gain: an integer or a float.
std::optional<double> GainArg(const TagVar& v) {
  if (v.kind == kVarInt) return double(v.ival);
  if (v.kind == kVarFloat) return v.dval;
  return std::nullopt;
}

class VocMemOper : public TelOper {
 protected:
  using TelOper::TelOper;

  // The process-wide voice memory when global is not 0, else the line's own.
  TagMemVocs& Memory(int32_t global) const {
    return global != 0 ? GlobalMemVocs() : LineVoiceMemory(LineInstance(Body()));
  }
};

// LoadVocFile(file, global): the byte count loaded; -2 when already loaded
// or not loadable.
HV_BUILTIN_OF(VocMemOper, LoadVocFile) {
  const auto name = TextArg(Arg(0));
  const auto global = IntArg(Arg(1));
  if (!name || !global) return kBadArgument;
  return Memory(*global).Load(Voice().Resolve(*name));
}

// UnloadVocFile(file, global): a name beginning with '*' empties the memory.
HV_BUILTIN_OF(VocMemOper, UnloadVocFile) {
  const auto name = TextArg(Arg(0));
  const auto global = IntArg(Arg(1));
  if (!name || !global) return kBadArgument;
  TagMemVocs& memory = Memory(*global);
  if (name->starts_with('*')) {
    memory.UnloadAll();
  } else {
    memory.Unload(Voice().Resolve(*name));
  }
  return 0;
}

HV_BUILTIN_OF(TelOper, TrimVocFile) {
  const auto name = TextArg(Arg(0));
  if (!name) return kBadArgument;
  return TrimVoiceFile(Voice().Resolve(*name));
}

// MixVocFile(file1, gain1, offsetMs, file2, gain2, outFile): 1, or -1 when a
// source cannot be loaded, -2 when the output cannot be written.
HV_BUILTIN_OF(TelOper, MixVocFile) {
  const auto file1 = TextArg(Arg(0));
  const auto gain1 = GainArg(Arg(1));
  const auto offset = IntArg(Arg(2));
  const auto file2 = TextArg(Arg(3));
  const auto gain2 = GainArg(Arg(4));
  const auto out = TextArg(Arg(5));
  if (!file1 || !gain1 || !offset || !file2 || !gain2 || !out) return kBadArgument;
  const TagVoiceSettings& v = Voice();
  return MixVoiceFiles(v.Resolve(*file1), *gain1, *offset, v.Resolve(*file2), *gain2, v.Resolve(*out));
}

}  // namespace

void RegisterVoiceMemoryBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"LoadVocFile(", &MakeBuiltin<TagLoadVocFile>},
      {"UnloadVocFile(", &MakeBuiltin<TagUnloadVocFile>},
      {"TrimVocFile(", &MakeBuiltin<TagTrimVocFile>},
      {"MixVocFile(", &MakeBuiltin<TagMixVocFile>},
  };
  r.Register(kTable);
}

}  // namespace hv
