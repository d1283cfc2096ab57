// Where the message queues are: 65 per line (its script instance owns them;
// 0..63 for scripts, 64 for the replies of its inter-line calls), 64 for the
// whole process (scripts name them with a negative line number) and 64 that
// carry inter-line call requests. Each line also has its current message,
// which sending, receiving and reading go through.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "script/telbasic.h"
#include "services/msg_queue.h"

namespace hv {

inline constexpr int kScriptQueues = 64;  // queue numbers 0..63
inline constexpr int kReplyQueue = 64;    // a line's inter-line replies

// A line's queues. Other lines hold them by reference while they use them, so
// a reload that drops the line's script never frees a queue in use.
struct LineQueues {
  std::array<TagMsgList, kScriptQueues + 1> queues;
  // Moved and woken on every reply, so that a waiting call sees it at once.
  std::atomic<uint32_t> replyWord{0};
};

// The line's message state (the family of its script instance).
class LineMessages final : public FamilyState {
 public:
  const std::shared_ptr<LineQueues> queues = std::make_shared<LineQueues>();
  TagMsgFields current;   // CurrentMsg: the line's own thread only
  uint32_t lastCall = 0;  // sequence number of the line's last inter-line call
};

// The message state of a line instance (see LineInstance), from any thread.
LineMessages& MessagesOf(TagTelBasic& line);

TagMsgList& GlobalMsgQueue(int q);        // 0..63
TagMsgList& InterLineServerQueue(int q);  // 0..63

// The results of naming a queue.
enum QueueStatus : int {
  kQueueOk = 0,
  kBadQueue = -1,  // queue outside 0..63
  kBadLine = -2,   // line number not below the number of lines
  kNoScript = -3,  // the line has no script instance
};

// A queue named by a script, kept alive while the reference lives.
struct QueueRef {
  int status = kQueueOk;
  TagMsgList* queue = nullptr;
  std::shared_ptr<LineQueues> keep;  // another line's queues
};

// The queue (line, queue) for the line instance `self` whose message state
// is `mine`: a negative line names a process-wide queue.
QueueRef ResolveQueue(TagTelBasic& self, LineMessages& mine, int32_t line, int32_t queue);
// The queues of line n (self's own, or another line's kept alive by the
// reference); null with *status kBadLine or kNoScript.
std::shared_ptr<LineQueues> LineQueuesOf(TagTelBasic& self, int32_t n, int* status);

// Empties the process-wide queues (between test cases; the process never
// needs it: the queues live as long as it).
void ClearProcessQueues();

}  // namespace hv
