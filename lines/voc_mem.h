// Voice memory: prompts held in memory so that frequently played files are not
// read from disk on every call. One process-wide memory, and one per script.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// One file in memory: its bytes.
struct MemStruct {
  std::vector<uint8_t> bytes;
  size_t size() const { return bytes.size(); }
};

// A map from a file name (exact text, as resolved by the caller) to the file's
// bytes. Find hands out shared ownership: a prompt unloaded while a line plays
// it stays valid until that play lets go of it.
class TagMemVocs {
 public:
  // Reads the file into memory under its name. Returns the byte count, or -2
  // when the name is already present (nothing is read), the file cannot be
  // opened or read, or it is empty.
  int Load(const std::string& name);
  void Unload(const std::string& name);
  void UnloadAll();
  std::shared_ptr<const MemStruct> Find(const std::string& name) const;
  size_t Count() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const MemStruct>, std::less<>> files_;
};

// The process-wide voice memory.
TagMemVocs& GlobalMemVocs();

}  // namespace hv
