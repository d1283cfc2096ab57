// Registration of the built-in functions on the script's own line, one table
// per family; RegisterTelephonyBuiltins registers them all.
#pragma once

namespace hv {

class BuiltinRegistry;

void RegisterTelephonyBuiltins(BuiltinRegistry& r);  // lines/tel_builtins.cpp: every table below

void RegisterVoiceBuiltins(BuiltinRegistry& r);    // lines/voice_builtins.cpp
void RegisterKeyBuiltins(BuiltinRegistry& r);      // lines/key_builtins.cpp
void RegisterCallBuiltins(BuiltinRegistry& r);     // lines/call_builtins.cpp
void RegisterSignalBuiltins(BuiltinRegistry& r);   // lines/signal_builtins.cpp
void RegisterLinkBuiltins(BuiltinRegistry& r);     // lines/link_builtins.cpp
void RegisterConfBuiltins(BuiltinRegistry& r);     // lines/conf_builtins.cpp: JoinConf ... PlayConf
void RegisterSipBuiltins(BuiltinRegistry& r);      // lines/sip_builtins.cpp
void RegisterDisplayBuiltins(BuiltinRegistry& r);  // lines/display_builtins.cpp: DispInfo, SetDispColor, SetDispKeys

// Registered by the host beside the families above.
void RegisterFaxBuiltins(BuiltinRegistry& r);            // lines/fax_builtins.cpp: SetFaxLocalId ... Txt2FaxFile
void RegisterNumberReadingBuiltins(BuiltinRegistry& r);  // lines/number_builtins.cpp: PlayNumber, PcPlayNumber
void RegisterVoiceMemoryBuiltins(BuiltinRegistry& r);    // lines/voice_memory_builtins.cpp: LoadVocFile ... MixVocFile
void RegisterSpeechBuiltins(BuiltinRegistry& r);         // lines/speech_builtins.cpp: SetTtsPara, TxtSpeak ...

}  // namespace hv
