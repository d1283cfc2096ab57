/*
 * Keeps the process-wide queue tables and turns a script's (line, queue) pair into a queue. Both
 * tables are static locals, created on first use. Another line's queues are handed out as a shared
 * LineQueues that keeps them alive while the caller uses them.
 */
#include "services/line_queues.h"

#include "services/line_scripts.h"

namespace hv {

namespace {
using QueueTable = std::array<TagMsgList, kScriptQueues>;

QueueTable& GlobalTable() {
  static QueueTable t;
  return t;
}

QueueTable& ServerTable() {
  static QueueTable t;
  return t;
}
}  // namespace

// Goes through the shared-family lock because another line's thread may ask for this line's state
// first.
LineMessages& MessagesOf(TagTelBasic& line) { return SharedFamily<LineMessages>(line, LineFamily::kMessages); }

// q is not range-checked here; the callers shown check 0..63 first.
TagMsgList& GlobalMsgQueue(int q) { return GlobalTable()[size_t(q)]; }
TagMsgList& InterLineServerQueue(int q) { return ServerTable()[size_t(q)]; }

std::shared_ptr<LineQueues> LineQueuesOf(TagTelBasic& self, int32_t n, int* status) {
  if (n < 0 || n >= LinesCountFor(self)) {
    *status = kBadLine;
    return nullptr;
  }
  std::shared_ptr<TagTelBasic> s = LineScriptOf(self, n);
  if (!s) {
    *status = kNoScript;
    return nullptr;
  }
  *status = kQueueOk;
  return MessagesOf(LineInstance(*s)).queues;
}

// Checks run in this order: queue range, line upper bound, negative line (process-wide), own line
// (no lookup). For example, line -1 with queue 5 gives global queue 5.
QueueRef ResolveQueue(TagTelBasic& self, LineMessages& mine, int32_t line, int32_t queue) {
  QueueRef ref;
  if (queue < 0 || queue >= kScriptQueues) {
    ref.status = kBadQueue;
  } else if (line >= LinesCountFor(self)) {
    ref.status = kBadLine;
  } else if (line < 0) {
    ref.queue = &GlobalMsgQueue(queue);
  } else if (line == self.lineNo) {
    ref.queue = &mine.queues->queues[size_t(queue)];
  } else if ((ref.keep = LineQueuesOf(self, line, &ref.status))) {
    ref.queue = &ref.keep->queues[size_t(queue)];
  }
  return ref;
}

// Calls Reset on each of the 64 global and 64 server queues.
void ClearProcessQueues() {
  for (TagMsgList& q : GlobalTable()) q.Reset();
  for (TagMsgList& q : ServerTable()) q.Reset();
}

}  // namespace hv
