// Registration of the built-ins by which lines cooperate: message queues,
// shared memory and inter-line calls, ACD queues.
#pragma once

namespace hv {

class BuiltinRegistry;

void RegisterMsgBuiltins(BuiltinRegistry& r);        // msg_builtins.cpp
void RegisterShareMemBuiltins(BuiltinRegistry& r);   // share_mem_builtins.cpp
void RegisterInterLineBuiltins(BuiltinRegistry& r);  // interline_call.cpp
void RegisterAcdBuiltins(BuiltinRegistry& r);        // acd_builtins.cpp

// Empties every process-wide table of these families: the global and server
// queues, the global shared memory and the ACD groups (between test cases;
// the process keeps them as long as it lives).
void ClearProcessTables();

}  // namespace hv
