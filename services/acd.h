// ACD queues: a process-wide registry of named groups, each a message queue.
// Scripts post messages (a waiting call, say) into a group; serving scripts
// read the group that has waited longest without attention and that no other
// line serves, then take a message out by one of its fields. A group appears
// with its first message and goes when taking or clearing leaves it empty.
//
// Threads: every operation holds the registry lock from start to end (and
// inside it one group's queue lock), so no thread sees a group being deleted.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "services/msg_queue.h"

namespace hv {

struct TagAcdGroupNode {
  TagMsgList messages;  // no ordering columns
  // Creation, every post, and every read or take by a line. Monotonic
  // milliseconds in 64 bits: no wrap can make an old group look new.
  int64_t lastActivity = 0;
  int32_t ownerLine = -1;  // the line that last read or took from the group
};

class TagAcdList {
 public:
  // Posts m (sender, type and field count as they stand) to the group of that
  // name, created when there is none: the group's length afterwards (a post
  // refused by the queue limit is dropped silently).
  int Post(std::string_view name, const TagMsgFields& m);
  // For line `line`: among the groups nobody owns or `line` owns, the one with
  // the oldest activity before now (the first in name order on a tie) is
  // marked active now and owned by the line, and its first message is copied
  // into out. True when a message was copied.
  bool ReadOldest(int32_t line, TagMsgFields& out);
  // The first message whose field k equals v, in the first group (name order)
  // that has one, into out and removed; that group is marked active and owned
  // by `line`, and deleted when empty. True when a message was taken.
  bool TakeByField(int32_t line, int32_t k, const TagVar& v, TagMsgFields& out);
  // UpdateFirstMatch on each group in name order, up to the first change.
  bool UpdateFirst(int32_t mode, const TagVar& v, int32_t target, const TagVar& newValue);
  // Removes the messages whose field k equals v from the first group (name
  // order) that has any, deleting it when empty. True when some were removed.
  bool ClearByField(int32_t k, const TagVar& v);
  // The length of the group's queue, 0 when no group has the name.
  int GroupLength(std::string_view name);
  // Deletes every group (between test cases; the registry lives as long as
  // the process).
  void Clear();

 private:
  using Groups = std::map<std::string, TagAcdGroupNode, std::less<>>;
  std::mutex mu_;
  Groups groups_;
};

// The process-wide registry.
TagAcdList& TheAcdList();

}  // namespace hv
