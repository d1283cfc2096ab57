#include "services/library_registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/runlog.h"

namespace hv {
namespace {

// The file dlopen is given: the path as a host path; a bare name found in
// the working directory is taken from there (as the host found libraries in
// its own directory first), any other bare name from the system's search.
std::string LibraryFile(std::string_view path) {
  std::string file = HostPath(path);
  if (file.find('/') == std::string::npos && ::access(file.c_str(), F_OK) == 0) file.insert(0, "./");
  return file;
}

}  // namespace

// ---------------------------------------------------------------- TagDllName

TagDllName::TagDllName(std::string path) : path_(std::move(path)) {
  if (path_.empty()) return;
  const std::string file = LibraryFile(path_);
  module_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    const char* why = ::dlerror();
    WriteRunLogF("DllLoad: '%s' not loaded: %s", path_.c_str(), why ? why : "");
  }
}

TagDllName::~TagDllName() {
  if (module_) ::dlclose(module_);
}

int TagDllName::Bind(std::string_view name, int argCount) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const TagDllFunc& f : funcs_) {
    if (f.address && f.name == name) return int(funcs_.size());
  }
  HvLibFunction address = nullptr;
  if (module_) {
    const std::string plain(name);
    address = reinterpret_cast<HvLibFunction>(::dlsym(module_, plain.c_str()));
    if (!address) address = reinterpret_cast<HvLibFunction>(::dlsym(module_, ("_" + plain + "@8").c_str()));
  }
  if (!address) WriteRunLogF("'%.*s' Not found for DLL.", int(name.size()), name.data());
  // A name not exported is looked up again at each binding; it keeps one
  // record, so binding it in a loop does not grow the list.
  for (TagDllFunc& f : funcs_) {
    if (!f.address && f.name == name) {
      f.address = address;
      f.argCount = argCount;
      return int(funcs_.size());
    }
  }
  funcs_.push_back(TagDllFunc{std::string(name), address, argCount});
  return int(funcs_.size());
}

HvLibFunction TagDllName::Find(std::string_view name, int* argCount) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const TagDllFunc& f : funcs_) {
    if (f.address && f.name == name) {
      if (argCount) *argCount = f.argCount;
      return f.address;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- TagGlobalDlls

TagDllName* TagGlobalDlls::Acquire(std::string_view path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = libs_.find(path);
  if (it == libs_.end()) {
    it = libs_.emplace(std::string(path), std::unique_ptr<TagDllName>(new TagDllName(std::string(path)))).first;
  }
  ++it->second->refCount_;
  return it->second.get();
}

void TagGlobalDlls::Release(TagDllName* lib) {
  if (!lib) return;
  std::unique_ptr<TagDllName> gone;  // unloaded after the lock is released
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = libs_.find(lib->path());
    if (it == libs_.end() || it->second.get() != lib) return;
    if (--lib->refCount_ > 0) return;
    gone = std::move(it->second);
    libs_.erase(it);
  }
}

size_t TagGlobalDlls::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return libs_.size();
}

TagGlobalDlls& TheGlobalDlls() {
  static TagGlobalDlls registry;
  return registry;
}

// ---------------------------------------------------------------- TagHvDll

int TagHvDll::Load(std::string_view path) {
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[size_t(i)] && slots_[size_t(i)]->path() == path) return i;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[size_t(i)]) continue;
    TagDllName* lib = TheGlobalDlls().Acquire(path);
    if (!lib->loaded()) {
      TheGlobalDlls().Release(lib);
      return -1;
    }
    slots_[size_t(i)] = lib;
    return i;
  }
  return -2;
}

void TagHvDll::Free(int slot) {
  if (slot < 0 || slot >= kSlots || !slots_[size_t(slot)]) return;
  TheGlobalDlls().Release(slots_[size_t(slot)]);
  slots_[size_t(slot)] = nullptr;
}

void TagHvDll::FreeAll() {
  for (int i = 0; i < kSlots; ++i) Free(i);
}

HvLibFunction TagHvDll::Lookup(std::string_view name, int* argCount) const {
  for (TagDllName* lib : slots_) {
    if (!lib) continue;
    if (HvLibFunction f = lib->Find(name, argCount)) return f;
  }
  return nullptr;
}

}  // namespace hv
