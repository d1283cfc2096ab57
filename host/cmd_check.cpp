#include "host/cmd_check.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/host_ui.h"
#include "host/compile_printer.h"
#include "script/script_line.h"
#include "script/telbasic.h"

namespace hv {
namespace {

int Usage() {
  std::fputs("usage: hvtel check [--warnings] [--parent PARENT] FILE...\n", stderr);
  return 2;
}

}  // namespace

int RunCheckCommand(int argc, char** argv) {
  bool warnings = false;
  const char* parentFile = nullptr;
  int first = 0;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--warnings") == 0) {
      warnings = true;
    } else if (std::strcmp(argv[first], "--parent") == 0 && first + 1 < argc) {
      parentFile = argv[++first];
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      return Usage();
    }
  }
  if (first >= argc) return Usage();

  QuietHostUi quiet;
  InstallHostUi(&quiet);
  FixedScriptLine line;  // a virtual line that opened
  CompilePrinter printer(warnings);
  int failed = 0;
  // --parent: the files are child scripts that PARENT runs with RunHvs after
  // SetRunHvsEnvt(1): they compile as children of PARENT's script, so that
  // the names of its variables resolve as they do when it runs them.
  std::unique_ptr<TagTelBasic> parent;
  if (parentFile) {
    TagTelBasic::InstanceOptions options;
    options.listener = &printer;
    parent = std::make_unique<TagTelBasic>(parentFile, 0, &line, options);
    if (parent->initRet != 0) ++failed;
    parent->shareEnvironment = 1;
  }
  for (int i = first; i < argc; ++i) {
    TagTelBasic::InstanceOptions options;
    options.listener = &printer;
    options.parentScript = parent.get();
    options.isChild = parent != nullptr;
    TagTelBasic script(argv[i], 0, &line, options);
    if (script.initRet != 0) ++failed;
  }
  std::fflush(stdout);
  InstallHostUi(nullptr);
  return failed ? 1 : 0;
}

}  // namespace hv
