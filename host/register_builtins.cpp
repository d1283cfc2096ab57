#include "host/register_builtins.h"

#include <mutex>

#include "host/net_builtins.h"
#include "host/script_output.h"
#include "host/system_builtins.h"
#include "lines/tel_builtins.h"
#include "script/builtin_registry.h"
#include "script/builtins/dynamic_builtins.h"
#include "script/builtins/value_builtins.h"
#include "services/db_builtins.h"
#include "services/file_builtins.h"
#include "services/library_builtins.h"
#include "services/line_services.h"
#include "services/regex_builtins.h"
#include "services/timer_builtins.h"

namespace hv {

void RegisterAllBuiltins() {
  static std::once_flag once;
  std::call_once(once, [] {
    BuiltinRegistry& r = MutableBuiltins();
    // The language's value functions.
    RegisterStringBuiltins(r);
    RegisterNumberBuiltins(r);
    RegisterTimeBuiltins(r);
    RegisterUnicodeBuiltins(r);
    // The language working on itself: Eval, RunLine, child scripts, pages.
    RegisterDynamicBuiltins(r);
    // Telephony on the script's own line.
    RegisterTelephonyBuiltins(r);
    RegisterFaxBuiltins(r);
    RegisterNumberReadingBuiltins(r);
    RegisterVoiceMemoryBuiltins(r);
    RegisterSpeechBuiltins(r);
    // Services shared between lines.
    RegisterMsgBuiltins(r);
    RegisterShareMemBuiltins(r);
    RegisterInterLineBuiltins(r);
    RegisterAcdBuiltins(r);
    RegisterRegexBuiltins(r);
    RegisterTimerBuiltins(r);
    RegisterFileBuiltins(r);
    RegisterLibraryBuiltins(r);
    // Network peers.
    RegisterTcpBuiltins(r);
    RegisterUdpBuiltins(r);
    RegisterHttpBuiltins(r);
    RegisterDatabaseBuiltins(r);
    // The process and its output.
    RegisterScriptOutputBuiltins(r);
    RegisterSystemBuiltins(r);
    RegisterPlaceholderBuiltins(r);  // last: what no family provides yet
    CheckBuiltinsComplete();
  });
}

}  // namespace hv
