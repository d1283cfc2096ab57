// The headless host: start, the refresh tick and its line check, the control
// socket, the instance lock, a failed start, and the close sequence.
#include <gtest/gtest.h>

#include <atomic>

#include "base/runlog.h"
#include "base/text.h"
#include "host/check_lines.h"
#include "host/control_socket.h"
#include "host/host_core.h"
#include "line_test_support.h"
#include "lines/hvcall.h"
#include "base/runcfg.h"
#include "lines/teldrive.h"
#include "script/run_hooks.h"

namespace hv {
namespace {

using testing::LineTest;
using testing::WaitFor;

// Line 0 takes keys up to '#' and shows them; line 1 ends at once.
constexpr char kKeysScript[] =
    "k = \"\";\n"
    "got = PcGetKeys(k, 8, 0);\n"
    "DispInfo(0, k);\n"
    "DispInfo(1, got);\n"
    "Hangup();\n"
    "OnSysQuit();\n"
    "return(0);\n"
    "OnDisconn();\n";
constexpr char kEndScript[] = "return(0);\n";

class HostTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    TheRunCfg() = TagRunCfg();
  }
  void TearDown() override {
    TheRunCfg() = TagRunCfg();
    SetHostBusy(false);
    LineTest::TearDown();
  }
};

TEST_F(HostTest, RunsLinesAnswersCommandsAndClosesInOrder) {
  WriteFile("keys.hvs", kKeysScript);
  WriteFile("end.hvs", kEndScript);
  WriteFile("HvTelRun.cfg",
            "VIR_LINES_NUM = 2\nLANGUAGE_TYPE = EN\nIS_WRITE_LOG = 2\nLOAD_DELAY = 5\nIS_DISP_TALKTIME = YES\n"
            "0 = keys.hvs\n1 = end.hvs\n");
  HostCore core;
  std::atomic<int> quits{0};
  core.SetQuitHandler([&] { quits.fetch_add(1); });
  ASSERT_EQ(core.Start(), 0);
  ControlServer control(core, "ctl.sock");
  ASSERT_TRUE(control.Listening());
  ASSERT_TRUE(WaitFor([] { return !HostBusy(); }));
  TagMonitor& m = *core.Monitor();
  ASSERT_TRUE(WaitFor([&] { return m.GetLineInfo(1).state == kLineEnded && m.GetLineInfo(0).state == kLineRunning; }));

  // Keys typed by another process reach the line's keys cell.
  std::string answer;
  ASSERT_EQ(SendControlCommand(dir_.string(), "keys 0 12#", &answer), -1);  // not the socket's name
  std::rename("ctl.sock", kControlSocketName);
  ASSERT_EQ(SendControlCommand(dir_.string(), "keys 0 12#", &answer), 0);
  EXPECT_EQ(answer, "ok");
  EXPECT_TRUE(WaitFor([&] { return m.CellText(0, kColUser1) == "12" && m.CellText(0, kColUser1 + 1) == "3"; }));
  ASSERT_EQ(SendControlCommand(dir_.string(), "keys 5 1", &answer), 0);
  EXPECT_EQ(answer, "error: no such line");
  ASSERT_EQ(SendControlCommand(dir_.string(), "bogus", &answer), 0);
  EXPECT_EQ(answer, "error: unknown command");
  ASSERT_EQ(SendControlCommand(dir_.string(), "show", &answer), 0);
  EXPECT_EQ(answer, "ok");
  ASSERT_EQ(SendControlCommand(dir_.string(), "quit", &answer), 0);
  EXPECT_EQ(quits.load(), 1);

  // The tick: the ended line raises the alarm, the counts line is English.
  core.Tick();
  EXPECT_EQ(core.CountsText(), "Connected:0.0: Ex:0.0, In:0, Vir:0, Ip:0.0");
  ASSERT_EQ(SendControlCommand(dir_.string(), "reload", &answer), 0);
  EXPECT_EQ(answer, "ok");  // a script has ended: a full reload
  EXPECT_TRUE(WaitFor([&] { return m.GetLineInfo(0).state == kLineRunning; }));

  ASSERT_TRUE(core.CloseSystem());
  EXPECT_FALSE(core.CloseSystem());
  ASSERT_EQ(SendControlCommand(dir_.string(), "keys 0 1", &answer), 0);
  EXPECT_EQ(answer, "error: no such line");
  const std::string raw = ReadFile("RawLog.txt");
  size_t at = 0;
  for (const char* step :
       {"InitSystem() OK.", "isCloseing = true;", "delete pCtrlPages...", "ModifyTrayIcon()...", "SavePost()...",
        "delete pTelDrive;", "Driver Close...", "CloseAllTelLine() OK.", "pVirCard->FreeLine() OK.", "Driver Closed.",
        "delete pRemoteCtrl;", "delete pMonitor;", "delete _logFp ...", "Close Ok."}) {
    const size_t next = raw.find(std::string("[") + step + "]", at);
    ASSERT_NE(next, std::string::npos) << step;
    at = next;
  }
  EXPECT_EQ(TheLineStatus(), nullptr);
  EXPECT_EQ(TheTelDrive(), nullptr);
}

TEST_F(HostTest, CheckLinesShowsTalkTimeAndCountsTheAlarm) {
  WriteFile("end.hvs", kEndScript);
  WriteFile("idle.hvs", testing::kIdleScript);
  WriteFile("HvTelRun.cfg", "VIR_LINES_NUM = 3\nLANGUAGE_TYPE = EN\nLOAD_DELAY = 5\n0 = idle.hvs\n1 = end.hvs\n");
  TagMonitor& m = Records(3);
  m.SetLanguage(1);
  m.SetDispTalkTime(1);
  TagRunCfg cfg;
  TagTelDrive d("HvTelRun.cfg", &cfg);
  ASSERT_EQ(d.Reload("HvTelRun.cfg"), 0);
  ASSERT_TRUE(WaitFor([&] { return m.GetLineInfo(1).state == kLineEnded && m.GetLineInfo(0).state == kLineRunning; }));
  TagHvCall* call = d.Line(0)->Call();
  // The line's own thread notes the time the call connected (its wait wakes
  // for the state change); the test then moves that time 65 s back.
  const int64_t noted = call->connectTime.load();
  call->state.store(kCallConnected);
  EXPECT_TRUE(WaitFor([&] { return call->connectTime.load() != noted; }));
  call->connectTime.store(TagHvCall::NowSeconds() - 65);
  EXPECT_EQ(CheckLines(m, d, true), 1);  // line 1 has ended
  EXPECT_EQ(m.CellText(0, kColStatus), "Conn 1:05");
  LineInfo info = m.GetLineInfo(0);
  EXPECT_TRUE(info.connected);
  EXPECT_EQ(info.line_font, 1);
  EXPECT_EQ(info.line_background, 14);
  call->state.store(kCallDisconnected);
  CheckLines(m, d, true);
  EXPECT_EQ(m.CellText(0, kColStatus), "Running");
  EXPECT_FALSE(m.GetLineInfo(0).connected);
}

TEST_F(HostTest, FailedStartKeepsTheHostBusy) {
  HostCore core;
  EXPECT_EQ(core.Start(), -100);
  EXPECT_TRUE(core.InitFailed());
  EXPECT_TRUE(HostBusy());
  EXPECT_EQ(core.TickIntervalMs(), 1000);
  EXPECT_FALSE(core.CloseSystem());
  EXPECT_FALSE(core.Reload());
  const auto boxes = ui_.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Halvorn System|\"HvTelRun.cfg\" File Open Error.");
  EXPECT_EQ(boxes[1], "Halvorn System|" + HV_GBK("初始化系统失败: 返回值=-100"));
  core.Tick();  // only the clock
  SetMessageBoxSink(nullptr);
  DestroyRunLog();
}

TEST_F(HostTest, OneInstancePerDirectory) {
  ASSERT_TRUE(AcquireInstanceLock());
  EXPECT_FALSE(AcquireInstanceLock());
  EXPECT_FALSE(WaitInstanceEnded(dir_.string(), 100));
  std::string answer;
  EXPECT_EQ(SendControlCommand(dir_.string(), "show", &answer), -1);  // nobody listens
}

}  // namespace
}  // namespace hv
