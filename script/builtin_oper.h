// BuiltinOper: the one base of every built-in operation. It keeps the call's
// argument variables in order and the body the call stands in; a value
// built-in (kind letter 'v') also writes what it produces to its value target.
//
// A family declares each keyword's operation, then lists them once:
//
//   // Strlen(value, out) and Len(value, out).
//   HV_BUILTIN(Strlen) { return fn::Strlen(Arg(0), Arg(1)); }
//   ...
//   const BuiltinEntry kStringBuiltins[] = {
//       {"Strlen(", MakeBuiltin<TagStrlen>},
//       {"Len(", MakeBuiltin<TagStrlen>},
//   };
//
// HV_BUILTIN(Name) declares the class TagName (a BuiltinOper taking the call)
// and opens the body of its Run; an operation with state of its own is
// written as a class deriving from BuiltinOper.
#pragma once

#include <cstddef>
#include <vector>

#include "script/builtin_registry.h"
#include "script/oper.h"
#include "script/telbasic.h"
#include "script/var.h"

namespace hv {

class BuiltinOper : public TagOper {
 public:
  explicit BuiltinOper(const BuiltinCall& c) : body_(&c.body), args_(c.args) {}

 protected:
  // The i-th argument. The compiler passes the keyword's count; a missing one
  // reads as the read-only NULL value, on which every write does nothing.
  TagVar& Arg(size_t i) const { return i < args_.size() && args_[i] ? *args_[i] : EmptyVar; }
  size_t ArgCount() const { return args_.size(); }
  const std::vector<TagVar*>& Args() const { return args_; }
  // The script or function the call stands in (Body().Root(): the line's instance).
  TagTelBasic& Body() const { return *body_; }
  // Where a value built-in writes its value besides its out argument: the
  // assigned variable (x = F(...)), the assigned element (x[k] = F(...)), or
  // _retVal of the body.
  TagVar& ValueTarget() {
    if (resultTarget && resultTargetKey) return resultTarget->Element(*resultTargetKey);
    if (resultTarget) return *resultTarget;
    return body_->RetVal();
  }

 private:
  TagTelBasic* body_;
  std::vector<TagVar*> args_;
};

// The class TagName of one keyword whose Run is the block that follows;
// HV_BUILTIN_OF names a base of its own (a BuiltinOper with a family's helpers).
#define HV_BUILTIN_OF(Base, Name)                               \
  class Tag##Name final : public Base {                         \
   public:                                                      \
    explicit Tag##Name(const ::hv::BuiltinCall& c) : Base(c) {} \
    int Run() override;                                         \
  };                                                            \
  int Tag##Name::Run()
#define HV_BUILTIN(Name) HV_BUILTIN_OF(::hv::BuiltinOper, Name)

}  // namespace hv
