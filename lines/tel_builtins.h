// Telephony built-ins on the script's own line: playback and its settings,
// keys (the keys cell included), recording, answering and hanging up, and
// the display built-ins of the line's status row. Each calls one operation of
// the line's call object or changes one voice setting of the line's script
// instance.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "script/telbasic.h"

namespace hv {

class BuiltinRegistry;

// The voice settings of a line's script instance.
struct TagVoiceSettings : FamilyState {
  std::array<std::string, 3> sndDir;  // one per language, each ending in '\' when not empty
  int lan = 0;
  std::string ext = ".WAV";
  bool breakOnKey = true;
  char endKey = '#';                  // 0: none
  std::string timeoutVoc = "timeout.wav";
  bool starToPoint = true;
  bool playToFile = false;
  int lastCallResult = 0;
};

// The settings the built-ins of `body` use: those of the line's own instance
// (a function's owner; for a RunHvs child, the calling line's instance).
TagVoiceSettings& VoiceSettingsOf(TagTelBasic& body);

// Sound file resolution: the extension is appended to a name without one
// (no '.' after its last '/' or '\'); a name that is not absolute (starts
// with '\' or '/', or holds "\\" or ":\") gets the current language's sound
// directory in front.
std::string ResolveSoundFile(const TagVoiceSettings& v, std::string_view name);

// The end keys of a key collection for the script's end key (0: none): the
// end key, '#' whenever an end key is set, and both '*' and '.' for either.
std::string EndKeysFor(char endKey);

void RegisterTelephonyBuiltins(BuiltinRegistry& r);

}  // namespace hv
