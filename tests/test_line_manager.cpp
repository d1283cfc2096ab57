// The line manager: numbering and the line list file, loading (a line named
// twice), reloading while a line is connected, closing a script that ignores
// the stop, and the counters.
#include <gtest/gtest.h>

#include "base/runlog.h"
#include "base/text.h"
#include "line_test_support.h"
#include "lines/hvcall.h"
#include "base/runcfg.h"
#include "lines/teldrive.h"
#include "script/telbasic.h"

namespace hv {
namespace {

using testing::LineTest;
using testing::WaitFor;

const std::string kDash = std::string(36, '-') + "\n";
const std::string kEq = std::string(46, '=');
const std::string kStats = HV_GBK("线路统计：\n");

std::string Head(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "linesCount: %d\n", n);
  return buf + HV_GBK("线路号  类型  名称\n");
}

TEST(LinesList, GoldenFiles) {
  const std::string vir0 = HV_GBK("虚拟线路0#");
  const std::string vir1 = HV_GBK("虚拟线路1#");
  struct Case {
    const char* what;
    std::vector<LineListEntry> lines;
    std::string expected;
  };
  const Case cases[] = {
      {"no lines", {}, Head(0) + kEq + "\n" + kStats + kEq},
      {"two virtual lines",
       {{kLineVirtual, vir0}, {kLineVirtual, vir1}},
       Head(2) + kDash + "     0  VIR   " + vir0 + "\n" + "     1  VIR   " + vir1 + "\n" + kEq + "\n" + kStats +
           "0-1 = VIR  (2)\n" + kEq},
      {"runs grouped by type name, then by position",
       {{kLineDigital, "d0"},
        {kLineDigital, "d1"},
        {kLineAnalogTrunk, "t2"},
        {kLineVirtual, "v3"},
        {kLineAnalogTrunk, "t4"},
        {42, "x5"}},
       Head(6) + kDash + "     0  DIG   d0\n     1  DIG   d1\n" + kDash + "     2  A_EX  t2\n" + kDash +
           "     3  VIR   v3\n" + kDash + "     4  A_EX  t4\n" + kDash + "     5  OTH   x5\n" + kEq + "\n" + kStats +
           "2-2 = A_EX (1)\n4-4 = A_EX (1)\n0-1 = DIG  (2)\n5-5 = OTH  (1)\n3-3 = VIR  (1)\n" + kEq},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLinesList(c.lines), c.expected) << c.what;
}

class DriveTest : public LineTest {
 protected:
  std::unique_ptr<TagTelDrive> Drive(const std::string& cfgText) {
    WriteFile("HvTelRun.cfg", cfgText);
    cfg_ = TagRunCfg();
    auto d = std::make_unique<TagTelDrive>("HvTelRun.cfg", &cfg_);
    InstallTelDrive(d.get());
    return d;
  }
  void TearDown() override {
    InstallTelDrive(nullptr);
    LineTest::TearDown();
  }
  // Waits until line n runs a script instance other than `old` (null: any).
  std::shared_ptr<TagTelBasic> WaitRunning(TagTelDrive& d, int n, const TagTelBasic* old = nullptr) {
    std::shared_ptr<TagTelBasic> s;
    WaitFor([&] {
      s = d.ScriptOf(n);
      return s && s.get() != old && s->finished.load() == 0;
    });
    return s && s.get() != old && s->finished.load() == 0 ? s : nullptr;
  }
  TagRunCfg cfg_;
};

TEST_F(DriveTest, NumbersVirtualLinesAndWritesTheList) {
  struct Case {
    const char* cfg;
    int lines;
    bool english;
  };
  const Case cases[] = {
      {"VIR_LINES_NUM = 2\n", 2, false},
      {"VIR_LINES_NUM = -3\n", 1, false},
      {"VIR_LINES_NUM = 0\n", 0, false},
      {"VIR_LINES_NUM = 3\nLANGUAGE_TYPE = EN\n", 3, true},
      {"VIR_LINES_NUM = 2\nTOTAL_LINES_NUM = 1\n", 1, false},
  };
  for (const Case& c : cases) {
    auto d = Drive(c.cfg);
    ASSERT_EQ(d->status, 0) << c.cfg;
    EXPECT_EQ(d->LinesCount(), c.lines) << c.cfg;
    std::vector<LineListEntry> expected;
    for (int i = 0; i < c.lines; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, c.english ? "VirtualLine%d#" : HV_GBK("虚拟线路%d#").c_str(), i);
      EXPECT_EQ(d->Line(i)->lineName, name);
      int kind = -1;
      EXPECT_EQ(d->GetCall(i, &kind), d->Line(i)->Call());
      EXPECT_EQ(kind, kCardVirtual);
      expected.push_back({kLineVirtual, name});
    }
    EXPECT_EQ(ReadFile(kLinesListFile), FormatLinesList(expected)) << c.cfg;
    EXPECT_EQ(d->LoadLine(c.lines, "a.hvs"), -1);
    EXPECT_EQ(d->CountLines().vir, c.lines);
  }
}

TEST_F(DriveTest, UnreadableConfigurationAndUnknownLines) {
  cfg_ = TagRunCfg();
  TagTelDrive missing("nofile.cfg", &cfg_);
  EXPECT_EQ(missing.status, -100);
  ASSERT_EQ(ui_.Boxes().size(), 1u);
  EXPECT_EQ(ui_.Boxes()[0], "Halvorn System|\"nofile.cfg\" File Open Error.");

  // Overlapping ranges: the system does not start.
  auto overlap = Drive("VIR_LINES_NUM = 6\n1-3,5 = a.hvs\n4,5 = b.hvs\n");
  EXPECT_EQ(overlap->status, -100);
  EXPECT_EQ(overlap->LinesCount(), 0);
  ASSERT_EQ(ui_.Boxes().size(), 3u);
  EXPECT_EQ(ui_.Boxes()[1], "Halvorn System|Error : HvTelRun.Cfg : lines overlap");
  EXPECT_EQ(ui_.Boxes()[2], "Halvorn System|\"HvTelRun.cfg\" File Open Error.");
  overlap.reset();

  CreateRunLog("t.log", 0, true, true);
  auto d = Drive("VIR_LINES_NUM = 2\n");
  int kind = 0;
  EXPECT_EQ(d->GetCall(-1, &kind), nullptr);
  EXPECT_EQ(kind, kCardNone);
  EXPECT_EQ(d->IsBlock(0), -1);  // no script yet
  EXPECT_EQ(d->IsBlock(7), -1);
  EXPECT_FALSE(d->GetTalkInfo(0, nullptr, nullptr));
  DestroyRunLog();
  EXPECT_NE(ReadFile("t.log").find("TagTelDrive::GetCall(ch=-1): pPhyCard->telCount=0, pSipCard->telCount=0, "
                                   "pVirCard->telCount=2"),
            std::string::npos);
}

TEST_F(DriveTest, ALineNamedTwiceGetsOneScript) {
  SetRunLogLevel(2);
  Records(3);
  WriteFile("a.hvs", testing::kIdleScript);
  WriteFile("b.hvs", testing::kIdleScript);
  auto d = Drive("VIR_LINES_NUM = 3\nLOAD_DELAY = 5\n0 = a.hvs\n");
  // The load reads ranges without the overlap check: line 0 named three times.
  WriteFile("twice.cfg", "0 = a.hvs\n0,0 = b.hvs\n1 = b.hvs\n");
  ASSERT_EQ(d->Reload("twice.cfg"), 0);
  auto s0 = WaitRunning(*d, 0);
  ASSERT_TRUE(s0);
  ASSERT_TRUE(WaitRunning(*d, 1));
  EXPECT_EQ(d->Line(0)->ScriptFile(), "a.hvs");
  EXPECT_EQ(RawCount("0: new TagTelBasic("), 1);

  // Two loads of one line one after the other: the first is stopped and
  // dropped before the second starts.
  std::weak_ptr<TagTelBasic> first = d->ScriptOf(2);
  EXPECT_EQ(d->LoadLine(2, "a.hvs"), 0);
  EXPECT_EQ(d->LoadLine(2, "b.hvs"), 0);
  auto s2 = WaitRunning(*d, 2);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->fileName, "b.hvs");
  d.reset();
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(s0.use_count(), 1);  // the test's reference is the last: the manager let go
}

TEST_F(DriveTest, ReloadWaitsForTheConnectedLine) {
  TagMonitor& m = Records(2);
  WriteFile("idle.hvs", testing::kIdleScript);
  auto d = Drive("VIR_LINES_NUM = 2\nLOAD_DELAY = 5\n0-1 = idle.hvs\n");
  ASSERT_EQ(d->Reload("HvTelRun.cfg"), 0);
  auto s0 = WaitRunning(*d, 0);
  auto s1 = WaitRunning(*d, 1);
  ASSERT_TRUE(s0 && s1);
  TagHvCall* call0 = d->Line(0)->Call();
  // The line's own thread notes the time the call connected (its wait wakes
  // for the state change); the test then moves that time 65 s back.
  const int64_t noted = call0->connectTime.load();
  call0->state.store(kCallConnected);
  EXPECT_TRUE(WaitFor([&] { return call0->connectTime.load() != noted; }));
  call0->connectTime.store(TagHvCall::NowSeconds() - 65);
  EXPECT_EQ(d->CountConnected().vir, 1);
  int talk = 0;
  EXPECT_TRUE(d->GetTalkInfo(0, &talk, nullptr));
  EXPECT_GE(talk, 65);

  d->StartRun();
  // Line 1 (not connected) is recompiled and runs again; line 0 waits.
  ASSERT_TRUE(WaitRunning(*d, 1, s1.get()));
  EXPECT_EQ(d->ScriptOf(0), s0);
  EXPECT_EQ(s0->finished.load(), 0);
  EXPECT_EQ(d->CountWaitingReload(), 1);

  call0->state.store(kCallDisconnected);  // the caller hangs up
  ASSERT_TRUE(WaitRunning(*d, 0, s0.get()));
  EXPECT_EQ(d->CountWaitingReload(), 0);
  EXPECT_EQ(m.CellText(0, kColScript), "idle.hvs");
}

// A script with no main flow (only a function here) ends its run at once: the
// line keeps it without running it, and a reload loads that line alone while
// a connected call on another line goes on undisturbed.
TEST_F(DriveTest, AScriptWithoutMainFlowEndsAndReloadsAlone) {
  Records(3);
  WriteFile("idle.hvs", testing::kIdleScript);
  WriteFile("empty.hvs", "// nothing to run\nfunction F()\n{\nreturn(1);\n}\n");
  auto d = Drive("VIR_LINES_NUM = 3\nLOAD_DELAY = 5\n0 = empty.hvs\n1-2 = idle.hvs\n");
  ASSERT_EQ(d->Reload("HvTelRun.cfg"), 0);
  auto s1 = WaitRunning(*d, 1);
  auto s2 = WaitRunning(*d, 2);
  ASSERT_TRUE(s1 && s2);
  std::shared_ptr<TagTelBasic> s0;
  ASSERT_TRUE(WaitFor([&] {
    s0 = d->ScriptOf(0);
    return s0 && s0->initRet == 0 && d->Line(0)->RunEnded();
  }));
  EXPECT_EQ(s0->finished.load(), 1);
  TagHvCall* call1 = d->Line(1)->Call();
  call1->state.store(kCallConnected);

  d->StartRun();
  ASSERT_TRUE(WaitFor([&] {
    auto now = d->ScriptOf(0);
    return now && now != s0 && d->Line(0)->RunEnded();
  }));
  ASSERT_TRUE(WaitRunning(*d, 2, s2.get()));
  EXPECT_EQ(d->ScriptOf(1), s1);  // the call goes on with its script
  EXPECT_EQ(s1->finished.load(), 0);
  call1->state.store(kCallDisconnected);
  ASSERT_TRUE(WaitRunning(*d, 1, s1.get()));
}

TEST_F(DriveTest, CloseForcesAScriptThatIgnoresTheStop) {
  SetRunLogLevel(2);
  Records(1);
  ScaledClock fast(200);
  ScopedClock scoped(fast);
  WriteFile("stuck.hvs", testing::kStuckScript);
  auto d = Drive("VIR_LINES_NUM = 1\nLOAD_DELAY = 5\n0 = stuck.hvs\n");
  ASSERT_EQ(d->Reload("HvTelRun.cfg"), 0);
  std::weak_ptr<TagTelBasic> s = WaitRunning(*d, 0);
  ASSERT_FALSE(s.expired());
  const char* const steps[] = {"CloseAllTelLine(): 1", "CloseAllTelLine(): 2", "CloseAllTelLine(): 3",
                               "\tCloseAllTelLine()3: 0", "CloseAllTelLine(): 4"};
  std::vector<int> before;
  for (const char* step : steps) before.push_back(RawCount(step));
  const int64_t start = TickMs();
  d->CloseAllTelLine();
  const int64_t took = TickMs() - start;
  EXPECT_GE(took, kCloseWaitMs);
  EXPECT_LT(took, kCloseWaitMs + kCloseJoinMs);
  EXPECT_TRUE(s.expired());
  EXPECT_FALSE(d->Line(0)->HasScript());
  for (size_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(RawCount(steps[i]), before[i] + 1) << steps[i];
}

}  // namespace
}  // namespace hv
