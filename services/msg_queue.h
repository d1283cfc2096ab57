// Messages between lines: the message record (TagMsgFields) and the locked
// queue of messages (TagMsgList) that the line queues, the process-wide
// queues, the inter-line calls and the ACD groups are all made of.
//
// Threads: every line thread may use every queue. Each queue has its own lock,
// held for the whole of one operation while it walks or changes the list and
// while it copies values in or out, so a message is taken by exactly one
// receiver. No operation holds two queue locks; values a queue lets go of
// (a map a message held) are released after its lock is.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "script/var.h"

namespace hv {

inline constexpr int kMsgFieldMax = 20;
// ReadMsgFor's text holds at most this many bytes.
inline constexpr size_t kJoinTextMax = 2047;

// One message: a line's current message, or the copy a queue holds.
struct TagMsgFields {
  int32_t fieldCount = 0;  // fields in use, always within 0..20
  int32_t senderLine = 0;
  TagVar type;
  std::array<TagVar, kMsgFieldMax> fields;
  // Not visible to scripts: the inter-line call a request or reply belongs to,
  // so that a late reply is never taken as the answer to a later call.
  uint32_t callSeq = 0;

  void SetFieldCount(int32_t n) { fieldCount = n < 0 ? 0 : n > kMsgFieldMax ? kMsgFieldMax : n; }
};

// One ordering column: field index (-1 the type) and direction.
struct TagOrderCol {
  int32_t field = 0;
  bool descending = false;
};
// The ordering of a queue, columns in the order they were added; empty means
// arrival order.
using CompareByMsgFields = std::vector<TagOrderCol>;

// A message as a queue keeps it: only the fields in use are stored.
struct QueuedMsg {
  int32_t fieldCount = 0;
  int32_t senderLine = 0;
  uint32_t callSeq = 0;
  TagVar type;
  std::unique_ptr<TagVar[]> fields;  // fieldCount values

  const TagVar& Field(int32_t i) const { return fields[size_t(i)]; }
};

// Which messages an operation accepts. Equality is the language's (IsEqual).
struct MsgMatch {
  enum Kind : uint8_t {
    kNone,       // no message
    kAll,        // every message (the head, for "first")
    kSender,     // sender line == number
    kType,       // type == value
    kField,      // 0 <= index < field count and field index == value
    kTwoFields,  // RecvMsgFor2Field's two-field test
    kCallSeq,    // the reply to one inter-line call
  };
  Kind kind = kNone;
  int32_t index = 0;
  int32_t index2 = 0;
  bool either = false;  // two fields: or rather than and
  int32_t number = 0;
  const TagVar* value = nullptr;
  const TagVar* value2 = nullptr;

  static MsgMatch All() { return {.kind = kAll}; }
  static MsgMatch BySender(int32_t line) { return {.kind = kSender, .number = line}; }
  static MsgMatch ByType(const TagVar& t) { return {.kind = kType, .value = &t}; }
  static MsgMatch ByField(int32_t k, const TagVar& v) { return {.kind = kField, .index = k, .value = &v}; }
  static MsgMatch ByTwoFields(int32_t i, const TagVar& x, bool either, int32_t j, const TagVar& y) {
    return {.kind = kTwoFields, .index = i, .index2 = j, .either = either, .value = &x, .value2 = &y};
  }
  static MsgMatch ByCallSeq(uint32_t seq) { return {.kind = kCallSeq, .number = int32_t(seq)}; }
  // ReadMsg / WriteMsg modes: -1 the head, -2 by type, k >= 0 by field k;
  // any other mode finds nothing.
  static MsgMatch ByMode(int32_t mode, const TagVar& v);

  bool Accepts(const QueuedMsg& m) const;
};

class TagMsgList {
 public:
  TagMsgList() = default;
  TagMsgList(const TagMsgList&) = delete;
  TagMsgList& operator=(const TagMsgList&) = delete;

  // Appends a copy of m (its first fieldCount fields): the new length, or 0
  // when the queue already holds more than MaxMsgNum() messages (0: no limit).
  // An ordered queue puts it in its place.
  int AddMsg(const TagMsgFields& m);
  // The head into out, removed; false when empty.
  bool TakeFirst(TagMsgFields& out);
  // The first accepted message in queue order into out, removed.
  bool TakeFirstMatch(const MsgMatch& match, TagMsgFields& out);
  // As TakeFirstMatch, the message stays.
  bool PeekFirstMatch(const MsgMatch& match, TagMsgFields& out);
  // Changes the first accepted message: a target below 0 replaces the type,
  // one below its field count that field, any other changes nothing. 1 when a
  // message was found (the queue is then resorted), else 0.
  int UpdateFirstMatch(const MsgMatch& match, int32_t target, const TagVar& newValue);
  // Removes every accepted message; the number removed.
  int RemoveMatching(const MsgMatch& match);
  // Empties the queue; the number there was.
  int ClearAll();
  // Empties the queue and drops its ordering.
  void Reset();
  int CountMatching(const MsgMatch& match) const;
  int MsgCount() const;
  // Adds, changes (direction >= 0: 0 ascending, else descending) or removes
  // (direction < 0) the column of a field (-1: the type). 0, or -1 for a field
  // outside -1..19. The queue is resorted at its next add.
  int SetOrderColumn(int32_t field, int32_t direction);
  // Sorts the queue by its columns (stable: equal messages keep their order).
  void Resort();
  // ReadMsgFor: the text of the output index (-1 the type) of every message
  // that matches (-1: its type equals v; 0 <= m < its field count: field m
  // equals v; m < -1: every message), joined by "," within kJoinTextMax
  // bytes. The number of matches.
  int JoinMatching(int32_t m, const TagVar& v, int32_t o, std::string& text) const;
  // CountMsg: for every message the key (the type for k < 0, else field k;
  // messages without field k are skipped): counts[key] + 1 when it holds an
  // integer, else counts[key] := 1. The number of keys set to 1.
  int CountByKey(int32_t k, TagVar& counts) const;

 private:
  using List = std::list<QueuedMsg>;
  List::iterator FindLocked(const MsgMatch& match);
  void SortLocked();
  // Puts the last message in its place in a list that is sorted apart from it.
  void PlaceLastLocked();
  bool Before(const QueuedMsg& a, const QueuedMsg& b) const;

  mutable std::mutex mu_;
  List list_;
  CompareByMsgFields order_;
  bool sorted_ = true;  // in order by the current columns
};

// The copy of a record a queue keeps, and back.
void StoreMsg(const TagMsgFields& from, QueuedMsg& to);
void LoadMsg(const QueuedMsg& from, TagMsgFields& to);

}  // namespace hv
