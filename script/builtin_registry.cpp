/*
 * Keeps one factory per registry keyword index, plus the single library-call factory, in one
 * process-wide registry. Families fill it through MutableBuiltins and the compiler reads it
 * through TheBuiltins. CheckBuiltinsComplete ends the process while any slot is empty. Each
 * rejected registration ends in Fatal, which prints the reason and aborts.
 */
#include "script/builtin_registry.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace hv {
namespace {

BuiltinRegistry& Registry() {
  // A function-local static, built on first use by whichever accessor comes first.
  static BuiltinRegistry registry;
  return registry;
}

[[noreturn]] void Fatal(const std::string& what) {
  std::fprintf(stderr, "hvtel: built-in registry: %s\n", what.c_str());
  std::abort();
}

}  // namespace

void BuiltinRegistry::Register(std::span<const BuiltinEntry> table) {
  const TagKeyword& keywords = TheKeywords();
  for (const BuiltinEntry& e : table) {
    const KeywordEntry* kwe = keywords.Find(e.name);
    // Indexes below kFirstRegistryKeyword belong to the compiler's own statements, so a table
    // naming one stops the process just as an unknown name does.
    if (!kwe || kwe->index < kFirstRegistryKeyword) Fatal("'" + std::string(e.name) + "' is no built-in keyword");
    if (!e.make) Fatal("'" + std::string(e.name) + "' has no factory");
    if (factories_[kwe->index]) Fatal("'" + std::string(e.name) + "' registered twice");
    factories_[kwe->index] = e.make;
  }
}

void BuiltinRegistry::RegisterLibraryCall(LibraryCallFactory make) {
  if (!make) Fatal("library call without a factory");
  if (libraryCall_) Fatal("library call registered twice");
  libraryCall_ = make;
}

BuiltinFactory BuiltinRegistry::Find(int keywordIndex) const {
  // An index out of range gives null instead of reading outside factories_.
  if (keywordIndex < kFirstRegistryKeyword || keywordIndex >= kKeywordCount) return nullptr;
  return factories_[keywordIndex];
}

std::vector<std::string_view> BuiltinRegistry::Missing() const {
  std::vector<std::string_view> missing;
  const auto& table = KeywordTable();
  for (int i = kFirstRegistryKeyword; i < kKeywordCount; ++i) {
    if (!factories_[i]) missing.push_back(table[size_t(i)].name);
  }
  if (!libraryCall_) missing.push_back("<library call>");
  return missing;
}

const BuiltinRegistry& TheBuiltins() { return Registry(); }

BuiltinRegistry& MutableBuiltins() { return Registry(); }

void CheckBuiltinsComplete() {
  const auto missing = Registry().Missing();
  if (missing.empty()) return;
  std::string names;
  for (auto n : missing) names += " " + std::string(n);
  Fatal("no operation for" + names);
}

}  // namespace hv
