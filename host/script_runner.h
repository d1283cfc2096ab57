// One virtual line (sound device, keys cell), running one script in the
// working directory: what "hvtel run" does, and how tests run script files.
#pragma once

#include <memory>
#include <string_view>

#include "lines/hvcall.h"
#include "script/telbasic.h"

namespace hv {

class ScriptRunner {
 public:
  explicit ScriptRunner(int lineNo = 0);
  // Runs on the given call object (a virtual line, a test line) instead.
  explicit ScriptRunner(std::unique_ptr<TagHvCall> call);
  ~ScriptRunner();
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Compiles file as the line's script (a script compiled before is
  // destroyed first); every message also goes to listener. Returns initRet
  // (0 compiled, -2 not).
  int Compile(std::string_view file, CompileListener* listener = nullptr);
  // Runs the compiled script until its main flow ends with return or the run
  // is stopped; the run's result (-1 when nothing compiled).
  int Run();

  TagHvCall& call() { return *call_; }
  TagTelBasic* script() { return script_.get(); }

 private:
  std::unique_ptr<TagHvCall> call_;
  std::unique_ptr<TagTelBasic> script_;
};

// "hvtel run [--log-level N] FILE": 0 when the script ran, 1 when it did not
// compile, 2 for a usage error. SIGINT and SIGTERM request the stop (the
// script's OnSysQuit() runs); a second one forces the end.
int RunScriptCommand(int argc, char** argv);

}  // namespace hv
