// The board driver on the simulated boards: discovery on several topologies,
// the configuration files, line names and the line list, the fax pool, the
// conference, station and routing primitives with their call sequences, and
// every injected fault with its status and log line.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/text.h"
#include "line_test_support.h"
#include "lines/board/board_card.h"
#include "lines/board/board_line.h"
#include "lines/board/dlggc_drive.h"
#include "lines/teldrive.h"
#include "script/telbasic.h"

namespace hv {
namespace {

using board::CallNames;
using board::InOrder;
using board::SimBoards;
using testing::LineTest;
using testing::WaitFor;

std::shared_ptr<SimBoards> Sim(const char* topology) {
  board::Topology t;
  std::string error;
  EXPECT_EQ(board::ParseTopology(topology, &t, &error), 0) << error;
  return std::make_shared<SimBoards>(t);
}

class DriverTest : public LineTest {
 protected:
  void SetUp() override {
    LineTest::SetUp();
    SetRunLogLevel(2);
    CreateRunLog("t.log", 0, true, true);
  }
  std::string Log() {
    FlushRunLog();
    return ReadFile("t.log");
  }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
  std::vector<std::string> Names(TagDlgGcDrive& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.telCount; ++i) {
      std::string n;
      EXPECT_EQ(d.GetLineName(i, n), 0);
      out.push_back(n);
    }
    return out;
  }
};

TEST_F(DriverTest, DiscoversTopologies) {
  struct Case {
    const char* what;
    const char* topology;
    int status, totalLines, stations, faxes;
    bool confBoard;
    std::vector<std::string> names;
    std::vector<uint8_t> kinds;
  };
  const Case cases[] = {
      {"no boards", "", -1, 0, 0, 0, false, {}, {}},
      {"digital only: slots take the voice channels in order",
       "voice channels=4\ndigital slots=4\n",
       0,
       4,
       0,
       0,
       false,
       {"dtiB1T1:dxxxB1C1", "dtiB1T2:dxxxB1C2", "dtiB1T3:dxxxB1C3", "dtiB1T4:dxxxB1C4"},
       {1, 1, 1, 1}},
      {"analogue only, family 5 is not a trunk",
       "analog channels=2 fax=2\nanalog channels=1 family=5\n",
       0,
       2,
       0,
       1,
       false,
       {"dxxxB1C1", "dxxxB1C2"},
       {0, 0}},
      {"mixed with stations and a conference board: digital slots, analogue trunks, stations",
       "analog channels=1\nvoice channels=2 fax=all\ndigital slots=3\nstation stations=2\nconference\n",
       0,
       4,
       2,
       2,
       true,
       {"dtiB1T1:dxxxB2C1", "dtiB1T2:dxxxB2C2", "dtiB1T3:", "dxxxB1C1", "MSI:msiB1C1", "MSI:msiB1C2"},
       {1, 1, 0, 0}},
      {"stations without trunks", "station stations=1\n", -1, 0, 1, 0, false, {"MSI:msiB1C1"}, {}},
      {"a T1 board of 24 slots gives 23 lines",
       "voice channels=24 network=T1\ndigital slots=24 network=T1\n",
       0,
       23,
       0,
       0,
       false,
       {},
       {}},
      {"32 slots give 30 lines", "digital slots=32\n", 0, 30, 0, 0, false, {}, {}},
      {"time slots of no network type get no voice channel",
       "voice channels=2\ndigital slots=2 network=none\n",
       0,
       2,
       0,
       0,
       false,
       {"dtiB1T1:", "dtiB1T2:"},
       {0, 0}},
  };
  for (const Case& c : cases) {
    auto sim = Sim(c.topology);
    TagDlgGcDrive d(sim);
    EXPECT_EQ(d.status, c.status) << c.what;
    EXPECT_EQ(d.TotalLines(), c.totalLines) << c.what;
    EXPECT_EQ(d.MsiNum(), c.stations) << c.what;
    EXPECT_EQ(d.telCount, c.totalLines + c.stations) << c.what;
    EXPECT_EQ(d.FaxNum(), c.faxes) << c.what;
    EXPECT_EQ(d.ConfBoard() >= 0, c.confBoard) << c.what;
    if (!c.names.empty()) {
      EXPECT_EQ(Names(d), c.names) << c.what;
    }
    for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(d.Trunk(int(i)).kind, c.kinds[i]) << c.what << " " << i;
    std::string name = "x";
    EXPECT_EQ(d.GetLineName(d.telCount, name), -1);
    EXPECT_EQ(name, "");
    EXPECT_EQ(d.GetLineName(-1, name), -1);
    EXPECT_EQ(d.MakeLine(d.telCount, 0), nullptr);
  }
  EXPECT_TRUE(ui_.Boxes().empty());
}

TEST_F(DriverTest, ProtocolAndIsdnFiles) {
  auto sim = Sim("voice channels=1\ndigital slots=1\nanalog channels=1\n");
  {
    TagDlgGcDrive d(sim);
    EXPECT_EQ(d.DigitalProtocol(), "isdn");
    EXPECT_EQ(d.AnalogProtocol(), "na_an_io");
    EXPECT_EQ(d.Trunk(0).protocol, "isdn");
    EXPECT_EQ(d.Trunk(1).protocol, "na_an_io");
    EXPECT_EQ(d.addressPlan * 100 + d.addressType * 10 + d.subAddressType, 210);
  }
  EXPECT_TRUE(Logged("open('Protocol.ini') err."));
  WriteFile("Protocol.ini", "ISDN_EURO\r\n\n us_mf _an_io \n");
  WriteFile("isdn.ini", "# numbering\n/ plan\nAddressPlan = 1\naddresstype=7\nAddressType=4\nSubAddressType=3x\n");
  TagDlgGcDrive d(sim);
  EXPECT_EQ(d.DigitalProtocol(), "isdn_euro");
  EXPECT_EQ(d.AnalogProtocol(), "us_mf_an_io");
  EXPECT_EQ(d.Trunk(0).protocol, "isdn_euro");
  EXPECT_EQ(d.Trunk(1).protocol, "us_mf_an_io");
  EXPECT_EQ(d.addressPlan, 1);
  EXPECT_EQ(d.addressType, 4);  // keys are case-sensitive
  EXPECT_EQ(d.subAddressType, 3);
}

TEST_F(DriverTest, CallSequencesOfConstructionAndDestruction) {
  auto sim = Sim("voice channels=1 fax=1\ndigital slots=1\nstation stations=1\nconference\n");
  {
    TagDlgGcDrive d(sim);
    const std::vector<std::string> calls = CallNames(sim->Trace());
    EXPECT_TRUE(InOrder(calls, {"sr_setparm", "sr_getboardcnt", "gc_Start", "sr_getboardcnt", "dx_open", "ATDV_SUBDEVS",
                                "dx_close", "dx_getctinfo", "dt_open", "dt_getctinfo", "dt_close"}));
    EXPECT_TRUE(InOrder(calls, {"dt_close", "sr_getboardcnt", "dx_open", "ATDX_NUMCHAN", "dx_close", "fx_open"}));
    EXPECT_TRUE(InOrder(calls, {"fx_open", "sr_getboardcnt", "ms_open", "ms_dsprescount", "ATDV_SUBDEVS",
                                "ms_getxmitslot", "sr_getboardcnt", "dcb_open"}));
    sim->ClearTrace();
  }
  EXPECT_TRUE(InOrder(CallNames(sim->Trace()), {"dcb_close", "ms_close", "gc_Stop"}));
  EXPECT_FALSE(DigitalBoardsPresent());
  const std::string raw = ReadFile("RawLog.txt");
  for (const char* line :
       {"TagDlgGcDrive() ...", "GetDigiCfg() ...", "DlgGcInit() ...", "sr_setparm() ...", "bNum = 1",
        "3: vocBoardNum=1", "ct_devfamily = 0", "4: dtiCount=1", "6: lines=1", "sr_getboardcnt(DEV_CLASS_VOICE)...",
        "_fax.push_back() OK.", "FaxSysInit() ...", "MsiSysInit() ...", "retInit=0.", "MsiSysClose()...",
        "FaxSysClose() faxCount=1", "gc_Stop()...", "DeleteCriticalSection()...", "~TagDlgGcDrive()"}) {
    EXPECT_NE(raw.find(line), std::string::npos) << line;
  }
  for (const char* line : {"_faxNum = 1", "msi board count: 1", "ConfSourceCount: 16", "msiB1: 1", "_msiNum = 1, n = 1",
                           "dcb board count: 1", "dcb_open: "}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
}

TEST_F(DriverTest, InjectedFaultsGiveTheirStatusAndLogLines) {
  struct Case {
    const char* what;
    const char* call;
    const char* device;
    int status, initCode;
    std::vector<std::string> boxes;
    const char* logLine;  // in the run log ("" none)
    int lines, stations, faxes;
    bool confBoard;
  };
  const char* kTopology =
      "voice channels=2 fax=all\ndigital slots=2\nanalog channels=1 fax=1\nstation stations=2\nconference\n";
  const Case cases[] = {
      {"polled mode refused",
       "sr_setparm",
       "",
       -1,
       -1,
       {"InitTelCard|sr_setparm() err", "Halvorn System|Init Voice Card Err, return code: -1!"},
       "sr_setparm() err",
       0,
       0,
       0,
       false},
      {"call control does not start",
       "gc_Start",
       "",
       -1,
       -4,
       {"InitTelCard|gc_Start() err: 0x1", "Halvorn System|Init Voice Card Err, return code: -4!"},
       "gc_Start() err: 0x1",
       0,
       0,
       0,
       false},
      {"voice boards cannot be counted",
       "sr_getboardcnt",
       "Voice",
       -1,
       -2,
       {"InitTelCard|sr_getboardcnt(VOICE) err", "Halvorn System|Init Voice Card Err, return code: -2!"},
       "",
       0,
       0,
       0,
       false},
      {"a digital board does not open",
       "dt_open",
       "dtiB1",
       -1,
       -3,
       {"InitTelCard|Open board failed!", "Halvorn System|Init Voice Card Err, return code: -3!"},
       "Open board failed!",
       0,
       0,
       0,
       false},
      {"digital boards cannot be counted: none",
       "sr_getboardcnt",
       "DTI",
       0,
       0,
       {"InitTelCard|sr_getboardcnt('DTI') err"},
       "sr_getboardcnt('DTI') err",
       1,
       2,
       3,
       true},
      {"a channel that does not open is no line", "dx_open", "dxxxB2C1", 0, 1, {}, "", 2, 2, 3, true},
      {"a time slot that does not open has no voice channel", "dt_open", "dtiB1T2", 0, 1, {}, "", 3, 2, 3, true},
      {"a fax channel that does not open is not in the pool",
       "fx_open",
       "dxxxB1C2",
       0,
       1,
       {},
       "_faxNum = 2",
       3,
       2,
       2,
       true},
      {"no pool when voice boards cannot be counted a second time",
       "sr_getboardcnt",
       "Voice:2",
       0,
       1,
       {},
       "sr_getboardcnt('VOX') fail.",
       3,
       2,
       0,
       true},
      {"a station that does not open", "ms_open", "msiB1C2", 0, 1, {}, "Open Err: msiB1C2", 3, 1, 3, true},
      {"a station without a transmit slot",
       "ms_getxmitslot",
       "msiB1C1",
       0,
       1,
       {},
       "ms_getxmitslot() Err: msiB1C1",
       3,
       1,
       3,
       true},
      {"station boards cannot be counted: no stations, no conference board",
       "sr_getboardcnt",
       "MSI",
       0,
       1,
       {},
       "sr_getboardcnt('MSI') fail.",
       3,
       0,
       3,
       false},
      {"conference boards cannot be counted",
       "sr_getboardcnt",
       "DCB",
       0,
       1,
       {},
       "sr_getboardcnt('DCB') fail.",
       3,
       2,
       3,
       false},
      {"the conference board does not open", "dcb_open", "", 0, 1, {}, "dcb_open: -1", 3, 2, 3, false},
  };
  for (const Case& c : cases) {
    ui_.boxes.clear();
    DestroyRunLog();
    std::remove("t.log");
    CreateRunLog("t.log", 0, true, true);
    auto sim = Sim(kTopology);
    // "Voice:2": the second count of voice boards (the fax pool's) fails.
    const std::string device = c.device;
    if (device == "Voice:2")
      sim->FailCall(c.call, "Voice", 1, 1, "Simulated board error", 1);
    else
      sim->FailCall(c.call, device);
    auto d = std::make_unique<TagDlgGcDrive>(sim);
    EXPECT_EQ(d->status, c.status) << c.what;
    EXPECT_EQ(d->initCode, c.initCode) << c.what;
    EXPECT_EQ(ui_.Boxes(), c.boxes) << c.what;
    if (*c.logLine) {
      EXPECT_TRUE(Logged(c.logLine)) << c.what << ": " << Log();
    }
    EXPECT_EQ(d->TotalLines(), c.lines) << c.what;
    EXPECT_EQ(d->MsiNum(), c.stations) << c.what;
    EXPECT_EQ(d->FaxNum(), c.faxes) << c.what;
    EXPECT_EQ(d->ConfBoard() >= 0, c.confBoard) << c.what;
  }
}

}  // namespace
}  // namespace hv
