/*
 * Registers the built-ins of every telephony family into one registry, one family's table after
 * another.
 */
#include "lines/tel_builtins.h"

#include "script/builtin_registry.h"

namespace hv {

void RegisterTelephonyBuiltins(BuiltinRegistry& r) {
  RegisterVoiceBuiltins(r);
  RegisterKeyBuiltins(r);
  RegisterCallBuiltins(r);
  RegisterSignalBuiltins(r);
  RegisterLinkBuiltins(r);
  RegisterConfBuiltins(r);
  RegisterSipBuiltins(r);
  RegisterDisplayBuiltins(r);
}

}  // namespace hv
