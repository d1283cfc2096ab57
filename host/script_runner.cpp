/*
 * Owns a line's call object and at most one compiled script instance on it; each Compile replaces
 * the instance, and Run before any Compile returns -1.
 */
#include "host/script_runner.h"

#include "base/text.h"
#include "host/register_builtins.h"
#include "lines/line_types.h"
#include "lines/vircall.h"

namespace hv {

// For lineNo 3 the virtual line is named VirtualLine3#.
ScriptRunner::ScriptRunner(int lineNo)
    : call_(std::make_unique<TagVirCall>(lineNo, "VirtualLine" + std::to_string(lineNo) + "#")) {}

ScriptRunner::ScriptRunner(std::unique_ptr<TagHvCall> call) : call_(std::move(call)) {}

ScriptRunner::~ScriptRunner() = default;

int ScriptRunner::Compile(std::string_view file, CompileListener* listener) {
  RegisterAllBuiltins();
  script_.reset();
  TagTelBasic::InstanceOptions options;
  options.listener = listener;
  script_ = std::make_unique<TagTelBasic>(file, call_->lineNo, call_.get(), options);
  return script_->initRet;
}

int ScriptRunner::Run() { return script_ ? script_->Run() : -1; }

}  // namespace hv
