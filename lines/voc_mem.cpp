/*
 * Keeps whole voice files in memory, keyed by name, behind one mutex. Load reads a file once and
 * refuses names already present, and Find hands out shared pointers. Unload and UnloadAll only
 * drop the map's reference, so a caller still holding a pointer keeps the bytes alive.
 */
#include "lines/voc_mem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/runlog.h"
#include "lines/voice_io.h"

namespace hv {
namespace {

// Reads the file in 2048-byte pieces. False when it cannot be opened or read.
bool ReadPrompt(const std::string& name, std::vector<uint8_t>& out) {
  int fd = ::open(NativePath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t piece[2048];
  bool ok = true;
  for (;;) {
    ssize_t r = ::read(fd, piece, sizeof piece);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    out.insert(out.end(), piece, piece + r);
  }
  ::close(fd);
  return ok;
}

}  // namespace

int TagMemVocs::Load(const std::string& name) {
  // The lock is held across the disk read, so other calls on this memory wait for it.
  std::lock_guard lk(mu_);
  if (files_.count(name) != 0) return -2;
  auto mem = std::make_shared<MemStruct>();
  if (!ReadPrompt(name, mem->bytes)) {
    WriteRunLog(" LoadVocFile() error : " + name);
    return -2;
  }
  if (mem->bytes.empty()) return -2;
  const int count = int(mem->bytes.size());
  files_.emplace(name, std::move(mem));
  return count;
}

void TagMemVocs::Unload(const std::string& name) {
  // Declared before the lock, so it is destroyed after the lock is released: freeing a large
  // prompt does not hold up other callers.
  std::shared_ptr<const MemStruct> gone;  // released after the lock
  std::lock_guard lk(mu_);
  auto it = files_.find(name);
  if (it == files_.end()) return;
  gone = std::move(it->second);
  files_.erase(it);
}

void TagMemVocs::UnloadAll() {
  std::map<std::string, std::shared_ptr<const MemStruct>, std::less<>> gone;
  std::lock_guard lk(mu_);
  // Swapping into a local moves every entry out under the lock and frees them after it.
  gone.swap(files_);
}

std::shared_ptr<const MemStruct> TagMemVocs::Find(const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : it->second;
}

size_t TagMemVocs::Count() const {
  std::lock_guard lk(mu_);
  return files_.size();
}

TagMemVocs& GlobalMemVocs() {
  static TagMemVocs memory;
  return memory;
}

}  // namespace hv
