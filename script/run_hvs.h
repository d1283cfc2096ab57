// Child scripts: RunHvs runs another script file as a subroutine on the same
// line. The child is a script instance of its own (its variables, functions
// and handlers), compiled when it is called (the file comes through the script
// cache with its time stamp checked, so an edited file is compiled anew) and
// destroyed when it returns. It works on its line's state: call object, voice
// settings (its changes to them are undone when it returns), message queues,
// shared memory and print target (unless it chooses one of its own with
// SetPrintTo). A stop or forced stop of the line reaches it; a hang-up it
// handled with its own OnDisconn() is handed back, so that the caller's
// OnDisconn() runs too.
#pragma once

#include <string_view>

namespace hv {

class TagTelBasic;

// Runs `file` as a child of the script instance of `caller` (a body of the
// calling script); `line` is the RunHvs statement's. The child's run result
// (the value of its return), kNotCompiled (compile messages in the line's
// compile log "errmsg%d.txt", never a message box) or kNestedTooDeep
// (script/run_text.h).
int RunChildScript(TagTelBasic& caller, std::string_view file, int line);

}  // namespace hv
