/*
 * TempDir makes a unique directory with mkdtemp and, in kEnter mode, switches the working
 * directory into it. The destructor restores the old working directory before deleting the tree.
 * The free functions read, write and list files with no exceptions.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace hv::testing {

TempDir::TempDir(Mode mode, std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a mutable buffer.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
  if (mode == kEnter) {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing. The working directory goes back
  // first, so the process never stays inside a removed directory.
  std::error_code ec;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

std::vector<std::string> ListDir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing directory sets ec and gives an empty list; sorting makes the order repeatable.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace hv::testing
