/*
 * Implements the shared memory table sets. Each operation goes through WithEntry, which takes the
 * set's lock, picks the text, float or integer map by the key's kind, and passes the lambda the
 * entry (created only by Set) and that map's size. Clear swaps the maps out under the lock.
 * ChooseShareMem turns a script's line argument into the global set, the caller's own set, or
 * another line's set, which the shared_ptr it fills keeps alive.
 */
#include "services/share_mem.h"

#include <string_view>

#include "services/line_scripts.h"

namespace hv {

namespace {
// The entry of key in table (null when absent and not created).
template <class Table, class Key>
TagVar* EntryIn(Table& table, const Key& key, bool create) {
  // try_emplace inserts only when the key is absent, so Set on an existing key keeps the entry and
  // Assign replaces its value.
  if (create) return &table.try_emplace(typename Table::key_type(key)).first->second;
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}
}  // namespace

template <class F>
int TagShareMem::WithEntry(const TagVar& key, bool create, F&& f) {
  std::lock_guard lock(mu_);
  if (key.kind == kVarString) {
    TagVar* e = EntryIn(texts_, key.Bytes(), create);
    return f(e, int(texts_.size()));
  }
  if (key.kind == kVarFloat) {
    TagVar* e = EntryIn(floats_, key.dval, create);
    return f(e, int(floats_.size()));
  }
  // Every kind but text and float lands here by its integer value.
  TagVar* e = EntryIn(ints_, key.ToInt(), create);
  return f(e, int(ints_.size()));
}

int TagShareMem::Get(const TagVar& key, TagVar& out) {
  return WithEntry(key, false, [&](TagVar* e, int size) {
    if (!e) return -1;
    out.Assign(*e);
    return size;
  });
}

int TagShareMem::Set(const TagVar& key, const TagVar& value) {
  return WithEntry(key, true, [&](TagVar* e, int size) {
    e->Assign(value);
    return size;
  });
}

void TagShareMem::Clear() {
  // These maps are declared before the lock, so they are destroyed after it is released; moving
  // them below the lock_guard would free the values while it is still held.
  std::map<int32_t, TagVar> ints;
  std::map<std::string, TagVar, std::less<>> texts;
  std::map<double, TagVar, FloatKeyLess> floats;
  // The values (maps they hold) are let go of after the lock.
  std::lock_guard lock(mu_);
  ints.swap(ints_);
  texts.swap(texts_);
  floats.swap(floats_);
}

int TagShareMem::Add(const TagVar& key, const TagVar& step, TagVar& out) {
  return WithEntry(key, false, [&](TagVar* e, int) {
    if (!e) return -1;
    // The entry is both operand and result, and the whole read-modify-write runs under the lock.
    Plus(*e, step, *e);
    out.Assign(*e);
    return 0;
  });
}

int TagShareMem::Subtract(const TagVar& key, const TagVar& step, TagVar& out) {
  return WithEntry(key, false, [&](TagVar* e, int) {
    if (!e) return -1;
    Minus(*e, step, *e);
    out.Assign(*e);
    return 0;
  });
}

int TagShareMem::Exchange(const TagVar& key, TagVar& oldOut, const TagVar& newValue) {
  TagVar incoming;  // the new value first: out and new may be one variable
  incoming.Assign(newValue);
  return WithEntry(key, false, [&](TagVar* e, int size) {
    if (!e) return -1;
    oldOut.Assign(*e);
    e->Assign(incoming);
    return size;
  });
}

bool TagShareMem::ClaimIfEqual(const TagVar& key, const TagVar& sought, const TagVar& newValue) {
  return WithEntry(key, false, [&](TagVar* e, int) {
           // An absent key or an unequal value leaves the entry unchanged and yields false.
           if (!e || !IsEqual(*e, sought)) return 0;
           e->Assign(newValue);
           return 1;
         }) == 1;
}

TagShareMem& GlobalShareMem() {
  static TagShareMem table;
  return table;
}

TagShareMem& ShareMemOf(TagTelBasic& line) { return *SharedFamily<LineShareMem>(line, LineFamily::kShareMem).table; }

TagShareMem* ChooseShareMem(TagTelBasic& self, int32_t line, std::shared_ptr<TagShareMem>& keep) {
  if (line >= LinesCountFor(self)) return nullptr;
  if (line < 0) return &GlobalShareMem();
  if (line == self.lineNo) return &ShareMemOf(self);
  std::shared_ptr<TagTelBasic> s = LineScriptOf(self, line);
  if (!s) return nullptr;
  keep = SharedFamily<LineShareMem>(LineInstance(*s), LineFamily::kShareMem).table;
  return keep.get();
}

}  // namespace hv
