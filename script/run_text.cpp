#include "script/run_text.h"

#include <memory>
#include <vector>

#include "base/runlog.h"
#include "script/calculate.h"
#include "script/complex_expre.h"
#include "script/function_call.h"
#include "script/telbasic.h"
#include "script/var.h"

namespace hv {
namespace {

bool IsTemporaryName(std::string_view name) {
  if (name.size() < 4 || name.substr(0, 3) != "__m") return false;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Takes back what a compilation at run time added to the table from `from`
// on: temporaries and literal constants, and (keepNamed false) everything.
// The variables a statement named stay, in their order.
void DropAddedVars(pvector<TagVar>& vars, size_t from, bool keepNamed) {
  std::vector<std::unique_ptr<TagVar>> keep;
  while (vars.size() > from) {
    std::unique_ptr<TagVar> v = vars.take_back();
    if (keepNamed && v && !v->name.empty() && !IsTemporaryName(v->name)) keep.push_back(std::move(v));
  }
  for (auto it = keep.rbegin(); it != keep.rend(); ++it) vars.push_back(std::move(*it));
}

// The temporary counter, the table's size and the instance's message counts
// as they were before a compilation at run time, restored when it is done.
class RunTimeCompile {
 public:
  RunTimeCompile(TagTelBasic& body, bool keepNamed)
      : body_(body),
        keepNamed_(keepNamed),
        vars_(body.vars.size()),
        temps_(body.Root().tempCounter),
        errors_(body.Root().errorCount),
        warnings_(body.Root().warningCount) {}
  ~RunTimeCompile() {
    TagTelBasic& root = body_.Root();
    DropAddedVars(body_.vars, vars_, keepNamed_);
    root.tempCounter = temps_;
    root.errorCount = errors_;
    root.warningCount = warnings_;
  }
  RunTimeCompile(const RunTimeCompile&) = delete;
  RunTimeCompile& operator=(const RunTimeCompile&) = delete;

 private:
  TagTelBasic& body_;
  bool keepNamed_;
  size_t vars_;
  int temps_;
  int errors_;
  int warnings_;
};

}  // namespace

std::string ArgumentText(const TagVar& v) {
  switch (v.kind) {
    case kVarString: return std::string(v.str.c_str());
    case kVarInt:
    case kVarFloat: return v.ToText();
    default: return {};
  }
}

int EvalText(TagTelBasic& body, std::string_view text) {
  TagVar& result = body.RetVal();
  if (text.size() > kMaxEvalText) {
    WriteRunLogF("Eval(%.40s...) : text longer than %zu bytes", std::string(text.substr(0, 40)).c_str(), kMaxEvalText);
    result.SetNull();
    return 0;
  }
  {
    RunTimeCompile scope(body, /*keepNamed=*/false);
    std::vector<CalcStep> calcs;
    std::string error, warning;
    TagComplexExpre(text, body, "_tempVal", nullptr, calcs, error, warning);
    if (error.empty()) {
      for (const CalcStep& c : calcs) c.Apply();
      result.Assign(body.TempVal());
    } else {
      std::string line = "Eval(";
      line.append(text).append(") :").append(error).append(",").append(warning);
      WriteRunLog(line);
      result.SetNull();
    }
  }
  switch (result.kind) {
    case kVarInt:
    case kVarString: return result.ival;
    case kVarFloat: return result.ToInt();
    default: return 0;
  }
}

int RunStatementText(TagTelBasic& instance, std::string_view text, int line) {
  TagTelBasic& root = instance.Root();
  if (root.callDepth >= kMaxCallDepth) {
    WriteRunLogAlwaysF("RunLine err: nested more than %d calls deep. [FILE=%s:LINE=%d]", kMaxCallDepth,
                       root.fileName.c_str(), line);
    return kNestedTooDeep;
  }
  int result = kNotCompiled;
  {
    RunTimeCompile scope(root, /*keepNamed=*/true);
    root.runTimeOper.reset();
    if (root.CompileLine(text, line) == 0) {
      result = 0;
      // One operation, or none (a comment, a const definition); it is held
      // apart from the operation list, which does not change at run time.
      if (const std::unique_ptr<TagOper> op = std::move(root.runTimeOper)) {
        ++root.callDepth;
        for (const auto& e : op->preExprs) e->Run();
        result = op->Run();
        --root.callDepth;
      }
    }
    root.runTimeOper.reset();
  }
  return result;
}

}  // namespace hv
