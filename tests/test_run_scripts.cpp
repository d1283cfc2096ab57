// Script files run end to end: every tests/scripts/run/**/NAME.hvs runs on a
// line without hardware in a temporary directory (the files of its own
// directory copied there), and what it printed ("_stdout0.txt") must equal
// NAME.out byte for byte. Directives in the script drive its line (see
// tests/script_run_support.h); every map a run made must be released when it
// ends. Add a script and its .out file to add a case; a family keeps its
// scripts in a subdirectory of its own. Telephony scripts also choose their
// line, clock and sound device and check what was played and recorded
// (tests/tel_script_env.h); database scripts choose their server, pool and
// library (tests/db_script_env.h); network scripts start their peer servers
// and clients (tests/net_script_env.h); board scripts run on a line of the
// simulated boards whose far ends their directives drive
// (tests/board_script_env.h). A script may run other scripts on
// other lines beside it ("//@ peer LINE FILE", tests/peer_lines.h): what a
// peer printed ("_stdout<LINE>.txt") must equal its own .out file when it
// has one. Child scripts a script runs with RunHvs are named by
// "//@ child FILE...".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board_script_env.h"
#include "db_script_env.h"
#include "net_script_env.h"
#include "peer_lines.h"
#include "script_run_support.h"
#include "tel_script_env.h"

namespace hv::testing {
namespace {

namespace fs = std::filesystem;

const fs::path& ScriptRoot() {
  static const fs::path root = fs::path(HVTEL_SOURCE_DIR) / "tests" / "scripts" / "run";
  return root;
}

// The other lines a script starts: "//@ peer LINE FILE" runs FILE (beside the
// script) on line LINE, "//@ lines N" makes N lines (default: one more than
// the highest line named).
struct PeerSpec {
  int lines = 0;
  std::vector<std::pair<int, std::string>> peers;
};

PeerSpec PeersOf(const ScriptExpectations& e) {
  PeerSpec spec;
  int highest = 0;
  for (const auto& d : e.other) {
    if (d[0] == "peer" && d.size() > 2) {
      spec.peers.emplace_back(std::stoi(d[1]), d[2]);
      highest = std::max(highest, spec.peers.back().first);
    } else if (d[0] == "lines" && d.size() > 1) {
      spec.lines = std::stoi(d[1]);
    }
  }
  if (spec.lines == 0 && !spec.peers.empty()) spec.lines = highest + 1;
  return spec;
}

// The child scripts a script runs with RunHvs ("//@ child FILE..."): parts
// of its case, not cases of their own (some are broken on purpose).
std::vector<std::string> ChildrenOf(const ScriptExpectations& e) {
  std::vector<std::string> children;
  for (const auto& d : e.other) {
    if (d[0] == "child") children.insert(children.end(), d.begin() + 1, d.end());
  }
  return children;
}

// Every script under the root, except those that other scripts run as peers
// or as child scripts.
std::vector<std::string> ScriptCases() {
  std::vector<fs::path> scripts;
  std::set<fs::path> peers;
  for (const auto& e : fs::recursive_directory_iterator(ScriptRoot())) {
    if (!e.is_regular_file() || e.path().extension() != ".hvs") continue;
    scripts.push_back(e.path());
    const ScriptExpectations want = ParseDirectives(ReadFile(e.path()));
    for (const auto& [line, file] : PeersOf(want).peers) peers.insert(e.path().parent_path() / file);
    for (const std::string& file : ChildrenOf(want)) peers.insert(e.path().parent_path() / file);
  }
  std::vector<std::string> cases;
  for (const fs::path& p : scripts) {
    if (!peers.count(p)) cases.push_back(fs::relative(p, ScriptRoot()).string());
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

  BoardScriptEnv boards(want);
  NetScriptEnv net(want, source.parent_path());
  if (!net.missing().empty()) GTEST_SKIP() << net.missing() << " is not installed";
  DbScriptEnv db(want);
  if (!db.Skip().empty()) GTEST_SKIP() << db.Skip();
  TelScriptEnv env(want, source.parent_path());
  if (!env.Skip().empty()) GTEST_SKIP() << env.Skip();
  const auto boardsRunning = boards.Start();  // on the clock the script chose
  ScriptLineSetup setup = boards.Active() ? boards.MakeLine() : env.MakeLine();
  const PeerSpec spec = PeersOf(want);
  std::unique_ptr<PeerLines> lines;
  if (spec.lines > 0) {
    PeerLines::CallMaker makeCall;
    if (boards.Active()) makeCall = [&boards](int line) { return boards.MakeCall(line); };
    lines = std::make_unique<PeerLines>(spec.lines, makeCall);
    setup.beforeRun = [&](TagTelBasic& main) {
      lines->SetMain(&main);
      for (const auto& [line, peerFile] : spec.peers) {
        if (!lines->Start(line, peerFile)) main.ForceStop();  // its partner is missing
      }
    };
    setup.afterRun = [&] { lines->StopAll(); };
  }
  if (boards.Active()) {
    setup.afterRun = [&boards, then = std::move(setup.afterRun)] {
      boards.JoinActions();
      if (then) then();
    };
  }
  net.Hook(setup);
  const ScriptOutcome got = RunScriptFile(file, std::chrono::seconds(20), std::move(setup));
  ASSERT_TRUE(got.compiled) << ReadFile("errmsg0.txt");
  env.Check();
  net.Check();
  boards.Check();
  EXPECT_FALSE(got.timedOut) << "the script did not end";
  EXPECT_EQ(got.stdout0, expected);
  for (const auto& [line, peerFile] : spec.peers) {
    const fs::path peerOut = fs::path(source.parent_path() / peerFile).replace_extension(".out");
    if (fs::exists(peerOut)) {
      EXPECT_EQ(ReadFile("_stdout" + std::to_string(line) + ".txt"), ReadFile(peerOut)) << "line " << line;
    }
  }
  if (want.result) {
    EXPECT_EQ(got.result, *want.result);
  }
  EXPECT_EQ(got.mapsAfter, got.mapsBefore) << "maps left when the run ended";
}

INSTANTIATE_TEST_SUITE_P(Run, ScriptFile, ::testing::ValuesIn(ScriptCases()), CaseName);

}  // namespace
}  // namespace hv::testing
