/*
 * Runs a script file as a child of the calling script's root instance, with the parent's listener
 * and the parent's currentChild pointing at it for the whole call. Locals unwind in reverse order:
 * the line settings are restored first, then currentChild, and the child is destroyed last. So the
 * parent never points at a freed child, even when the compile failed.
 */
#include "script/run_hvs.h"

#include <array>
#include <memory>
#include <string>

#include "base/runlog.h"
#include "script/function_call.h"
#include "script/line_instance.h"
#include "script/run_text.h"
#include "script/telbasic.h"

namespace hv {
namespace {

constexpr size_t kFamilies = size_t(LineFamily::kCount);

// The line's settings a child may change, saved before it runs and put back
// when it returns; a family the child created returns to its defaults.
class SavedLineSettings {
 public:
  // Families the line lacks are marked absent. A family whose SaveForChild gives null is left as
  // the child leaves it.
  explicit SavedLineSettings(TagTelBasic& line) : line_(line) {
    for (size_t i = 0; i < kFamilies; ++i) {
      const FamilyState* f = line_.FindFamily(LineFamily(i));
      had_[i] = f != nullptr;
      if (f) saved_[i] = f->SaveForChild();
    }
  }
  ~SavedLineSettings() {
    for (size_t i = 0; i < kFamilies; ++i) {
      FamilyState* f = line_.FindFamily(LineFamily(i));
      if (!f) continue;
      if (!had_[i]) {
        f->RestoreAfterChild(nullptr);
      } else if (saved_[i]) {
        f->RestoreAfterChild(saved_[i].get());
      }
    }
  }
  SavedLineSettings(const SavedLineSettings&) = delete;
  SavedLineSettings& operator=(const SavedLineSettings&) = delete;

 private:
  TagTelBasic& line_;
  std::array<bool, kFamilies> had_{};
  std::array<std::unique_ptr<FamilySnapshot>, kFamilies> saved_;
};

// The caller's current-child field for the life of the child.
class CurrentChild {
 public:
  CurrentChild(TagTelBasic& parent, TagTelBasic* child) : parent_(parent), before_(parent.currentChild) {
    parent_.currentChild = child;
  }
  ~CurrentChild() { parent_.currentChild = before_; }
  CurrentChild(const CurrentChild&) = delete;
  CurrentChild& operator=(const CurrentChild&) = delete;

 private:
  TagTelBasic& parent_;
  TagTelBasic* before_;
};

}  // namespace

int RunChildScript(TagTelBasic& caller, std::string_view file, int line) {
  TagTelBasic& parent = caller.Root();
  const std::string name(file);
  // The child starts at the parent's depth plus kChildScriptDepth, so a parent already within
  // kChildScriptDepth of kMaxCallDepth is refused before anything is compiled.
  if (parent.callDepth + kChildScriptDepth >= kMaxCallDepth) {
    WriteRunLogAlwaysF("RunHvs('%s') err: nested too deep (calls and child scripts) [LINE=%d]", name.c_str(), line);
    return kNestedTooDeep;
  }
  TagTelBasic::InstanceOptions options;
  options.parentScript = &parent;
  options.isChild = true;
  options.listener = parent.Listener();
  auto child = std::make_unique<TagTelBasic>(name, parent.lineNo, parent.scriptLine, options);
  // From here currentChild names the child until it is destroyed, including the early return on a
  // failed compile.
  CurrentChild current(parent, child.get());
  if (child->initRet != 0) {
    WriteRunLogAlwaysF("RunHvs('%s') err: [LINE=%d]", name.c_str(), line);
    return kNotCompiled;
  }
  child->callDepth = parent.callDepth + kChildScriptDepth;
  SavedLineSettings saved(LineInstance(parent));
  return child->Run();
}

}  // namespace hv
