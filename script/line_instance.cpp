#include "script/line_instance.h"

#include "script/script_line.h"
#include "script/telbasic.h"

namespace hv {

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

}  // namespace hv
