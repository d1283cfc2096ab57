// The run log: the system's one diagnostic record. Callable from any thread.
// Texts are GBK bytes.
#pragma once

#include <string_view>

namespace hv {

// Written when the log level (IS_WRITE_LOG) is not 0.
void WriteRunLog(std::string_view text);
// Written whatever the level.
void WriteRunLogAlways(std::string_view text);
// One line of the raw start-up/shutdown trace ("RawLog.txt"), level 2 and up.
void WriteRawLog(std::string_view text);

}  // namespace hv
