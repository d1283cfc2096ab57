#include "script/map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <unordered_set>

namespace hv {

namespace {

std::atomic<bool> gShuttingDown{false};

// Calls fn with a pointer to each of the four key tables, in entry order.
template <class Fn>
void ForEachTable(Fn&& fn) {
  fn(&TagMapItem::intKeys);
  fn(&TagMapItem::stringKeys);
  fn(&TagMapItem::floatKeys);
  fn(&TagMapItem::mapKeys);
}

std::string_view StringKey(const TagVar& key) { return std::string_view(key.str.c_str()); }

}  // namespace

bool FloatKeyLess::operator()(double a, double b) const noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

void MapKey::StoreTo(TagVar& out) const {
  switch (kind) {
    case kVarString: out.SetString(text); break;
    case kVarFloat: out.SetFloat(dval); break;
    default: out.SetInt(ival); break;
  }
}

// ---------------------------------------------------------------- one map

TagVar* TagMapItem::Find(const TagVar& key) {
  switch (key.kind) {
    case kVarString: {
      auto it = stringKeys.find(StringKey(key));
      return it == stringKeys.end() ? nullptr : &it->second;
    }
    case kVarFloat: {
      auto it = floatKeys.find(key.dval);
      return it == floatKeys.end() ? nullptr : &it->second;
    }
    case kVarMap: {
      auto it = mapKeys.find(key.mapHandle);
      return it == mapKeys.end() ? nullptr : &it->second;
    }
    default: {
      auto it = intKeys.find(key.ival);
      return it == intKeys.end() ? nullptr : &it->second;
    }
  }
}

static TagVar& AddStringKey(std::map<std::string, TagVar, std::less<>>& table, std::string_view k) {
  auto it = table.lower_bound(k);
  if (it != table.end() && it->first == k) return it->second;
  return table.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple())->second;
}

TagVar& TagMapItem::FindOrAdd(const TagVar& key) {
  switch (key.kind) {
    case kVarString: return AddStringKey(stringKeys, StringKey(key));
    case kVarFloat: return floatKeys.try_emplace(key.dval).first->second;
    case kVarMap: return mapKeys.try_emplace(key.mapHandle).first->second;
    default: return intKeys.try_emplace(key.ival).first->second;
  }
}

TagVar& TagMapItem::FindOrAdd(const MapKey& key) {
  switch (key.kind) {
    case kVarString: return AddStringKey(stringKeys, key.text);
    case kVarFloat: return floatKeys.try_emplace(key.dval).first->second;
    case kVarMap: return mapKeys.try_emplace(key.ival).first->second;
    default: return intKeys.try_emplace(key.ival).first->second;
  }
}

bool TagMapItem::Contains(const MapKey& key) const {
  switch (key.kind) {
    case kVarString: return stringKeys.find(std::string_view(key.text)) != stringKeys.end();
    case kVarFloat: return floatKeys.count(key.dval) != 0;
    case kVarMap: return mapKeys.count(key.ival) != 0;
    default: return intKeys.count(key.ival) != 0;
  }
}

bool TagMapItem::Remove(const TagVar& key) {
  // A map the value held is released only once the entry is gone, since that
  // map may be the one that holds this table.
  auto EraseEntry = [](auto& table, auto it) {
    int32_t held = it->second.DetachMap();
    table.erase(it);
    if (held) Release(held);
  };
  switch (key.kind) {
    case kVarString: {
      auto it = stringKeys.find(StringKey(key));
      if (it == stringKeys.end()) return false;
      EraseEntry(stringKeys, it);
      return true;
    }
    case kVarFloat: {
      auto it = floatKeys.find(key.dval);
      if (it == floatKeys.end()) return false;
      EraseEntry(floatKeys, it);
      return true;
    }
    case kVarMap: {
      auto it = mapKeys.find(key.mapHandle);
      if (it == mapKeys.end()) return false;
      EraseEntry(mapKeys, it);
      return true;
    }
    default: {
      auto it = intKeys.find(key.ival);
      if (it == intKeys.end()) return false;
      EraseEntry(intKeys, it);
      return true;
    }
  }
}

void TagMapItem::ForEach(const std::function<bool(const MapKey&, const TagVar&)>& f) const {
  MapKey k;
  k.kind = kVarInt;
  for (const auto& [key, v] : intKeys) {
    k.ival = key;
    if (!f(k, v)) return;
  }
  k.kind = kVarString;
  for (const auto& [key, v] : stringKeys) {
    k.text = key;
    if (!f(k, v)) return;
  }
  k.text.clear();
  k.kind = kVarFloat;
  for (const auto& [key, v] : floatKeys) {
    k.dval = key;
    if (!f(k, v)) return;
  }
  k.dval = 0;
  k.kind = kVarMap;
  for (const auto& [key, v] : mapKeys) {
    k.ival = key;
    if (!f(k, v)) return;
  }
}

// ---------------------------------------------------------------- registry

TagMapObject::~TagMapObject() {
  gShuttingDown.store(true, std::memory_order_release);
  std::unordered_map<int32_t, std::unique_ptr<TagMapItem>> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    all.swap(table_);
  }
  all.clear();  // values release nothing now (the registry is gone)
}

int32_t TagMapObject::NewMap() {
  auto item = std::make_unique<TagMapItem>();
  std::lock_guard<std::mutex> g(lock_);
  int32_t h = lastHandle_;
  do {
    h = h >= INT32_MAX ? 1 : h + 1;  // 0 and negative handles are never given out
  } while (table_.count(h));
  lastHandle_ = h;
  table_.emplace(h, std::move(item));
  return h;
}

int32_t TagMapObject::AddRef(int32_t h) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = table_.find(h);
  if (it == table_.end()) return -1;
  return ++it->second->refCount;
}

int32_t TagMapObject::Release(int32_t h) {
  std::unique_ptr<TagMapItem> dead;
  int32_t count;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = table_.find(h);
    if (it == table_.end()) return -1;
    count = --it->second->refCount;
    if (count <= 0) {
      dead = std::move(it->second);
      table_.erase(it);
      count = 0;
    }
  }
  if (dead) Destroy(std::move(dead));
  return count;
}

// Destroys maps without recursion: the maps held by a dead map's values are
// detached, the map is freed, then their counts drop (under the lock) and those
// that reach 0 join the work list. The lock is never held while freeing.
void TagMapObject::Destroy(std::unique_ptr<TagMapItem> first) {
  std::vector<std::unique_ptr<TagMapItem>> work;
  std::vector<int32_t> held;
  work.push_back(std::move(first));
  while (!work.empty()) {
    std::unique_ptr<TagMapItem> item = std::move(work.back());
    work.pop_back();
    held.clear();
    ForEachTable([&](auto table) {
      for (auto& entry : (*item).*table) {
        if (int32_t h = entry.second.DetachMap()) held.push_back(h);
      }
    });
    item.reset();
    if (held.empty() || ShuttingDown()) continue;
    std::lock_guard<std::mutex> g(lock_);
    for (int32_t h : held) {
      auto it = table_.find(h);
      if (it == table_.end()) continue;
      if (--it->second->refCount <= 0) {
        work.push_back(std::move(it->second));
        table_.erase(it);
      }
    }
  }
}

TagMapItem* TagMapObject::Find(int32_t h) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = table_.find(h);
  return it == table_.end() ? nullptr : it->second.get();
}

size_t TagMapObject::MapCount() {
  std::lock_guard<std::mutex> g(lock_);
  return table_.size();
}

TagMapObject* TheMapObject() {
  if (gShuttingDown.load(std::memory_order_acquire)) return nullptr;
  static TagMapObject registry;
  return &registry;
}

bool ShuttingDown() { return gShuttingDown.load(std::memory_order_acquire); }

// ---------------------------------------------------------------- operations

static TagMapItem* Item(int32_t h) {
  TagMapObject* r = TheMapObject();
  return r ? r->Find(h) : nullptr;
}

int32_t NewMap() {
  TagMapObject* r = TheMapObject();
  return r ? r->NewMap() : -1;
}

int32_t AddRef(int32_t h) {
  TagMapObject* r = TheMapObject();
  return r ? r->AddRef(h) : -1;
}

int32_t Release(int32_t h) {
  TagMapObject* r = TheMapObject();
  return r ? r->Release(h) : -1;
}

TagVar* FindEntry(int32_t h, const TagVar& key) {
  TagMapItem* m = Item(h);
  return m ? m->Find(key) : nullptr;
}

TagVar* FindOrAddEntry(int32_t h, const TagVar& key) {
  TagMapItem* m = Item(h);
  return m ? &m->FindOrAdd(key) : nullptr;
}

int32_t EntryCount(int32_t h) {
  TagMapItem* m = Item(h);
  return m ? static_cast<int32_t>(m->Size()) : -1;
}

namespace {

// The i-th entry of one key table, when i falls inside it; else i moves past
// the table and the next one is asked.
template <class Table, class SetKey>
bool TakeNth(const Table& table, size_t& i, SetKey setKey, TagVar& valueOut) {
  if (i >= table.size()) {
    i -= table.size();
    return false;
  }
  auto it = std::next(table.begin(), static_cast<long>(i));
  setKey(it->first);
  valueOut.Assign(it->second);
  return true;
}

}  // namespace

int32_t EntryAt(int32_t h, int32_t n, TagVar& keyOut, TagVar& valueOut) {
  TagMapItem* m = Item(h);
  if (!m) return -1;
  if (n < 0) return -2;
  size_t i = static_cast<size_t>(n);
  auto setInt = [&](int32_t k) { keyOut.SetInt(k); };
  if (TakeNth(m->intKeys, i, setInt, valueOut) ||
      TakeNth(
          m->stringKeys, i, [&](const std::string& k) { keyOut.SetString(k); }, valueOut) ||
      TakeNth(
          m->floatKeys, i, [&](double k) { keyOut.SetFloat(k); }, valueOut) ||
      TakeNth(m->mapKeys, i, setInt, valueOut)) {
    return n;
  }
  return -2;
}

std::vector<MapKey> ListKeys(int32_t h) {
  std::vector<MapKey> keys;
  TagMapItem* m = Item(h);
  if (!m) return keys;
  keys.reserve(m->Size());
  m->ForEach([&](const MapKey& k, const TagVar&) {
    keys.push_back(k);
    return true;
  });
  return keys;
}

int32_t RemoveEntry(int32_t h, const TagVar& key) {
  TagMapItem* m = Item(h);
  return m && m->Remove(key) ? 1 : 0;
}

// ---------------------------------------------------------------- set operations

// A new map: its handle in h and its contents, or null once the registry is gone.
static TagMapItem* NewItem(int32_t& h) {
  h = NewMap();
  return h > 0 ? Item(h) : nullptr;
}

static void CopyInto(const TagMapItem& from, TagMapItem& to) {
  ForEachTable([&](auto table) {
    auto& dst = to.*table;
    for (const auto& [k, v] : from.*table) dst.try_emplace(dst.end(), k)->second.Assign(v);
  });
}

int32_t CopyMap(int32_t a) {
  TagMapItem* ma = Item(a);
  if (!ma) return -1;
  int32_t h;
  if (TagMapItem* r = NewItem(h)) CopyInto(*ma, *r);
  return h;
}

int32_t UnionMaps(int32_t a, int32_t b) {
  TagMapItem* ma = Item(a);
  if (!ma) return -1;
  TagMapItem* mb = Item(b);
  int32_t h;
  TagMapItem* rp = NewItem(h);
  if (!rp) return h;
  TagMapItem& r = *rp;
  CopyInto(*ma, r);
  if (!mb) return h;
  ForEachTable([&](auto table) {
    auto& dst = r.*table;
    for (const auto& [k, v] : (*mb).*table) {
      TagVar& e = dst.try_emplace(k).first->second;
      if (e.kind == kVarNull) e.Assign(v);
    }
  });
  return h;
}

int32_t IntersectMaps(int32_t a, int32_t b) {
  TagMapItem* ma = Item(a);
  if (!ma) return -1;
  TagMapItem* mb = Item(b);
  if (!mb) return -2;
  int32_t h;
  TagMapItem* rp = NewItem(h);
  if (!rp) return h;
  TagMapItem& r = *rp;
  ForEachTable([&](auto table) {
    const auto& in_a = (*ma).*table;
    auto& dst = r.*table;
    for (const auto& [k, v] : (*mb).*table) {
      if (in_a.count(k)) dst.try_emplace(dst.end(), k)->second.Assign(v);
    }
  });
  return h;
}

int32_t DiffMaps(int32_t a, int32_t b) {
  TagMapItem* ma = Item(a);
  if (!ma) return -1;
  TagMapItem* mb = Item(b);
  if (!mb) return -2;
  int32_t h;
  TagMapItem* rp = NewItem(h);
  if (!rp) return h;
  TagMapItem& r = *rp;
  ForEachTable([&](auto table) {
    const auto& in_b = (*mb).*table;
    auto& dst = r.*table;
    for (const auto& [k, v] : (*ma).*table) {
      if (!in_b.count(k)) dst.try_emplace(dst.end(), k)->second.Assign(v);
    }
  });
  return h;
}

// ---------------------------------------------------------------- text form

namespace {

struct EntryRef {
  int32_t kind;
  int32_t i;
  double d;
  const std::string* s;
  const TagVar* value;
};

struct Frame {
  int32_t handle;
  std::vector<EntryRef> entries;
  size_t next = 0;
};

Frame MakeFrame(int32_t h, const TagMapItem& m) {
  Frame f{h, {}, 0};
  f.entries.reserve(m.Size());
  for (const auto& [k, v] : m.intKeys) f.entries.push_back({kVarInt, k, 0, nullptr, &v});
  for (const auto& [k, v] : m.stringKeys) f.entries.push_back({kVarString, 0, 0, &k, &v});
  for (const auto& [k, v] : m.floatKeys) f.entries.push_back({kVarFloat, 0, k, nullptr, &v});
  for (const auto& [k, v] : m.mapKeys) f.entries.push_back({kVarMap, k, 0, nullptr, &v});
  return f;
}

void AppendKey(std::string& out, const EntryRef& e) {
  switch (e.kind) {
    case kVarString:
      out += '"';
      out += *e.s;
      out += '"';
      break;
    case kVarFloat: {
      char buf[kFloatTextMax];
      int n = std::snprintf(buf, sizeof buf, "%f", e.d);  // six decimals, zeros kept
      if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
      break;
    }
    default: AppendIntText(out, e.i); break;
  }
  out += ':';
}

}  // namespace

// Written with an explicit stack so that deeply nested maps cannot exhaust the
// thread's stack. Maps on the current path print "{...}" when met again, which
// covers a map holding itself and cycles of any length.
void AppendMapText(std::string& out, int32_t h) {
  TagMapItem* top = Item(h);
  if (!top) return;
  std::vector<Frame> stack;
  std::unordered_set<int32_t> path;
  stack.push_back(MakeFrame(h, *top));
  path.insert(h);
  out += "{\r\n";
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.entries.size()) {
      out += "\r\n}";
      path.erase(f.handle);
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out += ",\r\n";
    const EntryRef& e = f.entries[f.next++];
    AppendKey(out, e);
    const TagVar& v = *e.value;
    if (v.kind != kVarMap) {
      v.AppendText(out, true);
    } else if (path.count(v.mapHandle)) {
      out += "{...}";
    } else if (TagMapItem* inner = Item(v.mapHandle)) {
      int32_t ih = v.mapHandle;
      stack.push_back(MakeFrame(ih, *inner));  // invalidates f and e
      path.insert(ih);
      out += "{\r\n";
    }
  }
}

std::string MapText(int32_t h) {
  std::string s;
  AppendMapText(s, h);
  return s;
}

}  // namespace hv
