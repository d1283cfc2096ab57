// Shared memory variables: named values that any line reads and changes
// atomically, in one table set per line (its script instance keeps it) and one
// for the whole process. The kind of a key chooses its table: text keys, float
// keys, and integer keys (every other kind by its integer value), so the text
// "5" and the integer 5 are two variables.
//
// Threads: one lock per table set guards its three tables for the whole of
// each operation, which makes Add, Subtract and Exchange safe counters across
// lines. A map value is held by reference while a table holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "script/map.h"
#include "script/telbasic.h"
#include "script/var.h"

namespace hv {

class TagShareMem {
 public:
  TagShareMem() = default;
  TagShareMem(const TagShareMem&) = delete;
  TagShareMem& operator=(const TagShareMem&) = delete;

  // out := the entry: the number of entries of the key's table, or -1 when the
  // key is absent (out untouched).
  int Get(const TagVar& key, TagVar& out);
  // Creates or replaces the entry: the number of entries of the key's table.
  int Set(const TagVar& key, const TagVar& value);
  void Clear();
  // entry := entry + step (text is joined), out := the new entry: 0, or -1
  // when the key is absent.
  int Add(const TagVar& key, const TagVar& step, TagVar& out);
  // The same with entry - step.
  int Subtract(const TagVar& key, const TagVar& step, TagVar& out);
  // oldOut := the entry, entry := newValue: the number of entries of the
  // key's table, or -1 when the key is absent.
  int Exchange(const TagVar& key, TagVar& oldOut, const TagVar& newValue);
  // When the key holds a value equal to `sought`, sets it to newValue: true.
  bool ClaimIfEqual(const TagVar& key, const TagVar& sought, const TagVar& newValue);
  // The table set's lock: FindShareMem holds the global one across its search
  // of the line tables, so that two searches never claim the same entry.
  std::mutex& Lock() { return mu_; }

 private:
  // Runs f(entry, table size) on the key's entry (null when absent and not
  // `create`) under the lock.
  template <class F>
  int WithEntry(const TagVar& key, bool create, F&& f);

  std::mutex mu_;
  std::map<int32_t, TagVar> ints_;
  std::map<std::string, TagVar, std::less<>> texts_;
  std::map<double, TagVar, FloatKeyLess> floats_;
};

// The process-wide table set.
TagShareMem& GlobalShareMem();

// A line's table set (the family of its script instance), held by reference
// by the lines that use it.
class LineShareMem final : public FamilyState {
 public:
  const std::shared_ptr<TagShareMem> table = std::make_shared<TagShareMem>();
};
// The table set of a line instance (see LineInstance), from any thread.
TagShareMem& ShareMemOf(TagTelBasic& line);

// The table set a script names by a line argument for the line instance
// `self`: the global one for a negative line, self's own or another line's
// (kept alive by `keep`); null for a line outside the lines or without a script.
TagShareMem* ChooseShareMem(TagTelBasic& self, int32_t line, std::shared_ptr<TagShareMem>& keep);

}  // namespace hv
