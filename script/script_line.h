// The line a script instance is compiled for and runs on, as the script layer
// sees it: whether the line could be opened and its type code (what the
// compiler needs), and the call state and abort flag that the interpreter
// watches between operations. The line call object (TagHvCall) implements
// this; tools that only compile (hvtel check, tests, benchmarks) use a small
// stand-in that cannot run.
//
// Threads: the line's script thread runs the script; other threads read the
// state and set abortFlag. Every store of either notifies `wake`, on which the
// line's blocking operations wait; every change of the state is also told to
// the line (CallStateChanged), which keeps its call figures from it.
#pragma once

#include <atomic>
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

class ScriptLine;

// The call state of a line: an atomic value whose every store notifies the
// line's wake event and whose every change (old value != new value) is told
// to the line, on the storing thread, before the notification.
class CallStateCell {
 public:
  CallStateCell(ScriptLine* line, int initial) : value_(initial), line_(line) {}
  CallStateCell(const CallStateCell&) = delete;
  CallStateCell& operator=(const CallStateCell&) = delete;

  int load(std::memory_order order = std::memory_order_seq_cst) const { return value_.load(order); }
  operator int() const { return load(); }
  void store(int v, std::memory_order order = std::memory_order_seq_cst) { Changed(value_.exchange(v, order), v); }
  CallStateCell& operator=(int v) {
    store(v);
    return *this;
  }
  int exchange(int v, std::memory_order order = std::memory_order_seq_cst) {
    const int old = value_.exchange(v, order);
    Changed(old, v);
    return old;
  }
  bool compare_exchange_strong(int& expected, int desired, std::memory_order order = std::memory_order_seq_cst) {
    const int was = expected;
    if (!value_.compare_exchange_strong(expected, desired, order)) return false;
    Changed(was, desired);
    return true;
  }

 private:
  inline void Changed(int from, int to);

  std::atomic<int> value_;
  ScriptLine* const line_;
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

  // A change of the call state (old != new), on the thread that stored it.
  // The line's own figures; must not block and must not store the state.
  virtual void CallStateChanged(int from, int to) {
    (void)from;
    (void)to;
  }

  int lineNo = 0;                                // global line number
  WakeEvent wake;                                // the line's thread waits here
  SignalledAtomic<uint8_t> abortFlag{&wake, 0};  // 1: every blocking operation returns at once
  CallStateCell state{this, kCallNone};          // CallState
};

inline void CallStateCell::Changed(int from, int to) {
  if (from != to) line_->CallStateChanged(from, to);
  line_->wake.Notify();
}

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
