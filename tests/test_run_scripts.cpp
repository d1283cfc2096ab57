// Script files run end to end: every tests/scripts/run/**/NAME.hvs runs on a
// line without hardware in a temporary directory (the files of its own
// directory copied there), and what it printed ("_stdout0.txt") must equal
// NAME.out byte for byte. Directives in the script drive its line (see
// tests/script_run_support.h); every map a run made must be released when it
// ends. Add a script and its .out file to add a case; a family keeps its
// scripts in a subdirectory of its own. Telephony scripts also choose their
// line, clock and sound device and check what was played and recorded
// (tests/tel_script_env.h); database scripts choose their server, pool and
// library (tests/db_script_env.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db_script_env.h"
#include "script_run_support.h"
#include "tel_script_env.h"

namespace hv::testing {
namespace {

namespace fs = std::filesystem;

const fs::path& ScriptRoot() {
  static const fs::path root = fs::path(HVTEL_SOURCE_DIR) / "tests" / "scripts" / "run";
  return root;
}

std::vector<std::string> ScriptCases() {
  std::vector<std::string> cases;
  for (const auto& e : fs::recursive_directory_iterator(ScriptRoot())) {
    if (e.is_regular_file() && e.path().extension() == ".hvs") {
      cases.push_back(fs::relative(e.path(), ScriptRoot()).string());
    }
  }
  std::sort(cases.begin(), cases.end());
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = fs::path(info.param).replace_extension().string();
  for (char& c : n) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return n;
}

class ScriptFile : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptFile, PrintsWhatItsOutFileHolds) {
  const fs::path source = ScriptRoot() / GetParam();
  const fs::path expectedFile = fs::path(source).replace_extension(".out");
  ASSERT_TRUE(fs::exists(expectedFile)) << expectedFile << " is missing";
  const std::string expected = ReadFile(expectedFile);

  WorkDir dir;
  for (const auto& e : fs::directory_iterator(source.parent_path())) {
    if (e.is_regular_file()) fs::copy_file(e.path(), dir.path() / e.path().filename());
  }
  const std::string file = source.filename().string();
  ScriptExpectations want = ParseDirectives(ReadFile(file));

  DbScriptEnv db(want);
  if (!db.Skip().empty()) GTEST_SKIP() << db.Skip();
  TelScriptEnv env(want, source.parent_path());
  const ScriptOutcome got = RunScriptFile(file, std::chrono::seconds(20), env.MakeLine());
  ASSERT_TRUE(got.compiled) << ReadFile("errmsg0.txt");
  env.Check();
  EXPECT_FALSE(got.timedOut) << "the script did not end";
  EXPECT_EQ(got.stdout0, expected);
  if (want.result) {
    EXPECT_EQ(got.result, *want.result);
  }
  EXPECT_EQ(got.mapsAfter, got.mapsBefore) << "maps left when the run ended";
}

INSTANTIATE_TEST_SUITE_P(Run, ScriptFile, ::testing::ValuesIn(ScriptCases()), CaseName);

}  // namespace
}  // namespace hv::testing
