/*
 * Copies message records into the compact form a queue keeps and back, tests queued messages
 * against a MsgMatch, and runs the locked queue operations on a std::list. Each public queue
 * operation takes mu_ for its whole run, and FindLocked, SortLocked, PlaceLastLocked and Before
 * are called only under it. Messages leaving the list are spliced or swapped into a local list
 * declared before the lock, so their values are destroyed after it is released. The columns in
 * order_ drive Before, and sorted_ tells AddMsg whether to place one new message or sort the whole
 * list.
 */
#include "services/msg_queue.h"

#include <algorithm>
#include <iterator>

#include "base/runcfg.h"

namespace hv {

// ---------------------------------------------------------------- records

void StoreMsg(const TagMsgFields& from, QueuedMsg& to) {
  // Clamped to 0..kMsgFieldMax so the allocation and loop below stay within from.fields: a count
  // of 25 stores 20 fields, and a count of -3 stores none and leaves fields null.
  const int32_t n = from.fieldCount < 0 ? 0 : from.fieldCount > kMsgFieldMax ? kMsgFieldMax : from.fieldCount;
  to.fieldCount = n;
  to.senderLine = from.senderLine;
  to.callSeq = from.callSeq;
  to.type.Assign(from.type);
  to.fields = n > 0 ? std::make_unique<TagVar[]>(size_t(n)) : nullptr;
  for (int32_t i = 0; i < n; ++i) to.fields[size_t(i)].Assign(from.fields[size_t(i)]);
}

// Fields at or beyond the count keep what the record held before.
void LoadMsg(const QueuedMsg& from, TagMsgFields& to) {
  to.fieldCount = from.fieldCount;
  to.senderLine = from.senderLine;
  to.callSeq = from.callSeq;
  to.type.Assign(from.type);
  // Relies on from.fieldCount having been clamped by StoreMsg, so it never runs past to.fields.
  for (int32_t i = 0; i < from.fieldCount; ++i) to.fields[size_t(i)].Assign(from.Field(i));
}

// ---------------------------------------------------------------- matching

MsgMatch MsgMatch::ByMode(int32_t mode, const TagVar& v) {
  if (mode == -1) return All();
  if (mode == -2) return ByType(v);
  if (mode >= 0) return ByField(mode, v);
  // Any other negative mode gives kNone, which FindLocked answers with end().
  return {};
}

bool MsgMatch::Accepts(const QueuedMsg& m) const {
  switch (kind) {
    case kNone: return false;
    case kAll: return true;
    case kSender: return m.senderLine == number;
    case kType: return IsEqual(m.type, *value);
    case kField: return index >= 0 && index < m.fieldCount && IsEqual(m.Field(index), *value);
    case kTwoFields: {
      // A negative index stands for the type, so only the upper bound is checked: with index -1,
      // index2 3 and a field count of 2 the message is rejected.
      if (index >= m.fieldCount || index2 >= m.fieldCount) return false;
      const TagVar& q = index < 0 ? m.type : m.Field(index);
      const TagVar& p = index2 < 0 ? m.type : m.Field(index2);
      if (either) return IsEqual(q, *value) || IsEqual(p, *value2);
      return IsEqual(q, *value) && IsEqual(p, *value2);
    }
    // ByCallSeq stored the sequence cast to int32_t, and casting back restores all 32 bits.
    case kCallSeq: return m.callSeq == uint32_t(number);
  }
  return false;
}

// ---------------------------------------------------------------- the queue

TagMsgList::List::iterator TagMsgList::FindLocked(const MsgMatch& match) {
  if (match.kind == MsgMatch::kNone) return list_.end();
  // kAll takes the head without calling Accepts; on an empty list begin() equals end(), so the
  // caller still sees no match.
  if (match.kind == MsgMatch::kAll) return list_.begin();
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (match.Accepts(*it)) return it;
  }
  return list_.end();
}

int TagMsgList::AddMsg(const TagMsgFields& m) {
  // The copy is made before the lock is taken, and a refused one is dropped
  // after it is released (in this order of destruction).
  List fresh;
  StoreMsg(m, fresh.emplace_back());
  const uint32_t limit = MaxMsgNum();
  std::lock_guard lock(mu_);
  const size_t n = list_.size();
  // The size is checked before the add: with a limit of 3, a queue of 3 still takes a fourth
  // message, and a queue of 4 refuses.
  if (limit != 0 && n > limit) return 0;
  list_.splice(list_.end(), fresh);
  // When sorted_ holds, only the new last message needs placing; after SetOrderColumn has changed
  // the columns, the whole list is sorted, which sets sorted_ again.
  if (!order_.empty()) {
    if (sorted_) {
      PlaceLastLocked();
    } else {
      SortLocked();
    }
  }
  return int(n + 1);
}

bool TagMsgList::TakeFirst(TagMsgFields& out) { return TakeFirstMatch(MsgMatch::All(), out); }

bool TagMsgList::TakeFirstMatch(const MsgMatch& match, TagMsgFields& out) {
  List taken;
  {
    std::lock_guard lock(mu_);
    auto it = FindLocked(match);
    if (it == list_.end()) return false;
    taken.splice(taken.end(), list_, it);
  }
  // The message is this thread's alone now.
  LoadMsg(taken.front(), out);
  return true;
}

bool TagMsgList::PeekFirstMatch(const MsgMatch& match, TagMsgFields& out) {
  std::lock_guard lock(mu_);
  auto it = FindLocked(match);
  if (it == list_.end()) return false;
  LoadMsg(*it, out);
  return true;
}

int TagMsgList::UpdateFirstMatch(const MsgMatch& match, int32_t target, const TagVar& newValue) {
  TagVar old;  // the value replaced, let go of after the lock
  std::lock_guard lock(mu_);
  auto it = FindLocked(match);
  if (it == list_.end()) return 0;
  if (target < 0) {
    old.Assign(it->type);
    it->type.Assign(newValue);
  } else if (target < it->fieldCount) {
    TagVar& field = it->fields[size_t(target)];
    old.Assign(field);
    field.Assign(newValue);
  }
  // The changed value may belong to an ordering column; with no columns this does nothing.
  SortLocked();
  return 1;
}

int TagMsgList::RemoveMatching(const MsgMatch& match) {
  List removed;
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto it = list_.begin(); it != list_.end();) {
    // Advanced first, because once here is spliced into removed, its next node belongs to that
    // list.
    auto here = it++;
    if (match.Accepts(*here)) {
      removed.splice(removed.end(), list_, here);
      ++n;
    }
  }
  return n;
}

int TagMsgList::ClearAll() {
  List removed;
  std::lock_guard lock(mu_);
  // The messages leave in removed and are destroyed after the lock is released.
  removed.swap(list_);
  return int(removed.size());
}

void TagMsgList::Reset() {
  List removed;
  std::lock_guard lock(mu_);
  removed.swap(list_);
  order_.clear();
  // With no columns, arrival order counts as sorted.
  sorted_ = true;
}

int TagMsgList::CountMatching(const MsgMatch& match) const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const QueuedMsg& m : list_) n += match.Accepts(m);
  return n;
}

int TagMsgList::MsgCount() const {
  std::lock_guard lock(mu_);
  return int(list_.size());
}

int TagMsgList::SetOrderColumn(int32_t field, int32_t direction) {
  // Only -1 (the type) through 19 are valid: a field of 20 returns -1 and changes nothing.
  if (field < -1 || field >= kMsgFieldMax) return -1;
  std::lock_guard lock(mu_);
  auto it = std::find_if(order_.begin(), order_.end(), [field](const TagOrderCol& c) { return c.field == field; });
  if (direction < 0) {
    if (it != order_.end()) order_.erase(it);
  } else if (it != order_.end()) {
    it->descending = direction != 0;
  } else {
    order_.push_back({field, direction != 0});
  }
  // Whenever columns remain, the next AddMsg sorts the whole list rather than trusting the old
  // order.
  sorted_ = order_.empty();
  return 0;
}

void TagMsgList::Resort() {
  std::lock_guard lock(mu_);
  SortLocked();
}

bool TagMsgList::Before(const QueuedMsg& a, const QueuedMsg& b) const {
  for (const TagOrderCol& c : order_) {
    // A field the message lacks compares as EmptyVar.
    const TagVar& x = c.field < 0 ? a.type : c.field < a.fieldCount ? a.Field(c.field) : EmptyVar;
    const TagVar& y = c.field < 0 ? b.type : c.field < b.fieldCount ? b.Field(c.field) : EmptyVar;
    if (IsEqual(x, y)) continue;
    return c.descending ? IsGreater(x, y) : IsLess(x, y);
  }
  return false;  // equal on every column: arrival order stays
}

void TagMsgList::SortLocked() {
  if (order_.empty()) return;
  // A merge sort: stable, and safe whatever the values compare like.
  list_.sort([this](const QueuedMsg& a, const QueuedMsg& b) { return Before(a, b); });
  sorted_ = true;
}

void TagMsgList::PlaceLastLocked() {
  if (list_.size() < 2) return;
  auto last = std::prev(list_.end());
  auto at = last;
  while (at != list_.begin() && Before(*last, *std::prev(at))) --at;
  if (at != last) list_.splice(at, list_, last);
}

int TagMsgList::JoinMatching(int32_t m, const TagVar& v, int32_t o, std::string& text) const {
  std::string piece;
  std::lock_guard lock(mu_);
  int matches = 0;
  for (const QueuedMsg& msg : list_) {
    bool match;
    if (m == -1) {
      match = IsEqual(msg.type, v);
    } else if (m >= 0) {
      match = m < msg.fieldCount && IsEqual(msg.Field(m), v);
    } else {
      match = true;  // below -1: every message
    }
    if (!match) continue;
    // The comma is added only if it fits. A piece that would overflow is dropped whole but still
    // counted in matches.
    if (matches > 0 && text.size() + 1 < kJoinTextMax) text += ',';
    ++matches;
    piece.clear();
    // An output index outside the message leaves piece empty, so that match shows as an empty
    // entry between commas.
    if (o == -1) {
      msg.type.AppendText(piece);
    } else if (o >= 0 && o < msg.fieldCount) {
      msg.Field(o).AppendText(piece);
    }
    if (text.size() + piece.size() < kJoinTextMax) text += piece;
  }
  return matches;
}

int TagMsgList::CountByKey(int32_t k, TagVar& counts) const {
  std::lock_guard lock(mu_);
  int added = 0;
  for (const QueuedMsg& msg : list_) {
    if (k >= 0 && msg.fieldCount <= k) continue;
    const TagVar& key = k < 0 ? msg.type : msg.Field(k);
    const TagVar& now = counts.Lookup(key);
    // An integer count is incremented; any other current value is replaced by 1, and that key is
    // counted in added.
    if (now.kind == kVarInt) {
      counts.Element(key).SetInt(WrapAdd(now.ival, 1));
    } else {
      counts.Element(key).SetInt(1);
      ++added;
    }
  }
  return added;
}

}  // namespace hv
