#include "lines/tel_oper.h"

#include "lines/hvcall.h"
#include "lines/voice_settings.h"

namespace hv {

std::optional<int32_t> IntArg(const TagVar& v) {
  if (v.kind == kVarInt) return v.ival;
  if (v.kind == kVarFloat) return FloatToInt(v.dval);
  return std::nullopt;
}

std::optional<std::string_view> TextArg(const TagVar& v) {
  if (v.kind != kVarString) return std::nullopt;
  return std::string_view(v.str.c_str());
}

TagTelBasic& LineInstance(TagTelBasic& body) {
  TagTelBasic* s = &body.Root();
  // A child script works on its calling line's instance (bounded: a chain of
  // children is never longer than the scripts that started each other).
  for (int hops = 0; s->isChild && s->parentScript && s->parentScript != s && hops < 64; ++hops) {
    s = &s->parentScript->Root();
  }
  return *s;
}

bool LineStopped(const ScriptLine* line, const TagTelBasic& instance) {
  return (line && line->abortFlag.load(std::memory_order_relaxed)) ||
         instance.stopping.load(std::memory_order_relaxed) || instance.quitNow.load(std::memory_order_relaxed) ||
         instance.StopPending();
}

TagHvCall* TelOper::Call() const {
  if (TagHvCall* c = Body().LineCall()) return c;
  return LineInstance(Body()).LineCall();
}

TagVoiceSettings& TelOper::Voice() const { return VoiceSettings(LineInstance(Body())); }

}  // namespace hv
