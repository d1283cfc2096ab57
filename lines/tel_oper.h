// The common ground of the telephony built-ins: how they read their
// arguments, which instance keeps the line's voice settings, and the base of
// their operations.
//
// Arguments are read by kind: an integer argument must be a number (an
// integer as it is, a float truncated toward zero), a text argument must be a
// string (its bytes up to the first zero byte). An argument of another kind is
// never read as if it were one of these: the built-in then fails with
// kBadArgument (or gives the result its own rules name for that case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "script/builtin_oper.h"
#include "script/builtin_registry.h"
#include "script/line_instance.h"
#include "script/oper.h"
#include "script/telbasic.h"
#include "script/var.h"

namespace hv {

class TagHvCall;
class TagVoiceSettings;

// Result of a built-in whose argument is of the wrong kind (or whose script
// has no line).
inline constexpr int kBadArgument = -1;
// Result of the built-ins that take a number to dial longer than this.
inline constexpr size_t kMaxDialNumber = 99;
inline constexpr int kNumberTooLong = -100;

// An integer argument: integers as they are, floats truncated; nothing for
// the other kinds.
std::optional<int32_t> IntArg(const TagVar& v);
// A text argument: a string's bytes up to its first zero byte; nothing for
// the other kinds.
std::optional<std::string_view> TextArg(const TagVar& v);

// A built-in of the line's own telephony: BuiltinOper with the line's call
// object and voice settings at hand.
class TelOper : public BuiltinOper {
 protected:
  using BuiltinOper::BuiltinOper;

  // The line's call object; null only for a script without a line.
  TagHvCall* Call() const;
  // The voice settings of the line's instance.
  TagVoiceSettings& Voice() const;
};

}  // namespace hv
