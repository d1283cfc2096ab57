// The built-in functions whose family is not built yet. Each is compiled
// like any built-in (name and argument count checked, arguments resolved) into
// one placeholder operation that writes a run-log line once per keyword and
// returns -1. When a family is built, its names leave this list and the family
// registers its real operations (script/builtin_registry.h), so the list shows
// what is still missing.
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "base/runlog.h"
#include "script/builtin_registry.h"
#include "script/keywords.h"

namespace hv {
namespace {

// Every family is built: the list is empty, the mechanism stays for new keywords.
constexpr std::array<std::string_view, 0> kNotBuiltYet{};

std::array<std::atomic<bool>, kKeywordCount> gLogged{};

void LogOnce(size_t slot, std::string_view what) {
  if (gLogged[slot].exchange(true)) return;
  WriteRunLogAlways(std::string(what) + ") is not available in this build; it returns -1");
}

class TagNotBuiltYet : public TagOper {
 public:
  explicit TagNotBuiltYet(const BuiltinCall& c) : keyword_(&c.keyword) {}
  int Run() override {
    LogOnce(keyword_->index, keyword_->name);
    return -1;
  }

 private:
  const KeywordEntry* keyword_;
};

}  // namespace

void RegisterPlaceholderBuiltins(BuiltinRegistry& r) {
  std::vector<BuiltinEntry> table;
  for (std::string_view name : kNotBuiltYet) table.push_back({name, &MakeBuiltin<TagNotBuiltYet>});
  r.Register(table);
}

}  // namespace hv
