// Script-file tests of the compiler: every tests/scripts/compile/NAME.hvs is
// compiled as line 0 would compile it, and its compile log "errmsg0.txt" is
// compared with NAME.errmsg (no such file: the script must leave no log), its
// warnings with NAME.warnings (no such file: no warnings).
//
// The files in the source tree are UTF-8 so that they can be read and edited;
// the test copies the directory into a temporary working directory with every
// .hvs and .inc file converted to GBK (the scripts' real code page), and
// converts the GBK log back to UTF-8 before comparing. Run with
// HVTEL_UPDATE_GOLDEN=1 to rewrite the expected files from the current output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "compile_test_util.h"
#include "script/source_cache.h"

namespace hv {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(HVTEL_SOURCE_DIR) / "tests" / "scripts" / "compile";

std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kDir)) {
    if (e.path().extension() == ".hvs") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class WarningRecorder : public CompileListener {
 public:
  void OnCompileMessage(const CompileMessage& m) override {
    if (m.kind != CompileMessage::kWarning) return;
    text += Utf8FromGbk(m.file) + "(" + std::to_string(m.line) + "): " + Utf8FromGbk(m.text);
    if (!m.detail.empty()) text += ", " + Utf8FromGbk(m.detail);
    text += "\n";
  }
  std::string text;
};

class ScriptFile : public testing::CompileTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ScriptFile, CompileLogAndWarnings) {
  for (const auto& e : fs::directory_iterator(kDir)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".hvs" || ext == ".inc") WriteAll(e.path().filename(), GbkFromUtf8(ReadAll(e.path())));
  }
  TheScriptCache().ClearCache();
  const std::string name = GetParam();
  WarningRecorder warnings;
  TagTelBasic::InstanceOptions options;
  options.listener = &warnings;
  TagTelBasic script(name + ".hvs", 0, &line_, options);
  const std::string log = fs::exists("errmsg0.txt") ? Utf8FromGbk(ReadAll("errmsg0.txt")) : "";

  if (std::getenv("HVTEL_UPDATE_GOLDEN")) {
    auto update = [](const fs::path& p, const std::string& text) {
      if (text.empty()) {
        fs::remove(p);
      } else {
        WriteAll(p, text);
      }
    };
    update(kDir / (name + ".errmsg"), log);
    update(kDir / (name + ".warnings"), warnings.text);
    return;
  }
  const fs::path expectedLog = kDir / (name + ".errmsg");
  const fs::path expectedWarnings = kDir / (name + ".warnings");
  EXPECT_EQ(log, fs::exists(expectedLog) ? ReadAll(expectedLog) : "");
  EXPECT_EQ(warnings.text, fs::exists(expectedWarnings) ? ReadAll(expectedWarnings) : "");
  const bool failed = log.find("总错误数") != std::string::npos;
  EXPECT_EQ(script.initRet, failed ? -2 : 0);
}

INSTANTIATE_TEST_SUITE_P(Compile, ScriptFile, ::testing::ValuesIn(ScriptNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace hv
