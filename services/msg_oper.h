// MsgOper: the base of the built-ins that work on messages (queues, inter-line
// calls, ACD groups): the line's message state and the queue a script names.
#pragma once

#include <cstddef>

#include "script/builtin_oper.h"
#include "services/line_queues.h"
#include "services/line_scripts.h"

namespace hv {

class MsgOper : public BuiltinOper {
 public:
  using BuiltinOper::BuiltinOper;

 protected:
  // The instance of the line the call runs on.
  TagTelBasic& Line() const { return LineInstance(Body()); }
  // The line's message state (kept by the line instance, which outlives the
  // operation).
  LineMessages& Mine() {
    if (!mine_) mine_ = &MessagesOf(Line());
    return *mine_;
  }
  TagMsgFields& Current() { return Mine().current; }
  // The queue named by the line and queue arguments.
  QueueRef Queue(size_t lineArg, size_t queueArg) {
    return ResolveQueue(Line(), Mine(), Arg(lineArg).ToInt(), Arg(queueArg).ToInt());
  }

 private:
  LineMessages* mine_ = nullptr;
};

}  // namespace hv
