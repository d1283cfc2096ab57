/*
 * Reads built-in arguments by kind and finds a line's call object and voice settings.
 */
#include "lines/tel_oper.h"

#include "lines/hvcall.h"
#include "lines/voice_settings.h"

namespace hv {

std::optional<int32_t> IntArg(const TagVar& v) {
  if (v.kind == kVarInt) return v.ival;
  // A float is converted through FloatToInt.
  if (v.kind == kVarFloat) return FloatToInt(v.dval);
  return std::nullopt;
}

std::optional<std::string_view> TextArg(const TagVar& v) {
  if (v.kind != kVarString) return std::nullopt;
  // The view is built from c_str, so it ends at the first zero byte in the string.
  return std::string_view(v.str.c_str());
}

TagHvCall* TelOper::Call() const {
  // When the script's own body has no call, the line instance's call is used instead.
  if (TagHvCall* c = Body().LineCall()) return c;
  return LineInstance(Body()).LineCall();
}

TagVoiceSettings& TelOper::Voice() const { return VoiceSettings(LineInstance(Body())); }

}  // namespace hv
