// Libraries that scripts load (DllLoad) and call (DllFunction, then the
// declared name). A library is loaded once for the process: the registry
// keeps one TagDllName per path text, counted by the line slots that hold it,
// and unloads it when the last slot lets go. The functions bound in a library
// belong to it, so every line that loads the same path shares them.
//
// Threads: the registry lock guards acquiring and releasing; each library's
// lock guards its list of bound functions. Calling a function takes no lock.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <hvtel/libcall.h>

#include "script/telbasic.h"

namespace hv {

// One bound function: its address is null when the library does not export it.
struct TagDllFunc {
  std::string name;
  HvLibFunction address = nullptr;
  int argCount = 0;
};

// One loaded library (or one that failed to load: no module).
class TagDllName {
 public:
  TagDllName(const TagDllName&) = delete;
  TagDllName& operator=(const TagDllName&) = delete;
  ~TagDllName();

  const std::string& path() const { return path_; }
  bool loaded() const { return module_ != nullptr; }
  // Binds a function: looks it up (plain name, then "_%s@8") unless it is
  // bound with an address already; a name that is not exported is logged
  // ("'%s' Not found for DLL.") and recorded without an address. Returns
  // the number of bound functions.
  int Bind(std::string_view name, int argCount);
  // The address of the bound function of that name and its declared count;
  // null when none is bound with an address.
  HvLibFunction Find(std::string_view name, int* argCount) const;

 private:
  friend class TagGlobalDlls;
  explicit TagDllName(std::string path);

  const std::string path_;
  void* module_ = nullptr;
  mutable std::mutex mu_;
  std::vector<TagDllFunc> funcs_;
  int refCount_ = 0;  // guarded by the registry lock
};

class TagGlobalDlls {
 public:
  TagGlobalDlls() = default;
  TagGlobalDlls(const TagGlobalDlls&) = delete;
  TagGlobalDlls& operator=(const TagGlobalDlls&) = delete;

  // The library of that path text with one more reference: the one loaded
  // already, or a new one loaded now (check loaded(): a failed load is
  // returned too, and must be released).
  TagDllName* Acquire(std::string_view path);
  // One reference less; at none the library is unloaded and forgotten.
  void Release(TagDllName* lib);
  // Number of libraries held (tests).
  size_t Count();

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<TagDllName>, std::less<>> libs_;
};

// The process-wide registry.
TagGlobalDlls& TheGlobalDlls();

// The libraries of one script instance: 50 slots, each empty or holding a
// library of the registry. Destroying it releases every slot.
class TagHvDll : public FamilyState {
 public:
  static constexpr int kSlots = 50;

  TagHvDll() = default;
  ~TagHvDll() override { FreeAll(); }
  TagHvDll(const TagHvDll&) = delete;
  TagHvDll& operator=(const TagHvDll&) = delete;

  // DllLoad: the slot already holding that path text, else the lowest empty
  // slot with the library loaded; -1 when it did not load, -2 when every
  // slot is in use.
  int Load(std::string_view path);
  // Releases a held slot (nothing for an empty one or a number outside 0..49).
  void Free(int slot);
  void FreeAll();
  // The library of a slot, or null.
  TagDllName* At(int slot) const { return slot >= 0 && slot < kSlots ? slots_[size_t(slot)] : nullptr; }
  // The first address bound under that name over slots 0..49 in order, and
  // its declared count; null when none.
  HvLibFunction Lookup(std::string_view name, int* argCount) const;

 private:
  std::array<TagDllName*, kSlots> slots_{};
};

}  // namespace hv
