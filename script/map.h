// Maps of the script language. A map lives in the process-wide registry
// (TagMapObject) under an integer handle; a TagVar of kind map holds the handle
// and one reference. Handles travel between lines (shared memory, messages), so
// the registry is shared by all line threads behind one lock. The lock covers
// the handle table and the reference counts; the entries of one map are read
// and written without a lock by whoever holds a reference to it.
#pragma once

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

// The contents of one map: four ordered tables walked in this order (the entry
// order): integer keys ascending, string keys by unsigned bytes, float keys
// ascending, map keys by handle. Keys never hold references.
class TagMapItem {
 public:
  std::map<int32_t, TagVar> intKeys;
  std::map<std::string, TagVar, std::less<>> stringKeys;
  std::map<double, TagVar, FloatKeyLess> floatKeys;
  std::map<int32_t, TagVar> mapKeys;
  int32_t refCount = 0;  // guarded by the registry lock

  size_t Size() const { return intKeys.size() + stringKeys.size() + floatKeys.size() + mapKeys.size(); }
  // The table a key goes to follows the key's kind: string (text up to its first
  // zero byte), float, map (its handle); any other kind by its ival.
  TagVar* Find(const TagVar& key);
  TagVar& FindOrAdd(const TagVar& key);
  TagVar& FindOrAdd(const MapKey& key);
  bool Contains(const MapKey& key) const;
  // Removes the entry; a map its value held is released after the entry is gone.
  bool Remove(const TagVar& key);

  // Calls f(key, value) for every entry in entry order; f returns false to stop.
  void ForEach(const std::function<bool(const MapKey&, const TagVar&)>& f) const;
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
