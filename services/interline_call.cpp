// Inter-line calls: a script function runs one of its namesakes on another
// line. The caller posts the request (the function's name, the copy-back flag
// and its parameters) to a process-wide server queue and polls its reply
// queue; a line that serves the queue runs the function of that name in its
// own script and posts the result back to the caller's reply queue.
//
// Every call carries a sequence number of its line that the reply repeats, so
// that a reply which comes after its call gave up is never taken as the
// answer to a later call.
#include "services/line_services.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "base/clock.h"
#include "script/function_call.h"
#include "services/msg_oper.h"

namespace hv {
namespace {

constexpr int64_t kReplyPollMs = 75;

// Call results.
constexpr int kNotInFunction = -1;
constexpr int kBadServerQueue = -2;
constexpr int kServerError = -3;
constexpr int kNoReply = -4;

// Reply statuses (field 0).
constexpr int kServed = 0;
constexpr int kParamCount = -2;
constexpr int kNoFunction = -3;

// Server results.
constexpr int kServerBadQueue = -1;
constexpr int kReplyBadLine = -2;
constexpr int kReplyNoScript = -3;

// The line is asked to stop (or is stopped by force): a waiting call ends.
bool Stopping(const TagTelBasic& line) { return line.StopPending() || line.quitNow.load(std::memory_order_relaxed); }

// InterLineCall(server queue, time-out seconds, copy-back flag, result):
// allowed only inside a function; its parameters travel as fields 1..n.
HV_BUILTIN_OF(MsgOper, InterLineCall) {
  TagTelBasic& f = Body();
  if (!f.IsFunction()) return kNotInFunction;
  const int32_t server = Arg(0).ToInt();
  if (server < 0 || server >= kScriptQueues) return kBadServerQueue;

  LineMessages& mine = Mine();
  TagMsgFields& m = mine.current;
  m.senderLine = Line().lineNo;
  m.type.SetString(f.name);
  m.fields[0].Assign(Arg(2));
  const int n = std::min(f.paramCount, kMsgFieldMax - 1);
  for (int i = 0; i < n; ++i) m.fields[size_t(i) + 1].Assign(f.params[size_t(i)]);
  m.SetFieldCount(n + 1);
  m.callSeq = ++mine.lastCall;
  const uint32_t seq = m.callSeq;

  LineQueues& own = *mine.queues;
  TagMsgList& replies = own.queues[kReplyQueue];
  replies.ClearAll();  // stale replies
  const int posted = InterLineServerQueue(server).AddMsg(m);
  const int32_t seconds = Arg(1).ToInt();
  if (seconds == 0) return 0;

  // A negative time-out waits without practical limit.
  const int64_t limit = seconds < 0 ? std::numeric_limits<int64_t>::max() : int64_t(seconds) * 1000;
  const int64_t start = TickMs();
  const TagTelBasic& line = Line();
  for (;;) {
    if (Stopping(line)) return posted;
    const uint32_t seen = own.replyWord.load(std::memory_order_acquire);
    if (replies.TakeFirstMatch(MsgMatch::ByCallSeq(seq), m)) break;
    const int64_t now = TickMs();
    if (now - start > limit) {
      InterLineServerQueue(server).RemoveMatching(MsgMatch::BySender(line.lineNo));
      return kNoReply;
    }
    // Polled every 75 ms, and woken at once when a reply comes.
    const int64_t left = limit - (now - start);
    TheClock().WaitWord(own.replyWord, seen, now + (left < kReplyPollMs ? left + 1 : kReplyPollMs));
  }
  if (m.fields[0].ToInt() < 0) return kServerError;
  Arg(3).Assign(m.type);
  if (Arg(2).ToInt() != 0) {
    const int back = std::min(n, m.fieldCount - 1);
    for (int i = 0; i < back; ++i) f.params[size_t(i)].Assign(m.fields[size_t(i) + 1]);
  }
  return posted;
}

// Runs the function the request in `m` names, in the serving script, with
// fields 1..n as its arguments (passed back as a script call passes them):
// the reply status; `result` the integer the function returned.
int ServeRequest(TagTelBasic& callingBody, TagMsgFields& m, int& result) {
  const int n = m.fieldCount - 1;
  TagTelBasic* f = m.type.kind == kVarString ? callingBody.Root().FindFunction(m.type.str) : nullptr;
  if (!f) return kNoFunction;
  if (f->paramCount != n) return kParamCount;
  std::array<TagVar*, kMsgFieldMax> args{};
  for (int i = 0; i < n; ++i) args[size_t(i)] = &m.fields[size_t(i) + 1];
  if (CallScriptFunction(*f, callingBody, std::span(args.data(), size_t(n))) != 0) return kNoFunction;
  result = callingBody.RetVal().ToInt();
  return kServed;
}

// InterLineServer(server queue): serves one request of the queue; 1 served,
// 0 nothing to serve, -1 bad queue, -2/-3 the reply could not be delivered.
HV_BUILTIN_OF(MsgOper, InterLineServer) {
  const int32_t server = Arg(0).ToInt();
  if (server < 0 || server >= kScriptQueues) return kServerBadQueue;
  TagMsgFields& m = Current();
  if (!InterLineServerQueue(server).TakeFirst(m)) return 0;

  // What the reply needs is kept aside: the function may use the current
  // message itself (send, receive) while it runs.
  const int32_t caller = m.senderLine;
  const uint32_t seq = m.callSeq;
  const bool copyBack = m.fieldCount > 0 && m.fields[0].ToInt() != 0;
  const int32_t n = m.fieldCount - 1;
  int result = 0;
  const int status = ServeRequest(Body(), m, result);

  m.senderLine = caller;
  m.callSeq = seq;
  if (status == kServed) m.type.SetInt(result);
  m.fields[0].SetInt(status);
  m.SetFieldCount(status == kServed && copyBack ? n + 1 : 1);

  int why = 0;
  std::shared_ptr<LineQueues> to = LineQueuesOf(Line(), caller, &why);
  if (!to) return why == kBadLine ? kReplyBadLine : kReplyNoScript;
  to->queues[kReplyQueue].AddMsg(m);
  to->replyWord.fetch_add(1, std::memory_order_release);
  WakeWord(to->replyWord);
  return 1;
}

}  // namespace

void RegisterInterLineBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"InterLineCall(", &MakeBuiltin<TagInterLineCall>},
      {"InterLineServer(", &MakeBuiltin<TagInterLineServer>},
  };
  r.Register(kTable);
}

}  // namespace hv
