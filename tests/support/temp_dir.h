// Temporary directories and whole-file reads and writes for tests and
// benchmarks: one implementation for every test program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hv::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object ends. With kEnter it is also the working
// directory for the life of the object (the previous one comes back after).
class TempDir {
 public:
  enum Mode { kStay, kEnter };
  explicit TempDir(Mode mode = kEnter, std::string_view prefix = "hvtel");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of a file in the directory.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;  // the working directory before (kEnter)
};

// The whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file's contents with exactly these bytes; false on failure.
bool WriteFile(const std::filesystem::path& path, std::string_view bytes);
// Names of the entries of a directory, sorted.
std::vector<std::string> ListDir(const std::filesystem::path& dir);

}  // namespace hv::testing
