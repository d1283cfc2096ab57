// libFuzzer target: the compiler over arbitrary script text. Each input is
// compiled as line 0 compiles its script, with a small valid include file
// beside it; when it compiles, its assignments and argument expressions run
// once (bounded, so that doubling strings cannot exhaust memory).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/host_ui.h"
#include "host/register_builtins.h"
#include "script/calculate.h"
#include "script/script_line.h"
#include "script/source_cache.h"
#include "script/telbasic.h"

namespace {

class QuietUi final : public hv::HostUi {
 public:
  void MessageBox(std::string_view, std::string_view) override {}
};

void WriteFile(const char* name, std::string_view bytes) {
  if (FILE* f = std::fopen(name, "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

bool Setup() {
  static QuietUi ui;
  hv::InstallHostUi(&ui);
  hv::RegisterAllBuiltins();
  char tmpl[] = "/tmp/hvtel_fuzz_compiler_XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  std::filesystem::current_path(tmpl);
  WriteFile("a.inc", "const INC = 1;\nfunction IncF(p)\n{\n  return(p + INC);\n}\n");
  return true;
}

constexpr size_t kMaxBytes = 1 << 16;

bool TooBig(const hv::TagVar* v) { return v && v->str.size() > kMaxBytes; }

// Runs what can run without the interpreter: assignments and the expressions
// computing arguments. Products are skipped (a string times a count is as
// large as the count says).
void RunExpressions(hv::TagTelBasic& body) {
  for (const auto& op : body.opers) {
    if (!op) continue;
    for (const auto& e : op->preExprs) {
      bool product = false;
      for (const auto& c : e->calcs) product |= c.op == '*';
      if (product) continue;
      e->Run();
      if (TooBig(e->result)) return;
    }
    if (op->kind != '=') continue;
    if (auto* c = dynamic_cast<hv::TagCalculate*>(op.get())) {
      if (c->op == '*') continue;
      c->Run();
      if (TooBig(c->target)) return;
    } else if (auto* e = dynamic_cast<hv::TagExpre*>(op.get())) {
      bool product = false;
      for (const auto& s : e->calcs) product |= s.op == '*';
      if (product) continue;
      e->Run();
      if (TooBig(e->result)) return;
    } else if (auto* m = dynamic_cast<hv::TagMulPlus*>(op.get())) {
      m->Run();
      if (TooBig(m->target)) return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) return 0;
  WriteFile("f.hvs", std::string_view(reinterpret_cast<const char*>(data), size));
  hv::TheScriptCache().ClearCache();
  hv::FixedScriptLine line;
  hv::TagTelBasic script("f.hvs", 0, &line);
  if (script.initRet == 0) {
    RunExpressions(script);
    for (const auto& f : script.subList) RunExpressions(*f);
  }
  return 0;
}
