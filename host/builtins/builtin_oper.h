// ArgsOper: base of the built-in operations that work on their argument values
// alone. It keeps the call's argument variables in order; a value built-in
// (kind letter 'v') also writes what it produces to its value target.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "script/builtin_registry.h"
#include "script/oper.h"
#include "script/var.h"

namespace hv {

class ArgsOper : public TagOper {
 public:
  explicit ArgsOper(const BuiltinCall& c) : args_(c.args) {}
  explicit ArgsOper(std::vector<TagVar*> args) : args_(std::move(args)) {}

 protected:
  // The i-th argument; the compiler always passes the keyword's count, a
  // missing one reads as the read-only NULL value.
  TagVar& Arg(size_t i) const { return i < args_.size() && args_[i] ? *args_[i] : EmptyVar; }

  // Where a value built-in writes its value besides its out argument: the
  // assigned variable (x = F(...)), the assigned element (x[k] = F(...)), or
  // _retVal; null when the operation has no target.
  TagVar* ValueTarget() {
    if (!resultTarget) return nullptr;
    if (resultTargetKey) return &resultTarget->Element(*resultTargetKey);
    return resultTarget;
  }

 private:
  std::vector<TagVar*> args_;
};

}  // namespace hv
