// Keys: GetKeys, PcGetKeys, SetKeys, PcSetKeys, ClearKeys, KeysLen,
// SetEndKey, SetKeyTime, SetTimeoutVoc, SetStarToPoint.
#include <algorithm>
#include <string>

#include "base/clock.h"
#include "base/keys_cell.h"
#include "base/status.h"
#include "lines/hvcall.h"
#include "lines/key_collect.h"
#include "lines/tel_builtins.h"
#include "lines/tel_oper.h"
#include "lines/voice_settings.h"

namespace hv {
namespace {

constexpr size_t kDefaultKeysBuffer = 100;  // GetKeys with a maximum of 0 or less

// GetKeys(var, maxLen, timeout): the line collects the keys; a failed
// collection plays the time-out voice (when one is set) and hangs up.
class TagGetKeys : public TelOper {
 public:
  explicit TagGetKeys(const BuiltinCall& c) : TelOper(c) {}
  int Run() override {
    const auto maxLen = IntArg(Arg(1));
    const auto timeout = IntArg(Arg(2));
    TagHvCall* call = Call();
    if (!maxLen || !timeout || !call) return kBadArgument;
    TagVoiceSettings& v = Voice();
    // The line never hands out more than its key buffer holds.
    const int limit = std::min(*maxLen, kMaxCollectedKeys);
    keys_.clear();
    keys_.reserve(limit <= 0 ? kDefaultKeysBuffer : size_t(limit));
    const int r = call->GetKeys(keys_, limit, *timeout, v.endKey);
    if (keys_.size() > size_t(kMaxCollectedKeys)) keys_.resize(size_t(kMaxCollectedKeys));
    if (r < 0 && !v.timeoutVoice.empty()) {
      call->PlayFile(v.Resolve(v.timeoutVoice), false, false);
      call->Hangup();
    }
    ApplyStarToPoint(keys_, v.starToPoint);
    Arg(0).SetBytes(keys_);
    return r;
  }

 private:
  std::string keys_;
};

// PcGetKeys(var, maxLen, timeout): keys from the line's keys cell.
class TagPcGetKeys : public TelOper {
 public:
  explicit TagPcGetKeys(const BuiltinCall& c) : TelOper(c) {}
  int Run() override {
    const auto maxLen = IntArg(Arg(1));
    const auto timeout = IntArg(Arg(2));
    TagHvCall* call = Call();
    if (!maxLen || !timeout || !call) return kBadArgument;
    TagVoiceSettings& v = Voice();
    TagTelBasic& instance = LineInstance(Body());
    const int line = call->lineNo;
    const size_t want = *maxLen <= 0 ? 0 : size_t(*maxLen);
    const int64_t totalMs = *timeout > 0 ? int64_t(*timeout) * 1000 : 0;
    const int64_t start = TickMs();
    int64_t lastKey = start;
    size_t seen = Cell(line).size();

    // Typed keys, a hang-up, an abort or a stop wake the wait; it wakes by
    // itself only for its time-outs (and the line's own checks).
    KeysCellWatch watch(line, call->wake);
    for (;;) {
      const WakeEvent::Ticket ticket = call->wake.Take();
      if (Stopped(*call, instance)) break;
      call->CheckLine();
      if (call->state.load() == kCallDisconnected) break;
      const std::string cell = Cell(line);
      if (cell.size() > seen) lastKey = TickMs();
      seen = cell.size();

      size_t take = std::string::npos;
      size_t count = 0;
      std::string keys;
      if (const size_t at = FindEndKey(cell, v.endKey); at != std::string::npos) {
        take = at + 1;
        count = at + 1;
        keys = KeysUpToEnd(cell, at);
      } else if (cell.size() >= want) {
        take = want;
        count = want;
        keys = cell.substr(0, want);
      }
      if (take != std::string::npos) {
        // The operator may type meanwhile: take the keys only if the cell
        // still begins with them, else look again.
        if (take > 0 && !TakeKeysCell(line, std::string_view(cell).substr(0, take))) continue;
        ApplyStarToPoint(keys, v.starToPoint);
        Arg(0).SetBytes(keys);
        return int(count);
      }

      const int64_t now = TickMs();
      const int64_t keyMs = call->keyTime > 0 ? int64_t(call->keyTime) * 1000 : 0;
      if ((keyMs > 0 && now - lastKey >= keyMs) || (totalMs > 0 && now - start >= totalMs)) {
        Arg(0).SetBytes("");
        return -1;
      }
      int64_t deadline = kNoDeadline;
      if (keyMs > 0) deadline = lastKey + keyMs;
      if (totalMs > 0) deadline = std::min(deadline, start + totalMs);
      call->WaitForEvent(ticket, deadline);
    }
    Arg(0).SetBytes("");
    return -2;
  }

 private:
  // The cell's text up to its first zero byte.
  static std::string Cell(int line) {
    std::string text = GetKeysCell(line);
    if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    return text;
  }
  static bool Stopped(const TagHvCall& call, const TagTelBasic& instance) { return LineStopped(&call, instance); }
};

HV_BUILTIN_OF(TelOper, SetKeys) {
  const auto text = TextArg(Arg(0));
  TagHvCall* call = Call();
  if (!text || !call) return kBadArgument;
  return call->SetKeys(*text);
}

// PcSetKeys(line, text): any value, shown as text in that line's keys column.
HV_BUILTIN_OF(TelOper, PcSetKeys) {
  const auto line = IntArg(Arg(0));
  if (!line) return kBadArgument;
  if (TagMonitor* m = TheLineStatus()) m->SetLineKeys(*line, Arg(1).ToText());
  return 0;
}

HV_BUILTIN_OF(TelOper, ClearKeys) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  call->ClearKeys();
  return 0;
}

HV_BUILTIN_OF(TelOper, KeysLen) {
  TagHvCall* call = Call();
  if (!call) return kBadArgument;
  const int n = call->KeysLen();
  Arg(0).SetInt(n);
  return n;
}

HV_BUILTIN_OF(TelOper, SetEndKey) {
  const auto text = TextArg(Arg(0));
  if (!text) return kBadArgument;
  Voice().endKey = text->empty() ? 0 : (*text)[0];
  return 0;
}

HV_BUILTIN_OF(TelOper, SetKeyTime) {
  const auto seconds = IntArg(Arg(0));
  TagHvCall* call = Call();
  if (!seconds || !call) return kBadArgument;
  call->SetKeyTime(*seconds);
  return 0;
}

// SetTimeoutVoc(file): a text sets the voice; anything else clears it (-1).
HV_BUILTIN_OF(TelOper, SetTimeoutVoc) {
  const auto file = TextArg(Arg(0));
  TagVoiceSettings& v = Voice();
  if (!file) {
    v.timeoutVoice.clear();
    return -1;
  }
  v.timeoutVoice.assign(*file);
  return 0;
}

HV_BUILTIN_OF(TelOper, SetStarToPoint) {
  const auto flag = IntArg(Arg(0));
  if (!flag) return kBadArgument;
  Voice().starToPoint = *flag != 0;
  return 0;
}

}  // namespace

void RegisterKeyBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"GetKeys(", &MakeBuiltin<TagGetKeys>},
      {"PcGetKeys(", &MakeBuiltin<TagPcGetKeys>},
      {"SetKeys(", &MakeBuiltin<TagSetKeys>},
      {"PcSetKeys(", &MakeBuiltin<TagPcSetKeys>},
      {"ClearKeys(", &MakeBuiltin<TagClearKeys>},
      {"KeysLen(", &MakeBuiltin<TagKeysLen>},
      {"SetEndKey(", &MakeBuiltin<TagSetEndKey>},
      {"SetKeyTime(", &MakeBuiltin<TagSetKeyTime>},
      {"SetTimeoutVoc(", &MakeBuiltin<TagSetTimeoutVoc>},
      {"SetStarToPoint(", &MakeBuiltin<TagSetStarToPoint>},
  };
  r.Register(kTable);
}

}  // namespace hv
