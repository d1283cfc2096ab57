// The database client libraries loaded at run time (the MySQL client, the
// DB-Library client and the maker's library), and the start and end of the
// database layer for the host: it loads them when the line manager is
// created and, after the line manager is gone, closes the connection pool
// and unloads them.
#pragma once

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

// At the line manager's creation: loads the three client libraries.
void LoadDatabaseLibraries();
// After the line manager's destruction: lets go of the pool and unloads
// the client libraries that no dataset uses any more.
void CloseDatabases();

}  // namespace hv
