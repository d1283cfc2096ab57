/*
 * Keeps named message groups in a name-ordered map behind one mutex that every TagAcdList method
 * holds throughout. Post creates or refreshes a group, while ReadOldest and TakeByField stamp the
 * time and the serving line. Taking or clearing a group's last message extracts it, so it is
 * destroyed only after the lock is released.
 */
#include "services/acd.h"

#include "base/clock.h"

namespace hv {

int TagAcdList::Post(std::string_view name, const TagMsgFields& m) {
  std::lock_guard lock(mu_);
  const int64_t now = TickMs();
  // try_emplace leaves an existing group untouched; a new one starts unowned and is stamped just
  // below.
  auto [it, created] = groups_.try_emplace(std::string(name));
  it->second.lastActivity = now;
  it->second.messages.AddMsg(m);
  return it->second.messages.MsgCount();
}

bool TagAcdList::ReadOldest(int32_t line, TagMsgFields& out) {
  std::lock_guard lock(mu_);
  const int64_t now = TickMs();
  // Starting from now with a strict less-than skips groups touched in this same millisecond, and
  // the first group in name order wins a tie.
  int64_t best = now;
  TagAcdGroupNode* chosen = nullptr;
  for (auto& [name, g] : groups_) {
    if ((g.ownerLine < 0 || g.ownerLine == line) && g.lastActivity < best) {
      best = g.lastActivity;
      chosen = &g;
    }
  }
  if (!chosen) return false;
  chosen->lastActivity = now;
  chosen->ownerLine = line;
  return chosen->messages.PeekFirstMatch(MsgMatch::All(), out);
}

bool TagAcdList::TakeByField(int32_t line, int32_t k, const TagVar& v, TagMsgFields& out) {
  Groups::node_type emptied;  // let go of after the lock
  std::lock_guard lock(mu_);
  const int64_t now = TickMs();
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    TagAcdGroupNode& g = it->second;
    if (!g.messages.TakeFirstMatch(MsgMatch::ByField(k, v), out)) continue;
    g.lastActivity = now;
    g.ownerLine = line;
    // The function returns at once, so the loop never advances the extracted iterator.
    if (g.messages.MsgCount() == 0) emptied = groups_.extract(it);
    return true;
  }
  return false;
}

bool TagAcdList::UpdateFirst(int32_t mode, const TagVar& v, int32_t target, const TagVar& newValue) {
  std::lock_guard lock(mu_);
  const MsgMatch match = MsgMatch::ByMode(mode, v);
  for (auto& [name, g] : groups_) {
    if (g.messages.UpdateFirstMatch(match, target, newValue)) return true;
  }
  return false;
}

bool TagAcdList::ClearByField(int32_t k, const TagVar& v) {
  Groups::node_type emptied;
  std::lock_guard lock(mu_);
  for (auto it = groups_.begin(); it != groups_.end(); ++it) {
    if (it->second.messages.RemoveMatching(MsgMatch::ByField(k, v)) == 0) continue;
    if (it->second.messages.MsgCount() == 0) emptied = groups_.extract(it);
    return true;
  }
  return false;
}

int TagAcdList::GroupLength(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = groups_.find(name);
  return it == groups_.end() ? 0 : it->second.messages.MsgCount();
}

void TagAcdList::Clear() {
  // Declared before the lock, so the swapped-out groups are destroyed after it is released.
  Groups dropped;
  std::lock_guard lock(mu_);
  dropped.swap(groups_);
}

TagAcdList& TheAcdList() {
  static TagAcdList list;
  return list;
}

}  // namespace hv
