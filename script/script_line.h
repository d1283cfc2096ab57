// The line a script instance is compiled for and runs on, as the script layer
// sees it: whether the line could be opened and its type code (what the
// compiler needs), and the call state and abort flag that the interpreter
// watches between operations. The line call object (TagHvCall) implements
// this; tools that only compile (hvtel check, tests, benchmarks) use a small
// stand-in that cannot run.
//
// Threads: the line's script thread runs the script; other threads read the
// state and set abortFlag. Every store of either notifies `wake`, on which the
// line's blocking operations wait.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/wake_event.h"

namespace hv {

class TagHvCall;

// Call states (ScriptLine::state).
enum CallState : int {
  kCallNone = -1,         // no call yet (construction, start of each script run)
  kCallIdle = 0,          // idle, or an outbound call in progress
  kCallConnected = 1,     // talking
  kCallDisconnected = 2,  // the far end hung up, or Hangup
  kCallBusy = 4,          // outbound call failed: busy, no dial tone, dial error
  kCallFailed = 5,        // outbound call failed otherwise
  kCallRinging = 6,
  kCallDialFailed = 11,      // failed outbound call while dialFailedTo is 1
  kCallDisconnHandled = 12,  // the script's OnDisconn() handler has been entered
};

class ScriptLine {
 public:
  ScriptLine() = default;
  ScriptLine(const ScriptLine&) = delete;
  ScriptLine& operator=(const ScriptLine&) = delete;
  virtual ~ScriptLine() = default;

  // 0 when the driver opened the line; negative when it failed.
  virtual int InitResult() const = 0;
  // Line type code (0 virtual, 1 analogue trunk, ... 8 fax); the value of _lineType.
  virtual uint8_t LineType() const = 0;
  // The call object behind the line, for the telephony built-ins; null for
  // the compile-only stand-ins, on which a script does not run.
  virtual TagHvCall* Call() { return nullptr; }

  // "lcnt=%d, %s" (line number, text) through WriteRunLog (only when logging
  // is on) / WriteRunLogAlways.
  void LineLog(std::string_view text) const;
  void LineLogError(std::string_view text) const;

  int lineNo = 0;                                // global line number
  WakeEvent wake;                                // the line's thread waits here
  SignalledAtomic<uint8_t> abortFlag{&wake, 0};  // 1: every blocking operation returns at once
  SignalledAtomic<int> state{&wake, kCallNone};  // CallState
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
