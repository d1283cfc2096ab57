/*
 * Opens shared libraries by trying candidate names in turn, and loads and unloads the three
 * database client libraries at the host's start and end. CloseDatabases destroys the pool before
 * trying the unloads, and each unload refuses while a dataset still holds its library.
 */
#include "services/db_libs.h"

#include <dlfcn.h>

#include "base/runlog.h"
#include "services/db_backends.h"
#include "services/db_pool.h"

namespace hv {

bool DynLibrary::Open(std::initializer_list<std::string_view> names) {
  Close();
  error_.clear();
  for (std::string_view n : names) {
    const std::string name(n);
    if (name.empty()) continue;
    // RTLD_NOW resolves every symbol at open time, so a library with unresolved references fails
    // here instead of at a later call; RTLD_LOCAL keeps its symbols out of the global namespace;
    // error_ ends up holding the message of the last name that failed.
    if (void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      handle_ = h;
      name_ = name;
      return true;
    }
    if (const char* e = dlerror()) error_ = e;
  }
  return false;
}

void* DynLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void DynLibrary::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  name_.clear();
}

void LoadDatabaseLibraries() {
  LoadOrnDbLibrary();
  LoadMySqlLibrary();
  LoadSybLibrary();
}

void CloseDatabases() {
  DestroyDbPool();
  const bool orn = UnloadOrnDbLibrary();
  const bool mysql = UnloadMySqlLibrary();
  // Each unload is stored in its own variable, so all three run even when an earlier one refuses.
  const bool syb = UnloadSybLibrary();
  if (!orn || !mysql || !syb) WriteRunLogAlways("Database client libraries still in use are left loaded");
}

}  // namespace hv
