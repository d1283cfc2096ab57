#include "script/line_instance.h"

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

}  // namespace hv
