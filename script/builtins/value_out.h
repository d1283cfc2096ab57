// How the built-ins of values hand over what they produce: a value built-in
// writes its value to its out argument and to its value target (the assigned
// variable or _retVal); a read-only out or target silently stays as it was.
#pragma once

#include <string_view>

#include "script/var.h"

namespace hv::builtins {

// `bytes` must not point into out or target.
inline void WriteBytes(TagVar& out, TagVar* target, std::string_view bytes) {
  out.SetBytes(bytes);
  if (target && target != &out) target->SetBytes(bytes);
}

inline void WriteFloat(TagVar& out, TagVar* target, double d) {
  out.SetFloat(d);
  if (target && target != &out) target->SetFloat(d);
}

}  // namespace hv::builtins
