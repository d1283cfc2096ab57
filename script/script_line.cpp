/*
 * Writes a line-tagged run-log entry: LineLog through the conditional writer, LineLogError through
 * the always-written one.
 */
#include "script/script_line.h"

#include "base/runlog.h"

namespace hv {

void ScriptLine::LineLog(std::string_view text) const {
  WriteRunLogF("lcnt=%d, %.*s", lineNo, int(text.size()), text.data());
}

void ScriptLine::LineLogError(std::string_view text) const {
  WriteRunLogAlwaysF("lcnt=%d, %.*s", lineNo, int(text.size()), text.data());
}

}  // namespace hv
