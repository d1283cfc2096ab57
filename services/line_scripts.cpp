/*
 * Publishes the installed line view with release/acquire ordering and reads counts and scripts
 * from it. With no view installed, it falls back to the caller's own line. Family-state creation
 * is spread over 64 address-picked mutexes.
 */
#include "services/line_scripts.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace hv {

namespace {
std::atomic<const LineScripts*> g_lines{nullptr};
constexpr size_t kFamilyLocks = 64;
}  // namespace

void InstallLineScripts(const LineScripts* lines) { g_lines.store(lines, std::memory_order_release); }
const LineScripts* TheLineScripts() { return g_lines.load(std::memory_order_acquire); }

int LinesCountFor(const TagTelBasic& line) {
  if (const LineScripts* lines = TheLineScripts()) return lines->LinesCount();
  return line.lineNo + 1;
}

std::shared_ptr<TagTelBasic> LineScriptOf(TagTelBasic& self, int n) {
  // The caller's own instance, without a count: it lives while it runs.
  if (n == self.lineNo) return std::shared_ptr<TagTelBasic>(std::shared_ptr<void>(), &self);
  const LineScripts* lines = TheLineScripts();
  return lines ? lines->ScriptOf(n) : nullptr;
}

std::mutex& SharedFamilyLock(const TagTelBasic& instance) {
  static std::array<std::mutex, kFamilyLocks> locks;
  // The low four bits are shifted out before the modulo: address 0x1040 gives 0x104 % 64 = lock 4.
  // Different instances may share a lock.
  return locks[(reinterpret_cast<uintptr_t>(&instance) >> 4) % kFamilyLocks];
}

}  // namespace hv
