// The built-in functions whose family is not built yet. Each is compiled
// like any built-in (name and argument count checked, arguments resolved) into
// one placeholder operation that writes a run-log line once per keyword and
// returns -1. When a family is built, its names leave this list and the family
// registers its real operations (script/builtin_registry.h), so the list shows
// what is still missing.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "script/builtin_registry.h"
#include "script/keywords.h"

namespace hv {
namespace {

constexpr std::string_view kNotBuiltYet[] = {
    "StartTimer(",
    "StopTimer(",
    "Eval(",
    "LoadVocFile(",
    "UnloadVocFile(",
    "JoinConf(",
    "ExitConf(",
    "GetConfNum(",
    "IsInConf(",
    "RecConf(",
    "RecConfCh(",
    "PlayConf(",
    "PlayNumber(",
    "TrimVocFile(",
    "MixVocFile(",
    "Sleep(",
    "Txt2FaxFile(",
    "SetTtsPara(",
    "TxtSpeak(",
    "PcTxtSpeak(",
    "TxtSpeakToFile(",
    "PcPlayNumber(",
    "TextFileAppend(",
    "TextFileClose(",
    "FileMove(",
    "FileCopy(",
    "FileLenTime(",
    "IsDirExist(",
    "MakeDir(",
    "RemoveDir(",
    "GetCurWorkDir(",
    "SetCurWorkDir(",
    "Exec(",
    "DllLoad(",
    "DllFunction(",
    "DllFree(",
    "DllFreeAll(",
    "RunHvs(",
    "SetRunHvsEnvt(",
    "RunLine(",
    "FileOpen(",
    "FileClose(",
    "FileCloseAll(",
    "FileRead(",
    "FileReadLine(",
    "FileReadLines(",
    "FileMapLines(",
    "FileSeek(",
    "FileWrite(",
    "GetDiskSpace(",
    "GetMemInfo(",
    "GetFileList(",
    "GetSysInfo(",
    "GetSysInfoVal(",
    "ZspToHvs(",
};

std::array<std::atomic<bool>, kKeywordCount + 1> gLogged{};

void LogOnce(size_t slot, std::string_view what) {
  if (gLogged[slot].exchange(true)) return;
  WriteRunLogAlways(std::string(what) + ") is not available in this build; it returns -1");
}

class TagNotBuiltYet : public TagOper {
 public:
  explicit TagNotBuiltYet(const BuiltinCall& c) : keyword_(&c.keyword) {}
  int Run() override {
    LogOnce(keyword_->index, keyword_->name);
    return -1;
  }

 private:
  const KeywordEntry* keyword_;
};

// A call of a library function declared by DllFunction.
class TagDllCall : public TagOper {
 public:
  explicit TagDllCall(const LibraryCall&) {}
  int Run() override {
    LogOnce(kKeywordCount, "library call (");
    return -1;
  }
};

std::unique_ptr<TagOper> MakeDllCall(const LibraryCall& c) { return std::make_unique<TagDllCall>(c); }

}  // namespace

void RegisterPlaceholderBuiltins(BuiltinRegistry& r) {
  std::vector<BuiltinEntry> table;
  for (std::string_view name : kNotBuiltYet) table.push_back({name, &MakeBuiltin<TagNotBuiltYet>});
  r.Register(table);
  r.RegisterLibraryCall(&MakeDllCall);
}

}  // namespace hv
