// Maps of the script language. A map lives in the process-wide registry
// (TagMapObject) under an integer handle; a TagVar of kind map holds the handle
// and one reference. Handles travel between lines (shared memory, messages), so
// the registry is shared by all line threads behind one lock. The lock covers
// the handle table and the reference counts; the entries of one map are read
// and written without a lock by whoever holds a reference to it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/var.h"

namespace hv {

// Float keys ascending; NaN keys (all one key) after every number, so that the
// table stays well ordered whatever a script uses as a key.
struct FloatKeyLess {
  bool operator()(double a, double b) const noexcept;
};

// One key of a map, as walks hand it out.
struct MapKey {
  int32_t kind = kVarInt;  // kVarInt, kVarString, kVarFloat or kVarMap
  int32_t ival = 0;        // integer key, or the handle of a map key
  double dval = 0;         // float key
  std::string text;        // string key (no zero bytes)
  // Stores the key as a value: integer and map keys as integers, string keys
  // as strings, float keys as floats.
  void StoreTo(TagVar& out) const;
};

// The keys of a map as a for-in walk takes them when it starts, in entry
// order: numbers as numbers, each string key copied once.
struct MapKeyList {
  std::vector<int32_t> ints;
  std::vector<std::string> texts;
  std::vector<double> floats;
  std::vector<int32_t> maps;  // handles of map keys
  size_t Size() const { return ints.size() + texts.size() + floats.size() + maps.size(); }
  void Clear();
  // The i-th key (i < Size()) stored as MapKey::StoreTo stores it.
  void StoreTo(size_t i, TagVar& out) const;
};

// The value of one map entry. An entry that holds NULL or a number, with no
// function or map handle left behind, keeps kind, ival and dval in 16 bytes.
// The first time it needs more (a string, a map, a function, stale fields of
// another kind) or a caller asks for it as a TagVar, it moves to a TagVar of
// its own and stays there: every field then behaves as a TagVar's does, and
// the TagVar's address stays fixed while the map grows.
class MapCell {
 public:
  MapCell() = default;
  ~MapCell() { Clear(); }
  MapCell(MapCell&& o) noexcept : kind_(o.kind_), ival_(o.ival_), bits_(o.bits_) { o.kind_ = kVarNull; }
  MapCell& operator=(MapCell&& o) noexcept;
  MapCell(const MapCell&) = delete;
  MapCell& operator=(const MapCell&) = delete;

  bool Present() const { return kind_ != kAbsent; }
  bool Boxed() const { return kind_ == kBoxed; }
  int32_t Kind() const { return Boxed() ? Box()->kind : kind_; }
  // The entry as a value: its own TagVar, or `scratch` (a fresh TagVar) given
  // the kind and numbers.
  const TagVar& View(TagVar& scratch) const;
  // out.Assign(the entry).
  void CopyTo(TagVar& out) const {
    if (Boxed() || out.kind == kVarMap || out.isConst) {
      TagVar scratch;
      return out.Assign(View(scratch));
    }
    out.ival = ival_;
    out.dval = std::bit_cast<double>(bits_);
    out.mapHandle = 0;
    out.func = nullptr;
    out.kind = kind_;
  }
  // The entry as a TagVar of its own, made on first use.
  TagVar& AsVar();
  // The entry = src, as TagVar::Assign.
  void Assign(const TagVar& src);
  void Assign(const MapCell& src);
  // Assign of a fresh value given SetInt(v).
  void AssignInt(int32_t v) {
    if (Boxed()) return AssignIntToVar(v);
    kind_ = kVarInt;
    ival_ = v;
    bits_ = 0;
  }
  // Forgets a map the value holds without releasing it (TagVar::DetachMap).
  int32_t DetachMap();

 private:
  friend class TagMapItem;
  static constexpr int32_t kBoxed = -1;   // bits_ holds the TagVar
  static constexpr int32_t kAbsent = -2;  // a hole in the dense integer part
  TagVar* Box() const { return reinterpret_cast<TagVar*>(static_cast<uintptr_t>(bits_)); }
  void Clear();
  void AssignIntToVar(int32_t v);

  int32_t kind_ = kVarNull;
  int32_t ival_ = 0;
  uint64_t bits_ = 0;  // dval's bits, or the owned TagVar when boxed
};

// The string keys of one map: found by their hash, walked by unsigned bytes.
// The walk order is made when a walk asks for it after keys came or went.
class StringKeyTable {
 public:
  using Entry = std::pair<const std::string, MapCell>;

  size_t size() const { return table_.size(); }
  MapCell* Find(std::string_view k) {
    auto it = table_.find(k);
    return it == table_.end() ? nullptr : &it->second;
  }
  const MapCell* Find(std::string_view k) const { return const_cast<StringKeyTable*>(this)->Find(k); }
  MapCell& Add(std::string_view k);
  // Removes the key (false when it is missing); held gets the map its value
  // held, for the caller to release once the entry is gone.
  bool Remove(std::string_view k, int32_t& held);
  // The entries by key, valid until the next Add or Remove. Walks of a map
  // that nobody writes may run on several threads at once.
  const std::vector<const Entry*>& Ordered() const;
  template <class Fn>
  void ForEachCell(Fn&& fn) {
    for (auto& e : table_) fn(e.second);
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept;
  };
  std::unordered_map<std::string, MapCell, Hash, std::equal_to<>> table_;
  mutable std::mutex orderLock_;
  mutable std::vector<const Entry*> order_;
  mutable bool ordered_ = true;
};

// The contents of one map. Entry order: integer keys ascending, string keys by
// unsigned bytes, float keys ascending, map keys by handle. Integer keys 0, 1,
// 2, ... filled in order live in a plain array (`dense`, holes marked absent);
// every other integer key is in `intKeys`, which never holds a key below
// dense.size() that is not negative. Keys never hold references.
class TagMapItem {
 public:
  std::vector<MapCell> dense;
  size_t denseCount = 0;  // present cells of dense
  std::map<int32_t, MapCell> intKeys;
  StringKeyTable stringKeys;
  std::map<double, MapCell, FloatKeyLess> floatKeys;
  std::map<int32_t, MapCell> mapKeys;
  int32_t refCount = 0;  // guarded by the registry lock

  size_t Size() const { return denseCount + intKeys.size() + stringKeys.size() + floatKeys.size() + mapKeys.size(); }
  // The table a key goes to follows the key's kind: string (text up to its first
  // zero byte), float, map (its handle); any other kind by its ival.
  MapCell* FindCell(const TagVar& key);
  const MapCell* FindCell(const MapKey& key) const;
  MapCell& AddCell(const TagVar& key);
  MapCell& AddCell(const MapKey& key);
  // The entry as a TagVar (made one for good), or null.
  TagVar* Find(const TagVar& key) {
    MapCell* c = FindCell(key);
    return c ? &c->AsVar() : nullptr;
  }
  TagVar& FindOrAdd(const TagVar& key) { return AddCell(key).AsVar(); }
  bool Contains(const MapKey& key) const { return FindCell(key) != nullptr; }
  // Removes the entry; a map its value held is released after the entry is gone.
  bool Remove(const TagVar& key);

  // Calls f(key, cell) for every entry in entry order; f returns false to stop.
  void ForEach(const std::function<bool(const MapKey&, const MapCell&)>& f) const;
  // Every cell, in no particular order.
  template <class Fn>
  void ForEachCell(Fn&& fn) {
    for (MapCell& c : dense) {
      if (c.Present()) fn(c);
    }
    for (auto& e : intKeys) fn(e.second);
    stringKeys.ForEachCell(fn);
    for (auto& e : floatKeys) fn(e.second);
    for (auto& e : mapKeys) fn(e.second);
  }
  // Appends the keys in entry order.
  void TakeKeys(MapKeyList& out) const;

 private:
  MapCell* FindInt(int32_t k);
  MapCell& AddInt(int32_t k);
  bool RemoveInt(int32_t k);
};

// The registry of all maps of the process.
class TagMapObject {
 public:
  TagMapObject() = default;
  ~TagMapObject();  // sets ShuttingDown, then destroys every map left
  TagMapObject(const TagMapObject&) = delete;
  TagMapObject& operator=(const TagMapObject&) = delete;

  // New empty map with count 0 under the next free handle (the first is 1).
  int32_t NewMap();
  // New count, or -1 for an unregistered handle.
  int32_t AddRef(int32_t h);
  // New count (0 when the map was destroyed), or -1 for an unregistered handle.
  // Destroying a map releases the maps its values hold, without recursion and
  // never while holding the lock.
  int32_t Release(int32_t h);
  // The contents of a registered map, or null. The pointer stays valid while
  // the caller (or its line) holds a reference to the map.
  TagMapItem* Find(int32_t h);
  // Number of registered maps.
  size_t MapCount();

 private:
  void Destroy(std::unique_ptr<TagMapItem> item);

  std::mutex lock_;
  std::unordered_map<int32_t, std::unique_ptr<TagMapItem>> table_;
  int32_t lastHandle_ = 0;
};

// The process-wide registry, created on first use; null once the process is
// shutting down.
TagMapObject* TheMapObject();
// Set when the registry is destroyed at exit: destroying maps then releases nothing.
bool ShuttingDown();

// ---- Registry operations on the process-wide registry (all safe to call when
// it is gone: they then do nothing and report an unregistered handle).
int32_t NewMap();
int32_t AddRef(int32_t h);
int32_t Release(int32_t h);
// The contents of map h for a caller that holds a reference to it (a value of
// kind map): found without the registry lock after the first time on a thread.
TagMapItem* HeldMap(int32_t h);
// The keys of map h in entry order into out (emptied first; nothing for an
// unregistered handle).
void TakeKeys(int32_t h, MapKeyList& out);
// The entry of the key, or null (missing key or unregistered handle).
TagVar* FindEntry(int32_t h, const TagVar& key);
// The entry of the key, created NULL when missing; null for an unregistered handle.
TagVar* FindOrAddEntry(int32_t h, const TagVar& key);
// Number of entries, -1 for an unregistered handle.
int32_t EntryCount(int32_t h);
// The n-th entry (from 0) in entry order: keyOut gets the key (MapKey::StoreTo),
// valueOut is assigned the value. Result n; -1 unregistered; -2 n out of range.
int32_t EntryAt(int32_t h, int32_t n, TagVar& keyOut, TagVar& valueOut);
// The keys in entry order (empty for an unregistered handle).
std::vector<MapKey> ListKeys(int32_t h);
// 1 when the key was present and is removed, else 0.
int32_t RemoveEntry(int32_t h, const TagVar& key);
// Set operations; each returns a new map (count 0: the caller adds the first
// reference) or a negative code.
int32_t CopyMap(int32_t a);                   // -1: a unregistered
int32_t UnionMaps(int32_t a, int32_t b);      // a's value wins unless NULL; -1: a unregistered
int32_t IntersectMaps(int32_t a, int32_t b);  // b's values for keys in both; -1/-2
int32_t DiffMaps(int32_t a, int32_t b);       // a's entries whose key b lacks; -1/-2
// Text form: "{\r\n" entries joined by ",\r\n" "\r\n}". A value that is a map
// already being printed (the map itself or one that contains it) prints "{...}".
// An unregistered handle prints "".
std::string MapText(int32_t h);
void AppendMapText(std::string& out, int32_t h);

}  // namespace hv
