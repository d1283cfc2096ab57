// The database client libraries loaded at run time (the MySQL client, the
// DB-Library client and the maker's library), and the start and end of the
// database layer for the host: it loads them when the line manager is
// created and, after the line manager is gone, closes the connection pool
// and unloads them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace hv {

// One shared library opened with dlopen.
class DynLibrary {
 public:
  DynLibrary() = default;
  ~DynLibrary() { Close(); }
  DynLibrary(const DynLibrary&) = delete;
  DynLibrary& operator=(const DynLibrary&) = delete;

  // Opens the first of the names that loads; false when none does (Error()
  // tells why).
  bool Open(std::initializer_list<std::string_view> names);
  bool IsOpen() const { return handle_ != nullptr; }
  // The entry point of that name, or null.
  void* Symbol(const char* name) const;
  template <class F>
  bool Bind(F*& fn, const char* name) const {
    fn = reinterpret_cast<F*>(Symbol(name));
    return fn != nullptr;
  }
  void Close();
  const std::string& Name() const { return name_; }
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string name_;
  std::string error_;
};

// A client library and the table of its entry points, loaded once (by the
// host at start, or by the first dataset that needs it). Datasets hold it
// from Acquire to Release; it is unloaded only when none does.
template <class Api>
class ClientLibrary {
 public:
  // load opens the library and fills the table (false: not usable, closed
  // again); unload runs before the library is closed.
  ClientLibrary(bool (*load)(DynLibrary&, Api&), void (*unload)(Api&)) : load_(load), unload_(unload) {}

  // True when the library is ready.
  bool Load() {
    std::lock_guard lock(mu_);
    return LoadLocked();
  }
  // The table, or null when the library is not there.
  const Api* Acquire() {
    std::lock_guard lock(mu_);
    if (!LoadLocked()) return nullptr;
    datasets_.fetch_add(1);
    return &api_;
  }
  void Release() { datasets_.fetch_sub(1); }
  // False (and nothing done) while datasets use it.
  bool Unload() {
    std::lock_guard lock(mu_);
    if (datasets_.load() > 0) return false;
    if (ready_ && unload_) unload_(api_);
    lib_.Close();
    api_ = Api{};
    ready_ = tried_ = false;
    return true;
  }
  // The table itself, for entry points that reach it without a dataset.
  const Api& Table() const { return api_; }

 private:
  bool LoadLocked() {
    if (!tried_) {
      tried_ = true;
      ready_ = load_(lib_, api_);
      if (!ready_) lib_.Close();
    }
    return ready_;
  }

  bool (*load_)(DynLibrary&, Api&);
  void (*unload_)(Api&);
  std::mutex mu_;
  DynLibrary lib_;
  Api api_{};
  bool tried_ = false;
  bool ready_ = false;
  std::atomic<int> datasets_{0};
};

// At the line manager's creation: loads the three client libraries.
void LoadDatabaseLibraries();
// After the line manager's destruction: lets go of the pool and unloads
// the client libraries that no dataset uses any more.
void CloseDatabases();

}  // namespace hv
