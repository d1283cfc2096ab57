// What a script instance needs of its line's call object while it compiles:
// whether the line could be opened and its type code. The line call object
// (TagHvCall) implements this; tools that only compile (hvtel check, tests,
// benchmarks) use a small stand-in.
#pragma once

#include <cstdint>

namespace hv {

class TagHvCall;

class ScriptLine {
 public:
  virtual ~ScriptLine() = default;
  // 0 when the driver opened the line; negative when it failed.
  virtual int InitResult() const = 0;
  // Line type code (0 virtual, 1 analogue trunk, ... 8 fax); the value of _lineType.
  virtual uint8_t LineType() const = 0;
  // The call object behind the line (what the interpreter runs against);
  // null for the compile-only stand-ins.
  virtual TagHvCall* Call() { return nullptr; }
};

// A line that always opened, of a given type (virtual by default).
class FixedScriptLine final : public ScriptLine {
 public:
  explicit FixedScriptLine(uint8_t type = 0, int initResult = 0) : type_(type), initResult_(initResult) {}
  int InitResult() const override { return initResult_; }
  uint8_t LineType() const override { return type_; }

 private:
  uint8_t type_;
  int initResult_;
};

}  // namespace hv
