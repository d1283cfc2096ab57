#include "lines/tel_builtins.h"

#include <algorithm>

#include "base/clock.h"
#include "host/keys_cell.h"
#include "host/status.h"
#include "lines/hvcall.h"
#include "lines/hvcard.h"
#include "lines/voc_mem.h"
#include "script/builtin_registry.h"
#include "script/oper.h"
#include "script/var.h"

namespace hv {

namespace {

constexpr size_t kMaxPlayName = 1023;
constexpr int64_t kKeysPollMs = 30;

TagTelBasic& LineInstance(TagTelBasic& body) {
  TagTelBasic& root = body.Root();
  if (root.isChild && root.parentScript) return root.parentScript->Root();
  return root;
}

// The integer argument as the telephony built-ins read it (the value's own
// integer field, no conversion).
int IntArg(const TagVar* v) { return v->ival; }
// The text argument: the string contents up to the first zero byte.
std::string_view TextArg(const TagVar* v) {
  return v->kind == kVarString ? std::string_view(v->str.c_str()) : std::string_view();
}

// Base of the operations here: the body, its line's call, the arguments.
class TelOper : public TagOper {
 public:
  explicit TelOper(const BuiltinCall& c) : body_(&c.body), args_(c.args) {}

 protected:
  TagHvCall* Call() const { return body_->Root().LineCall(); }
  TagVoiceSettings& Voice() const { return VoiceSettingsOf(*body_); }
  int Line() const { return body_->Root().lineNo; }
  TagVar* Arg(size_t i) const { return args_[i]; }
  bool Stopping() const {
    const TagTelBasic& inst = LineInstance(*body_);
    return inst.StopPending() || inst.stopping.load() || inst.quitNow.load();
  }

  TagTelBasic* body_;
  std::vector<TagVar*> args_;
};

// A built-in that calls one operation of the call and returns its result
// (0 without a call).
template <class F>
class SimpleOper final : public TelOper {
 public:
  SimpleOper(const BuiltinCall& c, F f) : TelOper(c), f_(f) {}
  int Run() override { return f_(*this); }
  using TelOper::Arg;
  using TelOper::Call;
  using TelOper::Line;
  using TelOper::Voice;
  TagTelBasic& Body() const { return *body_; }

 private:
  F f_;
};

template <auto Fn>
std::unique_ptr<TagOper> Make(const BuiltinCall& c) {
  return std::make_unique<SimpleOper<decltype(Fn)>>(c, Fn);
}

// ---------------------------------------------------------------- playback

class TagPlay final : public TelOper {
 public:
  using TelOper::TelOper;
  int Run() override {
    TagHvCall* call = Call();
    if (!call) return 0;
    TagVoiceSettings& v = Voice();
    const std::string path = ResolveSoundFile(v, TextArg(Arg(0)));
    if (std::shared_ptr<const MemStruct> mem = GlobalMemVocs().Find(path)) {
      const int length = int(mem->size());
      return call->PlayMemory(std::move(mem), 0, length, 0, v.breakOnKey);
    }
    return call->PlayFile(std::string_view(path).substr(0, kMaxPlayName), v.breakOnKey, false);
  }
};

class TagPcGetKeys final : public TelOper {
 public:
  using TelOper::TelOper;
  int Run() override {
    TagVar* out = Arg(0);
    TagHvCall* call = Call();
    if (!call) {
      out->SetString("");
      return -2;
    }
    TagVoiceSettings& v = Voice();
    const int maxLen = IntArg(Arg(1));
    const int timeout = IntArg(Arg(2));
    const std::string ends = EndKeysFor(v.endKey);
    const int line = Line();
    const int64_t start = TickMs();
    int64_t lastKey = start;
    size_t seen = 0;
    while (!Stopping()) {
      call->CheckLine();
      if (call->state.load() == kCallDisconnected) break;
      const std::string cell = GetKeysCell(line);
      if (cell.size() > seen) lastKey = TickMs();
      seen = cell.size();
      size_t take = std::string::npos;
      size_t keep = 0;
      if (!ends.empty()) {
        const size_t at = cell.find_first_of(ends);
        if (at != std::string::npos) {
          take = at + 1;
          keep = cell[at] == '#' ? at : at + 1;
        }
      }
      if (take == std::string::npos && int64_t(cell.size()) >= int64_t(std::max(maxLen, 0))) {
        take = keep = size_t(std::max(maxLen, 0));
      }
      if (take != std::string::npos) {
        // The cell may have changed since it was read: then read again.
        if (take > 0 && !TakeKeysCell(line, std::string_view(cell).substr(0, take))) continue;
        std::string keys = cell.substr(0, keep);
        for (char& k : keys) {
          if (v.starToPoint && k == '*') k = '.';
          if (!v.starToPoint && k == '.') k = '*';
        }
        out->SetString(keys);
        return int(take);
      }
      const int64_t now = TickMs();
      if ((call->keyTime > 0 && now - lastKey > int64_t(call->keyTime) * 1000) ||
          (timeout > 0 && now - start > int64_t(timeout) * 1000)) {
        out->SetString("");
        return -1;
      }
      SleepMs(kKeysPollMs);
    }
    out->SetString("");
    return -2;
  }
};

constexpr auto kPcPlay = [](auto& o) -> int {
  TagHvCall* call = o.Call();
  if (!call) return 0;
  const std::string path = ResolveSoundFile(o.Voice(), TextArg(o.Arg(0)));
  const int mode = IntArg(o.Arg(1));
  if (mode == 0) return call->PcPlay(path, false, true, false);
  if (mode < 0) return call->PcPlay(path, false, false, false);
  return call->PcPlay(path, true, false, false);
};
constexpr auto kStartLoopPlay = [](auto& o) -> int {
  TagHvCall* call = o.Call();
  return call ? call->StartLoopPlay(ResolveSoundFile(o.Voice(), TextArg(o.Arg(0))), false) : 0;
};
constexpr auto kStop = [](auto& o) -> int {
  if (TagHvCall* call = o.Call()) call->StopPlay();
  return 0;
};
constexpr auto kIsPcPlayEnd = [](auto& o) -> int {
  TagHvCall* call = o.Call();
  const int r = call ? call->IsPcPlayEnd() : 1;
  o.Arg(0)->SetInt(r);
  return r;
};
constexpr auto kSelectLan = [](auto& o) -> int {
  const int n = IntArg(o.Arg(0));
  if (n < 0 || n > 2) return -1;
  o.Voice().lan = n;
  return n;
};
constexpr auto kSetSndDir = [](auto& o) -> int {
  TagVoiceSettings& v = o.Voice();
  for (size_t i = 0; i < 3; ++i) {
    std::string d(TextArg(o.Arg(i)));
    if (!d.empty() && d.back() != '\\') d += '\\';
    v.sndDir[i] = std::move(d);
  }
  return 0;
};
constexpr auto kGetCurSndDir = [](auto& o) -> int {
  TagVoiceSettings& v = o.Voice();
  o.Arg(0)->SetString(v.sndDir[size_t(v.lan)]);
  o.Arg(1)->SetInt(v.lan);
  return 0;
};
constexpr auto kSetSndExt = [](auto& o) -> int {
  o.Voice().ext = std::string(TextArg(o.Arg(0)));
  return 0;
};
constexpr auto kSetBreak = [](auto& o) -> int {
  const bool on = IntArg(o.Arg(0)) != 0;
  o.Voice().breakOnKey = on;
  if (TagHvCall* call = o.Call()) call->SetBreak(on);
  return 0;
};
constexpr auto kSetVolume = [](auto& o) -> int {
  if (TagHvCall* call = o.Call()) call->SetVolume(IntArg(o.Arg(0)), IntArg(o.Arg(1)));
  return 0;
};

// ---------------------------------------------------------------- keys

constexpr auto kPcSetKeys = [](auto& o) -> int {
  if (TagMonitor* m = TheLineStatus()) m->SetLineKeys(o.Arg(0)->ToInt(), o.Arg(1)->ToText());
  return 0;
};
constexpr auto kClearKeys = [](auto& o) -> int {
  if (TagHvCall* call = o.Call()) call->ClearKeys();
  return 0;
};
constexpr auto kKeysLen = [](auto& o) -> int {
  TagHvCall* call = o.Call();
  const int n = call ? call->KeysLen() : 0;
  o.Arg(0)->SetInt(n);
  return n;
};
constexpr auto kSetEndKey = [](auto& o) -> int {
  const std::string_view t = TextArg(o.Arg(0));
  o.Voice().endKey = t.empty() ? 0 : t[0];
  return 0;
};
constexpr auto kSetKeyTime = [](auto& o) -> int {
  if (TagHvCall* call = o.Call()) call->SetKeyTime(IntArg(o.Arg(0)));
  return 0;
};
constexpr auto kSetTimeoutVoc = [](auto& o) -> int {
  if (o.Arg(0)->kind != kVarString) {
    o.Voice().timeoutVoc.clear();
    return -1;
  }
  o.Voice().timeoutVoc = std::string(TextArg(o.Arg(0)));
  return 0;
};
constexpr auto kSetStarToPoint = [](auto& o) -> int {
  o.Voice().starToPoint = IntArg(o.Arg(0)) != 0;
  return 0;
};

// ---------------------------------------------------------------- recording, call control

constexpr auto kRecord = [](auto& o) -> int {
  TagHvCall* call = o.Call();
  if (!call) return 0;
  TagVoiceSettings& v = o.Voice();
  return call->Record(ResolveSoundFile(v, TextArg(o.Arg(0))), IntArg(o.Arg(1)), v.breakOnKey);
};
constexpr auto kWaitRing = [](auto& o) -> int {
  TagHvCall* call = o.Call();
  return call ? call->WaitRing(IntArg(o.Arg(0))) : 0;
};
constexpr auto kAnswer = [](auto& o) -> int {
  TagHvCall* call = o.Call();
  return call ? call->Answer(IntArg(o.Arg(0)) != 0) : 0;
};
constexpr auto kHangup = [](auto& o) -> int {
  if (TagHvCall* call = o.Call()) call->Hangup();
  return 0;
};
constexpr auto kSetMaxTalkTime = [](auto& o) -> int {
  TagHvCall* call = o.Call();
  return call ? call->SetMaxTalkTime(IntArg(o.Arg(0))) : 0;
};

// ---------------------------------------------------------------- the line's status row

constexpr auto kDispInfo = [](auto& o) -> int {
  return DispInfoText(TheLineStatus(), o.Line(), o.Arg(0)->ToInt(), o.Arg(1)->ToText());
};
constexpr auto kSetDispColor = [](auto& o) -> int {
  return SetDispColorIndexes(TheLineStatus(), o.Line(), o.Arg(0)->ToInt(), o.Arg(1)->ToInt());
};
constexpr auto kSetDispKeys = [](auto& o) -> int {
  const int mode = o.Arg(0)->ToInt();
  if (TagTelLine* entry = LineInstance(o.Body()).lineEntry) entry->keysMode.store(mode);
  return mode;
};

}  // namespace

TagVoiceSettings& VoiceSettingsOf(TagTelBasic& body) {
  return LineInstance(body).Family<TagVoiceSettings>(LineFamily::kVoice);
}

std::string ResolveSoundFile(const TagVoiceSettings& v, std::string_view name) {
  std::string path(name);
  const size_t sep = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) path += v.ext;
  const bool absolute = (!path.empty() && (path[0] == '\\' || path[0] == '/')) ||
                        path.find("\\\\") != std::string::npos || path.find(":\\") != std::string::npos;
  if (!absolute) path.insert(0, v.sndDir[size_t(std::clamp(v.lan, 0, 2))]);
  return path;
}

std::string EndKeysFor(char endKey) {
  if (endKey == 0) return {};
  std::string ends(1, endKey);
  if (endKey != '#') ends += '#';
  if (endKey == '*' || endKey == '.') ends += endKey == '*' ? '.' : '*';
  return ends;
}

void RegisterTelephonyBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"Play(", &MakeBuiltin<TagPlay>},
      {"PcPlay(", &Make<kPcPlay>},
      {"StartLoopPlay(", &Make<kStartLoopPlay>},
      {"Stop(", &Make<kStop>},
      {"IsPcPlayEnd(", &Make<kIsPcPlayEnd>},
      {"SelectLan(", &Make<kSelectLan>},
      {"SetSndDir(", &Make<kSetSndDir>},
      {"GetCurSndDir(", &Make<kGetCurSndDir>},
      {"SetSndExt(", &Make<kSetSndExt>},
      {"SetBreak(", &Make<kSetBreak>},
      {"SetVolume(", &Make<kSetVolume>},
      {"PcGetKeys(", &MakeBuiltin<TagPcGetKeys>},
      {"PcSetKeys(", &Make<kPcSetKeys>},
      {"ClearKeys(", &Make<kClearKeys>},
      {"KeysLen(", &Make<kKeysLen>},
      {"SetEndKey(", &Make<kSetEndKey>},
      {"SetKeyTime(", &Make<kSetKeyTime>},
      {"SetTimeoutVoc(", &Make<kSetTimeoutVoc>},
      {"SetStarToPoint(", &Make<kSetStarToPoint>},
      {"Record(", &Make<kRecord>},
      {"WaitRing(", &Make<kWaitRing>},
      {"Answer(", &Make<kAnswer>},
      {"Hangup(", &Make<kHangup>},
      {"SetMaxTalkTime(", &Make<kSetMaxTalkTime>},
      {"DispInfo(", &Make<kDispInfo>},
      {"SetDispColor(", &Make<kSetDispColor>},
      {"SetDispKeys(", &Make<kSetDispKeys>},
  };
  r.Register(kTable);
}

}  // namespace hv
