// Playback, recording and the voice settings of the script: Play, PcPlay,
// StartLoopPlay, Stop, ReLoopPlay, IsPcPlayEnd, SelectLan, SetSndDir,
// GetCurSndDir, SetSndExt, SetPlayToFile, SetBreak, SetVolume, Record,
// StartRecord, SetRecPos.
#include <algorithm>
#include <cstdint>
#include <string>

#include "lines/hvcall.h"
#include "lines/line_voice_memory.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"
#include "lines/voice_settings.h"

namespace hv {
namespace {

// Longest file name handed to a line's file play.
constexpr size_t kMaxPlayPath = 1023;

// Play(file): play-to-file, else the voice memory, else the file.
HV_BUILTIN_OF(TelOper, Play) {
  // The name is resolved through the line's voice settings first, so play-to-file, the memory
  // lookup and the file play all use the same resolved path.
  const auto name = TextArg(Arg(0));
  if (!name) return kBadArgument;
  TagVoiceSettings& v = Voice();
  const std::string path = v.Resolve(*name);
  // While play-to-file is on nothing is played; the file is appended to the play file and that
  // result is returned.
  if (v.playToFile) return v.AppendToPlayFile(path);
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  if (auto data = FindVoiceInMemory(LineInstance(Body()), path)) {
    // Clamped so that the cast to int cannot overflow for a very large prompt.
    const int length = int(std::min<size_t>(data->size(), size_t(INT32_MAX)));
    return call->PlayMemory(std::move(data), 0, length, 0, v.breakOnKey);
  }
  // Names longer than 1023 bytes are cut, not rejected.
  return call->PlayFile(std::string_view(path).substr(0, kMaxPlayPath), v.breakOnKey, false);
}

// PcPlay(file, mode): on the host's sound device; mode 0 plays once and
// waits, < 0 starts once, >= 1 starts looping.
HV_BUILTIN_OF(TelOper, PcPlay) {
  const auto name = TextArg(Arg(0));
  const auto mode = IntArg(Arg(1));
  if (!name || !mode) return kBadArgument;
  TagVoiceSettings& v = Voice();
  const std::string path = v.Resolve(*name);
  if (v.playToFile) return v.AppendToPlayFile(path);
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  // Mode 0 sets only the third argument, mode >= 1 only the second, and a negative mode neither.
  if (*mode == 0) return call->PcPlay(path, false, true, false);
  return call->PcPlay(path, *mode >= 1, false, false);
}

HV_BUILTIN_OF(TelOper, StartLoopPlay) {
  const auto name = TextArg(Arg(0));
  TagHvCall* call = Call();
  if (!name || !call) return kBadArgument;
  // Goes straight to the call with the resolved name, without consulting play-to-file or the voice
  // memory.
  return call->StartLoopPlay(Voice().Resolve(*name), false);
}

HV_BUILTIN_OF(TelOper, Stop) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  call->StopPlay();
  return 0;
}

HV_BUILTIN_OF(TelOper, ReLoopPlay) {
  TagHvCall* call = Call();
  return call ? call->ReLoopPlay() : kBadArgument;
}

HV_BUILTIN_OF(TelOper, IsPcPlayEnd) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  const int r = call->IsPcPlayEnd();
  // The result goes both into the first argument and into the return value.
  Arg(0).SetInt(r);
  return r;
}

HV_BUILTIN_OF(TelOper, SelectLan) {
  const auto n = IntArg(Arg(0));
  // A non-integer argument gives -1 here rather than kBadArgument.
  return n ? Voice().SelectLan(*n) : -1;
}

// SetSndDir(d0, d1, d2): all three must be texts, else nothing changes.
HV_BUILTIN_OF(TelOper, SetSndDir) {
  // All three directories are checked before any is stored, so a bad argument leaves every
  // language's directory as it was.
  std::string_view dirs[kLanguages];
  for (size_t i = 0; i < size_t(kLanguages); ++i) {
    const auto d = TextArg(Arg(i));
    if (!d) return kBadArgument;
    dirs[i] = *d;
  }
  TagVoiceSettings& v = Voice();
  for (size_t i = 0; i < size_t(kLanguages); ++i) v.sndDir[i] = SoundDirectory(dirs[i]);
  return 0;
}

HV_BUILTIN_OF(TelOper, GetCurSndDir) {
  TagVoiceSettings& v = Voice();
  // Outputs the directory of the current language and that language's number through the two
  // arguments.
  Arg(0).SetBytes(v.CurrentDir());
  Arg(1).SetInt(v.language);
  return 0;
}

HV_BUILTIN_OF(TelOper, SetSndExt) {
  const auto ext = TextArg(Arg(0));
  if (!ext) return kBadArgument;
  // The extension is stored as given.
  Voice().ext.assign(*ext);
  return 0;
}

HV_BUILTIN_OF(TelOper, SetPlayToFile) {
  const auto flag = IntArg(Arg(0));
  if (!flag) return kBadArgument;
  return Voice().SetPlayToFile(*flag != 0);
}

HV_BUILTIN_OF(TelOper, SetBreak) {
  const auto flag = IntArg(Arg(0));
  if (!flag) return kBadArgument;
  // Kept in the settings even without a call, so later plays and recordings pick it up; a current
  // call also gets it at once.
  Voice().breakOnKey = *flag != 0;
  if (TagHvCall* call = Call()) call->SetBreak(*flag != 0);
  return 0;
}

HV_BUILTIN_OF(TelOper, SetVolume) {
  const auto value = IntArg(Arg(0));
  const auto which = IntArg(Arg(1));
  TagHvCall* call = Call();
  if (!value || !which || !call) return kBadArgument;
  call->SetVolume(*value, *which);
  return 0;
}

HV_BUILTIN_OF(TelOper, Record) {
  const auto name = TextArg(Arg(0));
  const auto seconds = IntArg(Arg(1));
  TagHvCall* call = Call();
  if (!name || !seconds || !call) return kBadArgument;
  TagVoiceSettings& v = Voice();
  // Record passes the break flag from the settings.
  return call->Record(v.Resolve(*name), *seconds, v.breakOnKey);
}

HV_BUILTIN_OF(TelOper, StartRecord) {
  const auto name = TextArg(Arg(0));
  const auto seconds = IntArg(Arg(1));
  TagHvCall* call = Call();
  if (!name || !seconds || !call) return kBadArgument;
  // Unlike Record, this passes no break flag.
  return call->StartRecord(Voice().Resolve(*name), *seconds);
}

HV_BUILTIN_OF(TelOper, SetRecPos) {
  const auto n = IntArg(Arg(0));
  TagHvCall* call = Call();
  if (!n || !call) return kBadArgument;
  call->SetRecPos(*n);
  return 0;
}

}  // namespace

void RegisterVoiceBuiltins(BuiltinRegistry& r) {
  // Each key carries its opening parenthesis.
  static const BuiltinEntry kTable[] = {
      {"Play(", &MakeBuiltin<TagPlay>},
      {"PcPlay(", &MakeBuiltin<TagPcPlay>},
      {"StartLoopPlay(", &MakeBuiltin<TagStartLoopPlay>},
      {"Stop(", &MakeBuiltin<TagStop>},
      {"ReLoopPlay(", &MakeBuiltin<TagReLoopPlay>},
      {"IsPcPlayEnd(", &MakeBuiltin<TagIsPcPlayEnd>},
      {"SelectLan(", &MakeBuiltin<TagSelectLan>},
      {"SetSndDir(", &MakeBuiltin<TagSetSndDir>},
      {"GetCurSndDir(", &MakeBuiltin<TagGetCurSndDir>},
      {"SetSndExt(", &MakeBuiltin<TagSetSndExt>},
      {"SetPlayToFile(", &MakeBuiltin<TagSetPlayToFile>},
      {"SetBreak(", &MakeBuiltin<TagSetBreak>},
      {"SetVolume(", &MakeBuiltin<TagSetVolume>},
      {"Record(", &MakeBuiltin<TagRecord>},
      {"StartRecord(", &MakeBuiltin<TagStartRecord>},
      {"SetRecPos(", &MakeBuiltin<TagSetRecPos>},
  };
  r.Register(kTable);
}

}  // namespace hv
