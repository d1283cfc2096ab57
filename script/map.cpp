/*
 * Keeps reference-counted maps in a registry under positive int32 handles, together with the
 * whole-map operations built on them. Each map files integer, string, float and map-handle keys in
 * separate tables, and its values are compact cells that hold numbers inline and box a TagVar for
 * anything else. Release drops a map's count, and Destroy then frees the maps its values held
 * without recursing. The free functions reach the registry through TheMapObject, which returns
 * null once the registry's destructor has begun, so from then on each of them returns its failure
 * value. Every walk visits integer keys in ascending order, then sorted strings, then floats, then
 * map handles.
 */
#include "script/map.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unordered_set>

namespace hv {

namespace {

// Set by the registry's destructor; TheMapObject, HeldMap and Destroy read it to stop touching the
// registry.
std::atomic<bool> gShuttingDown{false};
// Bumped each time the handles start again from 1: until then no handle is
// given to a second map, which is what lets a thread remember where a map is.
std::atomic<uint64_t> gHandlesWrapped{0};

// Goes through c_str, so a key ends at its first zero byte: a string holding "a", a zero byte and
// "b" is filed under "a".
std::string_view StringKey(const TagVar& key) { return std::string_view(key.str.c_str()); }

}  // namespace

bool FloatKeyLess::operator()(double a, double b) const noexcept {
  // NaN sorts after every number, and two NaNs compare equivalent, so a map holds at most one NaN
  // key.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// A map-handle key falls to the default case and is written back as a plain integer.
void MapKey::StoreTo(TagVar& out) const {
  switch (kind) {
    case kVarString: out.SetString(text); break;
    case kVarFloat: out.SetFloat(dval); break;
    default: out.SetInt(ival); break;
  }
}

void MapKeyList::Clear() {
  ints.clear();
  texts.clear();
  floats.clear();
  maps.clear();
}

// i counts across the four lists in order: with 2 ints and 3 texts, i = 3 gives texts[1]. An i
// past all four leaves out untouched.
void MapKeyList::StoreTo(size_t i, TagVar& out) const {
  if (i < ints.size()) return out.SetInt(ints[i]);
  i -= ints.size();
  if (i < texts.size()) return out.SetString(texts[i]);
  i -= texts.size();
  if (i < floats.size()) return out.SetFloat(floats[i]);
  i -= floats.size();
  if (i < maps.size()) out.SetInt(maps[i]);
}

// ---------------------------------------------------------------- one entry

MapCell& MapCell::operator=(MapCell&& o) noexcept {
  if (this != &o) {
    Clear();
    kind_ = o.kind_;
    ival_ = o.ival_;
    bits_ = o.bits_;
    // Setting the source to NULL hands over a boxed pointer, because Clear frees the box only when
    // the kind is boxed.
    o.kind_ = kVarNull;
  }
  return *this;
}

void MapCell::Clear() {
  // The one owning pointer kept as bits: a cell must stay 16 bytes.
  if (kind_ == kBoxed) delete Box();
  kind_ = kVarNull;
  ival_ = 0;
  bits_ = 0;
}

// The result refers either to the box or to scratch, so scratch must outlive every use of the
// returned reference.
const TagVar& MapCell::View(TagVar& scratch) const {
  if (Boxed()) return *Box();
  scratch.kind = kind_;
  scratch.ival = ival_;
  scratch.dval = std::bit_cast<double>(bits_);
  return scratch;
}

// Once boxed, a cell stays boxed until Clear; the TagVar's address is kept in bits_, and kind_
// marks that the cell owns it.
TagVar& MapCell::AsVar() {
  if (!Boxed()) {
    auto v = std::make_unique<TagVar>();
    v->kind = kind_;
    v->ival = ival_;
    v->dval = std::bit_cast<double>(bits_);
    bits_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v.release()));
    kind_ = kBoxed;
  }
  return *Box();
}

void MapCell::Assign(const TagVar& src) {
  // What TagVar::Assign copies for a number or NULL, when the result still fits.
  const bool plain = src.kind == kVarInt || src.kind == kVarFloat || src.kind == kVarNull;
  // A handle or function reference forces boxing, and so does a cell that is already boxed, so the
  // inline form only ever holds int, float or NULL.
  if (!Boxed() && plain && src.mapHandle == 0 && src.func == nullptr) {
    kind_ = src.kind;
    ival_ = src.ival;
    bits_ = std::bit_cast<uint64_t>(src.dval);
    return;
  }
  AsVar().Assign(src);
}

void MapCell::Assign(const MapCell& src) {
  // Assigning a cell to itself returns at once, so it never copies a box into itself.
  if (&src == this) return;
  TagVar scratch;
  Assign(src.View(scratch));
}

// Always boxes the cell, even though the value is a plain integer.
void MapCell::AssignIntToVar(int32_t v) {
  TagVar value;
  value.SetInt(v);
  AsVar().Assign(value);
}

// Only a boxed cell can hold a map, so an inline cell yields 0.
int32_t MapCell::DetachMap() { return Boxed() ? Box()->DetachMap() : 0; }

// ---------------------------------------------------------------- one map

MapCell* TagMapItem::FindInt(int32_t k) {
  // The keys from 0 to dense.size() - 1 live in dense; kAbsent marks the holes, and every other
  // key lives in intKeys.
  if (k >= 0 && size_t(k) < dense.size()) {
    MapCell& c = dense[size_t(k)];
    return c.kind_ == MapCell::kAbsent ? nullptr : &c;
  }
  auto it = intKeys.find(k);
  return it == intKeys.end() ? nullptr : &it->second;
}

MapCell& TagMapItem::AddInt(int32_t k) {
  // A negative key, or one more than a slot past the end, goes to intKeys: with 3 dense cells, key
  // 5 goes there and key 3 extends the array.
  if (k < 0 || size_t(k) > dense.size()) return intKeys.try_emplace(k).first->second;
  if (size_t(k) < dense.size()) {
    MapCell& c = dense[size_t(k)];
    if (c.kind_ == MapCell::kAbsent) {
      c.kind_ = kVarNull;
      ++denseCount;
    }
    return c;
  }
  // The key just past the array: it grows by one, and keys that now follow
  // it without a gap move over from intKeys.
  auto it = intKeys.empty() ? intKeys.end() : intKeys.lower_bound(k);
  if (it != intKeys.end() && it->first == k) {
    dense.push_back(std::move(it->second));
    it = intKeys.erase(it);
  } else {
    dense.emplace_back();
  }
  ++denseCount;
  while (it != intKeys.end() && size_t(it->first) == dense.size()) {
    dense.push_back(std::move(it->second));
    ++denseCount;
    it = intKeys.erase(it);
  }
  return dense[size_t(k)];
}

bool TagMapItem::RemoveInt(int32_t k) {
  // A map the value held is released only once the entry is gone, since that
  // map may be the one that holds this table.
  int32_t held;
  if (k >= 0 && size_t(k) < dense.size()) {
    MapCell& c = dense[size_t(k)];
    if (c.kind_ == MapCell::kAbsent) return false;
    held = c.DetachMap();
    c.Clear();
    c.kind_ = MapCell::kAbsent;
    --denseCount;
    while (!dense.empty() && dense.back().kind_ == MapCell::kAbsent) dense.pop_back();
  } else {
    auto it = intKeys.find(k);
    if (it == intKeys.end()) return false;
    held = it->second.DetachMap();
    intKeys.erase(it);
  }
  if (held) Release(held);
  return true;
}

// Any kind other than string, float or map, NULL included, is looked up as the integer in ival.
MapCell* TagMapItem::FindCell(const TagVar& key) {
  switch (key.kind) {
    case kVarString: {
      return stringKeys.Find(StringKey(key));
    }
    case kVarFloat: {
      auto it = floatKeys.find(key.dval);
      return it == floatKeys.end() ? nullptr : &it->second;
    }
    case kVarMap: {
      auto it = mapKeys.find(key.mapHandle);
      return it == mapKeys.end() ? nullptr : &it->second;
    }
    default: return FindInt(key.ival);
  }
}

const MapCell* TagMapItem::FindCell(const MapKey& key) const {
  auto* self = const_cast<TagMapItem*>(this);  // the lookups change nothing
  switch (key.kind) {
    case kVarString: {
      return self->stringKeys.Find(key.text);
    }
    case kVarFloat: {
      auto it = self->floatKeys.find(key.dval);
      return it == floatKeys.end() ? nullptr : &it->second;
    }
    case kVarMap: {
      auto it = self->mapKeys.find(key.ival);
      return it == mapKeys.end() ? nullptr : &it->second;
    }
    default: return self->FindInt(key.ival);
  }
}

// Keys are mostly short words: eight bytes at a time, each word mixed in.
size_t StringKeyTable::Hash::operator()(std::string_view s) const noexcept {
  const char* p = s.data();
  size_t n = s.size();
  // The length is mixed into the seed, because the tail packing alone would hash "ab" and "ab"
  // followed by a zero byte alike.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  // The last bytes, fewer than eight, are packed little-endian into one word.
  for (size_t i = 0; i < n; ++i) w |= uint64_t(uint8_t(p[i])) << (8 * i);
  h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  return size_t(h ^ (h >> 29));
}

MapCell& StringKeyTable::Add(std::string_view k) {
  // An existing key returns its cell without building a std::string, and the sorted order stays
  // valid.
  if (MapCell* c = Find(k)) return *c;
  ordered_ = false;
  return table_.try_emplace(std::string(k)).first->second;
}

bool StringKeyTable::Remove(std::string_view k, int32_t& held) {
  auto it = table_.find(k);
  if (it == table_.end()) return false;
  // held is written only when the key is found; releasing that map is left to the caller, after
  // the entry is gone.
  held = it->second.DetachMap();
  table_.erase(it);
  ordered_ = false;
  return true;
}

const std::vector<const StringKeyTable::Entry*>& StringKeyTable::Ordered() const {
  // The lock serialises the lazy rebuild among const readers. The pointers refer to the table's
  // nodes, and sorting uses std::string's byte order.
  std::lock_guard<std::mutex> g(orderLock_);
  if (!ordered_) {
    order_.clear();
    order_.reserve(table_.size());
    for (const Entry& e : table_) order_.push_back(&e);
    std::sort(order_.begin(), order_.end(), [](const Entry* a, const Entry* b) { return a->first < b->first; });
    ordered_ = true;
  }
  return order_;
}

MapCell& TagMapItem::AddCell(const TagVar& key) {
  switch (key.kind) {
    case kVarString: return stringKeys.Add(StringKey(key));
    case kVarFloat: return floatKeys.try_emplace(key.dval).first->second;
    case kVarMap: return mapKeys.try_emplace(key.mapHandle).first->second;
    default: return AddInt(key.ival);
  }
}

MapCell& TagMapItem::AddCell(const MapKey& key) {
  switch (key.kind) {
    case kVarString: return stringKeys.Add(key.text);
    case kVarFloat: return floatKeys.try_emplace(key.dval).first->second;
    case kVarMap: return mapKeys.try_emplace(key.ival).first->second;
    default: return AddInt(key.ival);
  }
}

bool TagMapItem::Remove(const TagVar& key) {
  // The held map is detached first and released only after the entry is erased, for the same
  // reason as in RemoveInt.
  auto EraseEntry = [](auto& table, auto it) {
    int32_t held = it->second.DetachMap();
    table.erase(it);
    if (held) Release(held);
  };
  switch (key.kind) {
    case kVarString: {
      int32_t held = 0;
      if (!stringKeys.Remove(StringKey(key), held)) return false;
      if (held) Release(held);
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
    default: return RemoveInt(key.ival);
  }
}

namespace {

// Calls fn(key, cell) for the integer keys in order: negative keys of
// intKeys, the dense part, then the rest of intKeys. fn returns false to stop.
template <class Fn>
bool ForEachInt(const TagMapItem& m, Fn&& fn) {
  // The first non-negative key splits intKeys into the keys below the dense part and those above
  // it.
  const auto split = m.intKeys.lower_bound(0);
  for (auto it = m.intKeys.begin(); it != split; ++it) {
    if (!fn(it->first, it->second)) return false;
  }
  for (size_t i = 0; i < m.dense.size(); ++i) {
    const MapCell& c = m.dense[i];
    if (c.Present() && !fn(int32_t(i), c)) return false;
  }
  for (auto it = split; it != m.intKeys.end(); ++it) {
    if (!fn(it->first, it->second)) return false;
  }
  return true;
}

}  // namespace

// One MapKey is reused for every call, so f must copy whatever it keeps. f returns false to end
// the walk.
void TagMapItem::ForEach(const std::function<bool(const MapKey&, const MapCell&)>& f) const {
  MapKey k;
  k.kind = kVarInt;
  if (!ForEachInt(*this, [&](int32_t key, const MapCell& v) {
        k.ival = key;
        return f(k, v);
      })) {
    return;
  }
  k.kind = kVarString;
  for (const StringKeyTable::Entry* e : stringKeys.Ordered()) {
    k.text = e->first;
    if (!f(k, e->second)) return;
  }
  // Fields of an earlier kind are reset, so f never sees stale text or a stale float.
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

// Appends to out without clearing it; the free TakeKeys clears out first.
void TagMapItem::TakeKeys(MapKeyList& out) const {
  out.ints.reserve(out.ints.size() + denseCount + intKeys.size());
  ForEachInt(*this, [&](int32_t key, const MapCell&) {
    out.ints.push_back(key);
    return true;
  });
  out.texts.reserve(out.texts.size() + stringKeys.size());
  for (const StringKeyTable::Entry* e : stringKeys.Ordered()) out.texts.push_back(e->first);
  for (const auto& e : floatKeys) out.floats.push_back(e.first);
  for (const auto& e : mapKeys) out.maps.push_back(e.first);
}

// ---------------------------------------------------------------- registry

TagMapObject::~TagMapObject() {
  // The flag is raised before the table is emptied, so that from now on TheMapObject returns null.
  gShuttingDown.store(true, std::memory_order_release);
  std::unordered_map<int32_t, std::unique_ptr<TagMapItem>> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    all.swap(table_);
  }
  all.clear();  // values release nothing now (the registry is gone)
}

// The item is allocated before taking the lock. The search skips handles still in use: after
// INT32_MAX it starts again at 1 and bumps the wrap count that HeldMap checks.
int32_t TagMapObject::NewMap() {
  auto item = std::make_unique<TagMapItem>();
  std::lock_guard<std::mutex> g(lock_);
  int32_t h = lastHandle_;
  do {
    if (h >= INT32_MAX) {
      h = 1;  // 0 and negative handles are never given out
      gHandlesWrapped.fetch_add(1, std::memory_order_release);
    } else {
      ++h;
    }
  } while (table_.count(h));
  lastHandle_ = h;
  table_.emplace(h, std::move(item));
  return h;
}

// Returns the new count, or -1 for an unknown handle.
int32_t TagMapObject::AddRef(int32_t h) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = table_.find(h);
  if (it == table_.end()) return -1;
  return ++it->second->refCount;
}

// A count that reaches 0 or below removes the map and reports 0; it is freed after the lock is
// dropped. An unknown handle gives -1.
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
    item->ForEachCell([&](MapCell& c) {
      if (int32_t h = c.DetachMap()) held.push_back(h);
    });
    item.reset();
    // During shutdown the detached handles are simply dropped, because the registry is being
    // emptied.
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

// The pointer is used after the lock is released, so it is valid only while the map stays
// registered.
TagMapItem* TagMapObject::Find(int32_t h) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = table_.find(h);
  return it == table_.end() ? nullptr : it->second.get();
}

size_t TagMapObject::MapCount() {
  std::lock_guard<std::mutex> g(lock_);
  return table_.size();
}

// The registry is a function-local static; the flag keeps callers away from it once its destructor
// has started.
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

// The last map a thread reached through a value that holds it. A handle held
// by a value is registered, and stays the same map until the handles wrap.
struct HeldMapCache {
  int32_t handle = 0;
  uint64_t wrapped = 0;
  TagMapItem* item = nullptr;
};
// One cache per thread, so reading and updating it needs no lock.
constinit thread_local HeldMapCache t_heldMap;

TagMapItem* HeldMap(int32_t h) {
  const uint64_t wrapped = gHandlesWrapped.load(std::memory_order_acquire);
  HeldMapCache& c = t_heldMap;
  // A hit needs the same handle, the same wrap count, a non-null item and no shutdown. A miss is
  // stored even when the lookup finds nothing, and since a null item never counts as a hit, the
  // next call looks the handle up again.
  if (c.handle == h && c.wrapped == wrapped && c.item && !ShuttingDown()) return c.item;
  TagMapItem* m = Item(h);
  c = {h, wrapped, m};
  return m;
}

void TakeKeys(int32_t h, MapKeyList& out) {
  out.Clear();
  if (TagMapItem* m = Item(h)) m->TakeKeys(out);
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

// Returns -1 for an unknown map and -2 for an n out of range. Otherwise it walks in ForEach order:
// for n = 2 the first two entries only decrement i, and the third is stored.
int32_t EntryAt(int32_t h, int32_t n, TagVar& keyOut, TagVar& valueOut) {
  TagMapItem* m = Item(h);
  if (!m) return -1;
  if (n < 0 || size_t(n) >= m->Size()) return -2;
  int32_t i = n;
  m->ForEach([&](const MapKey& k, const MapCell& v) {
    if (i-- > 0) return true;
    k.StoreTo(keyOut);
    TagVar scratch;
    valueOut.Assign(v.View(scratch));
    return false;
  });
  return n;
}

std::vector<MapKey> ListKeys(int32_t h) {
  std::vector<MapKey> keys;
  TagMapItem* m = Item(h);
  if (!m) return keys;
  keys.reserve(m->Size());
  m->ForEach([&](const MapKey& k, const MapCell&) {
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
  // NewMap returns -1 once the registry is gone, so a handle of 0 or below gives null while h
  // keeps that value for the caller to return.
  h = NewMap();
  return h > 0 ? Item(h) : nullptr;
}

static void CopyInto(const TagMapItem& from, TagMapItem& to) {
  from.ForEach([&](const MapKey& k, const MapCell& v) {
    to.AddCell(k).Assign(v);
    return true;
  });
}

int32_t CopyMap(int32_t a) {
  TagMapItem* ma = Item(a);
  if (!ma) return -1;
  int32_t h;
  if (TagMapItem* r = NewItem(h)) CopyInto(*ma, *r);
  return h;
}

// a's entries come first; b fills a key only where the result's cell is NULL, so a key that a
// holds with a NULL value takes b's value. A missing b gives a copy of a; a missing a gives -1.
int32_t UnionMaps(int32_t a, int32_t b) {
  TagMapItem* ma = Item(a);
  if (!ma) return -1;
  TagMapItem* mb = Item(b);
  int32_t h;
  TagMapItem* r = NewItem(h);
  if (!r) return h;
  CopyInto(*ma, *r);
  if (!mb) return h;
  mb->ForEach([&](const MapKey& k, const MapCell& v) {
    MapCell& e = r->AddCell(k);
    if (e.Kind() == kVarNull) e.Assign(v);
    return true;
  });
  return h;
}

// The result has the keys found in both maps, with b's values. A missing a gives -1, a missing b
// gives -2.
int32_t IntersectMaps(int32_t a, int32_t b) {
  TagMapItem* ma = Item(a);
  if (!ma) return -1;
  TagMapItem* mb = Item(b);
  if (!mb) return -2;
  int32_t h;
  TagMapItem* r = NewItem(h);
  if (!r) return h;
  mb->ForEach([&](const MapKey& k, const MapCell& v) {
    if (ma->Contains(k)) r->AddCell(k).Assign(v);
    return true;
  });
  return h;
}

// The result has a's keys that are absent from b, with a's values; the return codes match
// IntersectMaps.
int32_t DiffMaps(int32_t a, int32_t b) {
  TagMapItem* ma = Item(a);
  if (!ma) return -1;
  TagMapItem* mb = Item(b);
  if (!mb) return -2;
  int32_t h;
  TagMapItem* r = NewItem(h);
  if (!r) return h;
  ma->ForEach([&](const MapKey& k, const MapCell& v) {
    if (!mb->Contains(k)) r->AddCell(k).Assign(v);
    return true;
  });
  return h;
}

// ---------------------------------------------------------------- text form

namespace {

// One entry to print: a key in whichever field its kind uses, and a pointer to the cell, valid
// while the map is unchanged.
struct EntryRef {
  int32_t kind;
  int32_t i;
  double d;
  const std::string* s;
  const MapCell* value;
};

struct Frame {
  int32_t handle;
  std::vector<EntryRef> entries;
  size_t next = 0;
};

// Collects the entries in the same order as ForEach, so the text lists keys the way every walk
// does.
Frame MakeFrame(int32_t h, const TagMapItem& m) {
  Frame f{h, {}, 0};
  f.entries.reserve(m.Size());
  const auto split = m.intKeys.lower_bound(0);
  for (auto it = m.intKeys.begin(); it != split; ++it)
    f.entries.push_back({kVarInt, it->first, 0, nullptr, &it->second});
  for (size_t i = 0; i < m.dense.size(); ++i) {
    if (m.dense[i].Present()) f.entries.push_back({kVarInt, int32_t(i), 0, nullptr, &m.dense[i]});
  }
  for (auto it = split; it != m.intKeys.end(); ++it) f.entries.push_back({kVarInt, it->first, 0, nullptr, &it->second});
  for (const StringKeyTable::Entry* e : m.stringKeys.Ordered()) {
    f.entries.push_back({kVarString, 0, 0, &e->first, &e->second});
  }
  for (const auto& [k, v] : m.floatKeys) f.entries.push_back({kVarFloat, 0, k, nullptr, &v});
  for (const auto& [k, v] : m.mapKeys) f.entries.push_back({kVarMap, k, 0, nullptr, &v});
  return f;
}

// String keys are quoted without escaping. A float key 2.5 prints as "2.500000:", and a map-handle
// key falls to the default case and prints as an integer.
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
  // An unknown handle appends nothing. A map reached twice by different paths is printed in full
  // both times.
  TagMapItem* top = Item(h);
  if (!top) return;
  std::vector<Frame> stack;
  std::unordered_set<int32_t> path;
  stack.push_back(MakeFrame(h, *top));
  path.insert(h);
  out += "{\r\n";
  while (!stack.empty()) {
    Frame& f = stack.back();
    // A finished frame closes its brace and leaves the path, so a map printed earlier can be
    // printed again from another path.
    if (f.next == f.entries.size()) {
      out += "\r\n}";
      path.erase(f.handle);
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out += ",\r\n";
    const EntryRef& e = f.entries[f.next++];
    AppendKey(out, e);
    TagVar scratch;
    const TagVar& v = e.value->View(scratch);
    // For example, map 7 holding itself as a value prints that value as "{...}". A value whose map
    // is no longer registered leaves the key with nothing after it.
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

// The same text as AppendMapText, in a new string; an unknown handle gives an empty string.
std::string MapText(int32_t h) {
  std::string s;
  AppendMapText(s, h);
  return s;
}

}  // namespace hv
