// The board driver on the simulated boards: discovery on several topologies,
// the configuration files, line names and the line list, the fax pool, the
// conference, station and routing primitives with their call sequences, and
// every injected fault with its status and log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "base/clock.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/text.h"
#include "line_test_support.h"
#include "lines/board/board_card.h"
#include "lines/board/dlggc_call.h"
#include "lines/board/dlggc_drive.h"
#include "lines/conf_rooms.h"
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
  // A text ending in a line feed is written with CR LF.
  bool Logged(std::string text) {
    if (!text.empty() && text.back() == '\n') text.insert(text.size() - 1, "\r");
    return Log().find(text) != std::string::npos;
  }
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

// Each case builds a fresh simulator from its topology text and a driver on it, then checks the
// status, the line, station and fax counts, whether a conference board was found, the line names
// and the trunk kinds. An empty names or kinds list skips that check.
TEST_F(DriverTest, DiscoversTopologies) {
  struct Case {
    const char* what;
    const char* topology;
    int status, totalLines, stations, faxes;
    bool confBoard;
    std::vector<std::string> names;
    std::vector<uint8_t> kinds;
  };
  // Line counts trace like this: mixed has 3 digital slots plus 1 analogue trunk, so 4 lines, and
  // its 2 stations come after them in the names. A slot that got no voice channel, such as
  // "dtiB1T3:", has kind 0 like an analogue trunk, while slots paired with a voice channel have
  // kind 1. Only 23 of a T1 board's 24 slots and 30 of 32 slots become lines.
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
  // Each case gets its own simulator, so no open handle or failure carries over from the previous
  // case.
  for (const Case& c : cases) {
    auto sim = Sim(c.topology);
    TagDlgGcDrive d(sim);
    EXPECT_EQ(d.status, c.status) << c.what;
    EXPECT_EQ(d.TotalLines(), c.totalLines) << c.what;
    EXPECT_EQ(d.MsiNum(), c.stations) << c.what;
    // telCount is trunk lines plus stations; the mixed case has 4 + 2 = 6. Line indexes run trunks
    // first, stations after.
    EXPECT_EQ(d.telCount, c.totalLines + c.stations) << c.what;
    EXPECT_EQ(d.FaxNum(), c.faxes) << c.what;
    // ConfBoard gives a negative value when no conference board was found, so only its sign is
    // compared.
    EXPECT_EQ(d.ConfBoard() >= 0, c.confBoard) << c.what;
    // The T1 and 32-slot cases leave names empty, so their 23 and 30 names are not listed.
    if (!c.names.empty()) {
      EXPECT_EQ(Names(d), c.names) << c.what;
    }
    for (size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(d.Trunk(int(i)).kind, c.kinds[i]) << c.what << " " << i;
    // The name starts as "x" so the check below shows that an out-of-range lookup clears it as
    // well as returning -1.
    std::string name = "x";
    EXPECT_EQ(d.GetLineName(d.telCount, name), -1);
    EXPECT_EQ(name, "");
    EXPECT_EQ(d.GetLineName(-1, name), -1);
    // An index equal to telCount is one past the last line, so no line object is made.
    EXPECT_EQ(d.MakeLine(d.telCount, 0), nullptr);
  }
  // Discovery shows no message box in any of these cases, even those whose status is -1.
  EXPECT_TRUE(ui_.Boxes().empty());
}

// The first driver runs with no Protocol.ini and no isdn.ini, so it uses the built-in protocol
// names "isdn" and "na_an_io" and logs the failed open. The second driver reads both files after
// they are written.
TEST_F(DriverTest, ProtocolAndIsdnFiles) {
  auto sim = Sim("voice channels=1\ndigital slots=1\nanalog channels=1\n");
  {
    TagDlgGcDrive d(sim);
    EXPECT_EQ(d.DigitalProtocol(), "isdn");
    EXPECT_EQ(d.AnalogProtocol(), "na_an_io");
    EXPECT_EQ(d.Trunk(0).protocol, "isdn");
    EXPECT_EQ(d.Trunk(1).protocol, "na_an_io");
    // The three ISDN numbering fields are packed one per decimal digit; 210 means plan 2, type 1
    // and sub-address type 0.
    EXPECT_EQ(d.addressPlan * 100 + d.addressType * 10 + d.subAddressType, 210);
  }
  EXPECT_TRUE(Logged("open('Protocol.ini') err."));
  // The values come out lower-cased, with the CR and the spaces removed and the blank line
  // skipped. The first value is the digital protocol and the next non-empty one the analogue
  // protocol, so " us_mf _an_io " becomes "us_mf_an_io".
  WriteFile("Protocol.ini", "ISDN_EURO\r\n\n us_mf _an_io \n");
  // "addresstype=7" is ignored for its spelling, and "SubAddressType=3x" yields 3, so only the
  // leading digits count.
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

// The expected order: call control starts, then voice boards are counted and probed, then time
// slots are opened and closed. After that come voice channels, fax channels, stations and last the
// conference board. InOrder only asks that the listed names appear in this order, with other calls
// allowed between them.
TEST_F(DriverTest, CallSequencesOfConstructionAndDestruction) {
  auto sim = Sim("voice channels=1 fax=1\ndigital slots=1\nstation stations=1\nconference\n");
  {
    TagDlgGcDrive d(sim);
    // This snapshot is taken while the driver is alive, so it holds only the construction calls.
    const std::vector<std::string> calls = CallNames(sim->Trace());
    EXPECT_TRUE(InOrder(calls, {"sr_setparm", "sr_getboardcnt", "gc_Start", "sr_getboardcnt", "dx_open", "ATDV_SUBDEVS",
                                "dx_close", "dx_getctinfo", "dt_open", "dt_getctinfo", "dt_close"}));
    EXPECT_TRUE(InOrder(calls, {"dt_close", "sr_getboardcnt", "dx_open", "ATDX_NUMCHAN", "dx_close", "fx_open"}));
    EXPECT_TRUE(InOrder(calls, {"fx_open", "sr_getboardcnt", "ms_open", "ms_dsprescount", "ATDV_SUBDEVS",
                                "ms_getxmitslot", "sr_getboardcnt", "dcb_open"}));
    // The trace is cleared before the scope ends, so the check after it sees only the calls made
    // by the destructor.
    sim->ClearTrace();
  }
  // Teardown runs in reverse: the conference board closes first, then the stations, and call
  // control stops last.
  EXPECT_TRUE(InOrder(CallNames(sim->Trace()), {"dcb_close", "ms_close", "gc_Stop"}));
  EXPECT_FALSE(DigitalBoardsPresent());
  // RawLog.txt is a trace file kept apart from the run log "t.log". The first list is searched
  // there, the second through Logged in the run log.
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

// Each case makes one named board call fail on one device and checks how far discovery gets. The
// first four cases are fatal: status -1, a distinct initCode from -1 to -4, and two message boxes.
// The rest leave the driver running with fewer lines, stations, fax channels or no conference
// board.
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
  // Without faults this gives 3 trunk lines (2 digital slots and 1 analogue channel), 2 stations,
  // 3 fax channels and a conference board. The "digital boards cannot be counted" case keeps only
  // the analogue trunk, so it has 1 line.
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
  // The run log is rebuilt for every case, so Logged sees only this case's lines, and the message
  // boxes are cleared for the same reason.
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
    // The driver lives until the end of the iteration, so its destructor runs before the next case
    // replaces the run log.
    auto d = std::make_unique<TagDlgGcDrive>(sim);
    EXPECT_EQ(d->status, c.status) << c.what;
    EXPECT_EQ(d->initCode, c.initCode) << c.what;
    EXPECT_EQ(ui_.Boxes(), c.boxes) << c.what;
    // An empty logLine means the case has no run-log line to check.
    if (*c.logLine) {
      // On failure the whole run log is printed to show what was written instead.
      EXPECT_TRUE(Logged(c.logLine)) << c.what << ": " << Log();
    }
    EXPECT_EQ(d->TotalLines(), c.lines) << c.what;
    EXPECT_EQ(d->MsiNum(), c.stations) << c.what;
    EXPECT_EQ(d->FaxNum(), c.faxes) << c.what;
    EXPECT_EQ(d->ConfBoard() >= 0, c.confBoard) << c.what;
  }
}

// A driver with its lines made, as the line manager makes them.
class LinesTest : public DriverTest {
 protected:
  // The analogue board comes first, so its channels are dxxxB1C1 and dxxxB1C2 and the voice
  // board's are dxxxB2Cn. Line indexes are the 2 digital slots (0 and 1), the 2 analogue trunks (2
  // and 3) and the 3 stations (4 to 6).
  static constexpr char kTopology[] =
      "analog channels=2 fax=all\nvoice channels=2\ndigital slots=2\nstation stations=3 conf=8\n";
  // Any earlier driver and its lines are torn down first. Every line is then made with MakeLine(i,
  // i), as the line manager does. The construction trace is dropped unless keepTrace is set, so
  // later Calls() see only the test's own board calls.
  void Make(const std::string& topology, bool keepTrace = false) {
    Reset();
    sim_ = Sim(topology.c_str());
    drive_ = std::make_unique<TagDlgGcDrive>(sim_);
    for (int i = 0; i < drive_->telCount; ++i) lines_.push_back(drive_->MakeLine(i, i));
    if (!keepTrace) sim_->ClearTrace();
  }
  // Lines go back through the driver's FreeLine before the driver is destroyed, because freeing a
  // line closes devices that belong to the driver.
  void Reset() {
    for (auto& l : lines_) drive_->FreeLine(std::move(l));
    lines_.clear();
    drive_.reset();
  }
  void TearDown() override {
    Reset();
    DriverTest::TearDown();
  }
  // The trunk of card line i (stations: null).
  BoardTrunk& Line(int i) { return *drive_->TrunkCall(i); }
  // Returns -1 if the simulator cannot read the slot, and that failure is also recorded as a
  // failed expectation.
  int Slot(int device, board::Side side) {
    int slot = -1;
    EXPECT_EQ(sim_->GetXmitSlot(device, side, &slot), 0);
    return slot;
  }
  // Takes the trace and empties it, so each call sees only the board calls made since the previous
  // Calls().
  std::vector<std::string> Calls() {
    std::vector<std::string> c = CallNames(sim_->Trace());
    sim_->ClearTrace();
    return c;
  }

  // clock_ is declared before scoped_, so it is built before scoped_ installs it and destroyed
  // after scoped_ takes it away again.
  ManualClock clock_{0, true};
  ScopedClock scoped_{clock_};
  std::shared_ptr<SimBoards> sim_;
  std::unique_ptr<TagDlgGcDrive> drive_;
  // Declared after drive_, so lines_ would be destroyed first even without Reset; Reset frees them
  // explicitly through the driver anyway.
  std::vector<std::unique_ptr<TagTelLine>> lines_;
};

TEST_F(LinesTest, LinesOpenTheirDevices) {
  Make(kTopology);
  // Digital time slots first (call control), then analogue trunks, then stations.
  const uint8_t types[] = {kLineDigital, kLineDigital, kLineAnalogTrunk, kLineAnalogTrunk,
                           kLineStation, kLineStation, kLineStation};
  // 7 lines: 2 digital, 2 analogue trunks and 3 stations, in that order.
  ASSERT_EQ(lines_.size(), std::size(types));
  for (size_t i = 0; i < lines_.size(); ++i) {
    EXPECT_EQ(lines_[i]->Call()->LineType(), types[i]) << i;
    EXPECT_EQ(lines_[i]->Call()->InitResult(), 0) << i;
  }
  EXPECT_EQ(lines_[0]->Call()->isBlocked.load(), 1);  // until the network's unblock event is read
  EXPECT_EQ(lines_[2]->Call()->isBlocked.load(), 0);
  // The digital line's name pairs its time slot with the voice channel it was given, which is on
  // board 2 because the analogue board is board 1.
  EXPECT_EQ(lines_[0]->lineName, "dtiB1T1:dxxxB2C1");
  EXPECT_EQ(lines_[4]->lineName, "MSI:msiB1C1");
  EXPECT_EQ(drive_->TrunkCall(4), nullptr);  // a station is no trunk (and gets no voice channel)
  // PortName gives the line device alone. Index 7 is past the last station, so it gives an empty
  // name.
  EXPECT_EQ(drive_->PortName(0), "dtiB1T1");
  EXPECT_EQ(drive_->PortName(2), "dxxxB1C1");
  EXPECT_EQ(drive_->PortName(6), "msiB1C3");
  EXPECT_EQ(drive_->PortName(7), "");
  // A digital trunk and an analogue trunk are routed to their voice channels.
  EXPECT_EQ(sim_->Listening("dtiB1T1", board::kSideDigital), Slot(Line(0).VoiceDevice(), board::kSideVoice));
  EXPECT_EQ(sim_->Listening("dxxxB2C1", board::kSideVoice), Slot(Line(0).LineDevice(), board::kSideDigital));
  EXPECT_EQ(sim_->Listening("dxxxB1C1", board::kSideAnalog), Slot(Line(2).VoiceDevice(), board::kSideVoice));
  // GetScSlot gives a trunk's transmit slot on its analogue side. Index 9 lies beyond every line
  // and gives -1.
  EXPECT_EQ(drive_->GetScSlot(2), Slot(Line(2).VoiceDevice(), board::kSideAnalog));
  EXPECT_EQ(drive_->GetScSlot(9), -1);
  // Membership bookkeeping.
  EXPECT_EQ(drive_->SetPartyConf(1, true, 5), 5);
  EXPECT_EQ(drive_->PartyConf(1, true), 5);
  EXPECT_EQ(drive_->SetPartyConf(3, false, 6), 6);
  EXPECT_EQ(drive_->PartyConf(3, false), 6);
  // Trunk 3's mark does not show in the station table, which reads -1. Trunk index 4 lies past the
  // four trunks and, like index -1, gives -2.
  EXPECT_EQ(drive_->PartyConf(3, true), -1);
  EXPECT_EQ(drive_->PartyConf(4, false), -2);
  EXPECT_EQ(drive_->SetPartyConf(-1, false, 1), -2);
}

// The trace is kept from construction, and then the lines are freed and the driver destroyed.
// Summing opens and closes for each device must then leave every device at zero handles.
TEST_F(LinesTest, FreedLinesCloseTheirDevices) {
  Make(std::string(kTopology) + "conference\n", true);
  Reset();
  std::map<std::string, int> opened;  // device -> open handles left
  auto ends = [](const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
  };
  for (const board::TraceEntry& e : sim_->Trace()) {
    // A device open counts when it returns a handle above 0, while gc_OpenEx and every close count
    // when they return 0.
    if ((ends(e.call, "_open") && e.result > 0) || (e.call == "gc_OpenEx" && e.result == 0)) ++opened[e.device];
    if ((ends(e.call, "_close") || e.call == "gc_Close") && e.result == 0) --opened[e.device];
  }
  // More than ten devices must show up, so an almost empty trace cannot pass by accident.
  EXPECT_GT(opened.size(), 10u);
  for (const auto& [device, n] : opened) EXPECT_EQ(n, 0) << device;
}

// The same steps run twice: once with conferences on the station board (ms_ calls) and once with a
// conference board added (dcb_ calls). The call prefix p tells them apart.
TEST_F(LinesTest, ConferencesOnStationBoardsAndTheConferenceBoard) {
  for (const bool dcb : {false, true}) {
    SCOPED_TRACE(dcb ? "conference board" : "station board");
    Make(std::string(kTopology) + (dcb ? "conference resources=8\n" : ""));
    const char* p = dcb ? "dcb_" : "ms_";
    auto call = [&](const char* name) { return std::string(p) + name; };
    int board = -1, id = -1;
    // Station -1 and station 3 fall outside the three stations (0 to 2), so both are refused with
    // -1 before any board call.
    EXPECT_EQ(drive_->CreateConf(-1, &board, &id), -1);
    EXPECT_EQ(drive_->CreateConf(3, &board, &id), -1);
    ASSERT_EQ(drive_->CreateConf(0, &board, &id), 0);
    // With a conference board the conference lives there; without one it lives on the creating
    // station's own station board.
    EXPECT_EQ(board, dcb ? drive_->ConfBoard() : drive_->Station(0).board);
    EXPECT_EQ(drive_->PartyConf(0, true), id);
    EXPECT_GE(sim_->Listening("msiB1C1", board::kSideStation), 10000);  // the station hears the conference
    // On the conference board, resources are counted and the conference is set up before the
    // station is made to listen to it. On a station board, the station first stops listening and
    // then sets up the conference itself.
    EXPECT_TRUE(dcb ? InOrder(Calls(), {"dcb_dsprescount", "dcb_estconf", "ms_listen"})
                    : InOrder(Calls(), {"ms_unlisten", "ms_estconf"}));

    // An analogue trunk, a digital trunk (listening only) and a station join.
    ASSERT_EQ(drive_->AddToConf(board, id, 2, false, false), 0);
    EXPECT_TRUE(InOrder(Calls(), {call("addtoconf"), "ag_listen"}));
    EXPECT_GE(sim_->Listening("dxxxB1C1", board::kSideAnalog), 10000);
    // While in the conference the trunk's voice channel no longer listens to it.
    EXPECT_EQ(sim_->Listening("dxxxB1C1", board::kSideVoice), -1);  // out of its normal route
    ASSERT_EQ(drive_->AddToConf(board, id, 0, false, true), 0);
    EXPECT_TRUE(InOrder(Calls(), {call("addtoconf"), "dt_listen"}));
    ASSERT_EQ(drive_->AddToConf(board, id, 1, true, false), 0);
    EXPECT_TRUE(dcb ? InOrder(Calls(), {"ms_unlisten", "dcb_addtoconf", "ms_listen"})
                    : InOrder(Calls(), {"ms_unlisten", "ms_addtoconf"}));
    EXPECT_GE(sim_->Listening("msiB1C2", board::kSideStation), 10000);
    EXPECT_TRUE(
        Logged(std::string(p) + "addtoconf(" + std::to_string(board) + "," + std::to_string(id) + ", listen=1)=0."));

    // The same trunk again: refused, its normal route restored.
    EXPECT_EQ(drive_->AddToConf(board, id, 2, false, false), -5);
    EXPECT_TRUE(Logged("Err: ms_addtoconf OR ms_monconf(" + std::to_string(board) + "," + std::to_string(id) +
                       ")=-1: Party already in conference"));
    EXPECT_EQ(sim_->Listening("dxxxB1C1", board::kSideAnalog), Slot(Line(2).VoiceDevice(), board::kSideVoice));

    // Out of range.
    EXPECT_EQ(drive_->AddToConf(board, id, 3, true, false), -3);
    EXPECT_TRUE(Logged("Out MSI range: isMsi && (index<0 || index>=_msiNum)"));
    EXPECT_EQ(drive_->AddToConf(board, id, 4, false, false), -4);
    EXPECT_TRUE(Logged("Out exLine range: !isMsi && (index<0 || index>=_totalLines)"));
    EXPECT_EQ(drive_->RemoveFromConf(board, id, -1, true, false), -3);
    EXPECT_EQ(drive_->RemoveFromConf(board, id, 4, false, false), -4);
    EXPECT_TRUE(Logged("!isMsi && (index<0 || index>=_totalLines)"));
    EXPECT_EQ(drive_->StartRecConf(board, id, 4), -4);
    EXPECT_TRUE(Logged("index<0 || index>=_totalLines"));
    // The trace is drained so the recording check below sees only the calls StartRecConf makes.
    Calls();

    // Recording the conference on a trunk's voice channel.
    ASSERT_EQ(drive_->StartRecConf(board, id, 3), 0);
    EXPECT_TRUE(InOrder(Calls(), {"dx_getxmitslot", call("addtoconf"), "dx_listen"}));
    EXPECT_GE(sim_->Listening("dxxxB1C2", board::kSideVoice), 10000);
    EXPECT_EQ(drive_->StopRecConf(board, id, 3), 0);
    EXPECT_TRUE(InOrder(Calls(), {call("remfromconf")}));

    // Removing a trunk restores its route; a station on the conference board stops listening.
    ASSERT_EQ(drive_->RemoveFromConf(board, id, 0, false, true), 0);
    EXPECT_EQ(sim_->Listening("dtiB1T1", board::kSideDigital), Slot(Line(0).VoiceDevice(), board::kSideVoice));
    ASSERT_EQ(drive_->RemoveFromConf(board, id, 1, true, false), 0);
    EXPECT_EQ(sim_->Listening("msiB1C2", board::kSideStation), -1);
    // Station 1 was already removed, so a second removal gives -1 and logs the board's error.
    EXPECT_EQ(drive_->RemoveFromConf(board, id, 1, true, false), -1);
    EXPECT_TRUE(
        Logged(dcb ? "Err: dcb_remfromconf(dest=1, isMsi=1" : "Err: ms_remfromconf OR ms_unmonconf (dest=1, isMsi=1"));
    Calls();
    // Freeing the conference deletes it and then stops the creating station listening. After that
    // station 0 is in no conference, and a second free of the same id gives -1.
    ASSERT_EQ(drive_->FreeConf(board, id), 0);
    EXPECT_TRUE(InOrder(Calls(), {call("delconf"), "ms_unlisten"}));
    EXPECT_EQ(sim_->Listening("msiB1C1", board::kSideStation), -1);
    EXPECT_EQ(drive_->PartyConf(0, true), -1);
    EXPECT_EQ(drive_->FreeConf(board, id), -1);
    EXPECT_TRUE(Logged("Err: " + call("delconf") + "(" + std::to_string(board) + ", " + std::to_string(id) +
                       ")=-1: Invalid conference"));

    // The board refuses a conference.
    sim_->FailCall(call("estconf"), "");
    EXPECT_EQ(drive_->CreateConf(1, &board, &id), -3);
    EXPECT_TRUE(
        Logged("Err: " + call("estconf") + "(" + std::to_string(board) + ")=-1: ErrNo=1, Simulated board error"));
    EXPECT_TRUE(Logged(dcb ? "DCB Conf: src0=8, src2=8" : "Conf: src0=8, src2=8"));
  }
}

// Four stations on two boards: station index 3 is the second station on board 2, msiB2C2, so the
// conference is made on board 2.
TEST_F(LinesTest, ConferenceOfAStationOnASecondStationBoard) {
  // The party is the station's own number on its board, not its place in the table.
  Make("analog channels=1\nstation stations=2\nstation stations=2\n");
  int board = -1, id = -1;
  ASSERT_EQ(drive_->CreateConf(3, &board, &id), 0);
  EXPECT_EQ(board, drive_->Station(3).board);
  EXPECT_NE(board, drive_->Station(0).board);
  EXPECT_GE(sim_->Listening("msiB2C2", board::kSideStation), 10000);
  EXPECT_EQ(sim_->Listening("msiB1C2", board::kSideStation), -1);
  // Station index 2 is the first station on board 2, msiB2C1.
  ASSERT_EQ(drive_->AddToConf(board, id, 2, true, false), 0);
  EXPECT_GE(sim_->Listening("msiB2C1", board::kSideStation), 10000);
  EXPECT_EQ(drive_->FreeConf(board, id), 0);
}

// This manual clock replaces the fixture's clock for the test, so the pause CreateConf makes after
// a refused ms_estconf lasts until the test advances time. The main thread first waits until the
// refusal has been traced, then shows that the station lock is free while CreateConf is still
// inside its pause.
TEST_F(LinesTest, CreateConfDoesNotHoldTheStationLockWhileItPauses) {
  ManualClock manual(0, false);
  ScopedClock scoped(manual);
  Make(kTopology);
  sim_->FailCall("ms_estconf", "");
  std::atomic<int> result{1};
  std::thread creator([&] {
    int board = -1, id = -1;
    // The result stays at 1 until CreateConf returns, since CreateConf returns 0 or a negative
    // code.
    result.store(drive_->CreateConf(0, &board, &id));
  });
  // The refusal is logged after the pause; while the creator pauses, another
  // line's board call can take the station lock.
  ASSERT_TRUE(WaitFor([&] { return InOrder(CallNames(sim_->Trace()), {"ms_estconf", "ms_dsprescount"}); }));
  bool locked = false;
  ASSERT_TRUE(WaitFor([&] {
    // try_to_lock never blocks, so if the creator held the lock the test would time out in WaitFor
    // instead of hanging.
    std::unique_lock lock(drive_->StationLock(), std::try_to_lock);
    locked = lock.owns_lock() && result.load() == 1;
    return locked;
  }));
  EXPECT_TRUE(locked);
  EXPECT_EQ(result.load(), 1);  // still pausing
  // Advancing the clock by 400 ends the pause, so CreateConf can finish and return -3.
  manual.Advance(400);
  creator.join();
  EXPECT_EQ(result.load(), -3);
}

// Two lines released together at the last place of a room: exactly one
// gets it, the other is refused and sits in no conference; the room keeps
// two members, and it closes when they leave.
TEST_F(LinesTest, TwoLinesRaceForTheLastPlaceOfARoom) {
  // Three analogue trunks and a conference board with two resources, so the room "race" has two
  // places.
  Make("analog channels=3\nvoice channels=3\nconference resources=2\n");
  TagNameConfCtrl& rooms = TheNameConfCtrl();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // JoinConf returns the member count after the join, so the first member gets 1.
    ASSERT_EQ(rooms.JoinConf(*lines_[0]->Call(), "race", 0), 1);
    std::atomic<bool> go{false};
    int result[2] = {0, 0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 2; ++i) {
      // Both threads spin on go, so the two joins start as close together as the scheduler allows.
      racers.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        result[i] = rooms.JoinConf(*lines_[size_t(1 + i)]->Call(), "race", 0);
      });
    }
    go.store(true);
    for (auto& t : racers) t.join();
    // The winner's JoinConf returns 2, the new member count, and the loser's returns -3.
    ASSERT_EQ(std::min(result[0], result[1]), -3);
    ASSERT_EQ(std::max(result[0], result[1]), 2);
    const int loser = result[0] < 0 ? 1 : 2;
    std::map<int, int> members;
    EXPECT_EQ(rooms.GetConfNum("race", &members), 2);
    EXPECT_EQ(members.count(loser), 0u);
    EXPECT_EQ(drive_->PartyConf(loser, false), -1);
    EXPECT_EQ(rooms.ExitNameConf(*lines_[size_t(loser)]->Call()), 0);
    for (int line : {0, 3 - loser}) EXPECT_GT(rooms.ExitNameConf(*lines_[size_t(line)]->Call()), 0);
    EXPECT_EQ(rooms.RoomCount(), 0u);
    for (int line = 0; line < 3; ++line) EXPECT_EQ(drive_->PartyConf(line, false), -1);
  }
}

// Three members leave a room in every order: the count falls by one each
// time, a member that left is in no conference and can leave no more, the
// board conference goes only with the last member, and its places are
// free again for the next round.
TEST_F(LinesTest, MembersLeaveARoomInEveryOrder) {
  // Three analogue trunks and three conference resources. All 6 orders of leaving are tried with
  // the same driver, so each round also checks that the places freed by the previous round can be
  // used again.
  Make("analog channels=3\nvoice channels=3\nconference resources=3\n");
  TagNameConfCtrl& rooms = TheNameConfCtrl();
  std::vector<int> order = {0, 1, 2};
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    for (int line = 0; line < 3; ++line)
      ASSERT_EQ(rooms.JoinConf(*lines_[size_t(line)]->Call(), "all", line == 2), line + 1);
    Calls();
    for (size_t i = 0; i < order.size(); ++i) {
      TagHvCall& call = *lines_[size_t(order[i])]->Call();
      const bool last = i + 1 == order.size();
      EXPECT_GT(rooms.ExitNameConf(call), 0);
      // lastExitConf is set only on the last member to leave. It is cleared before the second
      // exit, so that exit's value is not read as this one's.
      EXPECT_EQ(call.lastExitConf, last ? 1 : 0);
      call.lastExitConf = 0;
      EXPECT_EQ(rooms.ExitNameConf(call), 0);
      EXPECT_EQ(rooms.GetConfNum("all", nullptr), int(order.size() - i - 1));
      EXPECT_EQ(drive_->PartyConf(order[i], false), -1);
      std::string name;
      int listen = -1;
      EXPECT_EQ(rooms.IsInConf(order[i], &name, &listen), 0);
      const std::vector<std::string> calls = Calls();
      // The board conference is deleted only once the last member leaves.
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "dcb_delconf"), last ? 1 : 0);
    }
    EXPECT_EQ(rooms.RoomCount(), 0u);
  } while (std::next_permutation(order.begin(), order.end()));
}

// A station conference with one place left, and one trunk wanted by two
// conferences at once: the check and the mark of "already in a conference"
// are one step, so exactly one add succeeds each time.
TEST_F(LinesTest, TwoLinesRaceForAStationConference) {
  // Two conference places: the creating station takes one, so the racing trunks 1 and 2 compete
  // for a single place.
  Make("analog channels=3\nvoice channels=3\nstation stations=2 conf=2\n");
  // Starts both calls together behind one flag and returns their results as a pair, first then
  // second.
  auto race = [](auto first, auto second) {
    std::atomic<bool> go{false};
    int result[2] = {0, 0};
    std::thread a([&] {
      while (!go.load()) std::this_thread::yield();
      result[0] = first();
    });
    std::thread b([&] {
      while (!go.load()) std::this_thread::yield();
      result[1] = second();
    });
    go.store(true);
    a.join();
    b.join();
    return std::pair{result[0], result[1]};
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int board = -1, id = -1;
    ASSERT_EQ(drive_->CreateConf(0, &board, &id), 0);
    // The last place of the station's conference.
    auto [r1, r2] = race([&] { return drive_->AddFreeParty(board, id, 1, false, false, nullptr); },
                         [&] { return drive_->AddFreeParty(board, id, 2, false, false, nullptr); });
    // Exactly one add returns 0.
    ASSERT_TRUE((r1 == 0) != (r2 == 0)) << r1 << " " << r2;
    const int winner = r1 == 0 ? 1 : 2;
    EXPECT_EQ(drive_->PartyConf(winner, false), id);
    EXPECT_EQ(drive_->PartyConf(3 - winner, false), -1);
    ASSERT_EQ(drive_->RemoveFromConf(board, id, winner, false, false), 0);
    // The trunk's mark is set back to -1 here before the conference is freed for the next round.
    drive_->SetPartyConf(winner, false, -1);
    ASSERT_EQ(drive_->FreeConf(board, id), 0);
  }

  // One trunk, two conferences.
  Make("analog channels=3\nvoice channels=3\nstation stations=2 conf=8\n");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int board = -1, id = -1, board2 = -1, id2 = -1;
    ASSERT_EQ(drive_->CreateConf(0, &board, &id), 0);
    ASSERT_EQ(drive_->CreateConf(1, &board2, &id2), 0);
    int seen[2] = {-9, -9};
    auto [s1, s2] = race([&] { return drive_->AddFreeParty(board, id, 0, false, false, &seen[0]); },
                         [&] { return drive_->AddFreeParty(board2, id2, 0, false, false, &seen[1]); });
    // The loser gets -2, and the seen slot it was given receives the winner's conference id.
    ASSERT_TRUE((s1 == 0 && s2 == -2) || (s1 == -2 && s2 == 0)) << s1 << " " << s2;
    EXPECT_EQ(drive_->PartyConf(0, false), s1 == 0 ? id : id2);
    EXPECT_EQ(s1 == 0 ? seen[1] : seen[0], s1 == 0 ? id : id2);  // the loser is told where the trunk sits
    ASSERT_EQ(drive_->RemoveFromConf(s1 == 0 ? board : board2, s1 == 0 ? id : id2, 0, false, false), 0);
    drive_->SetPartyConf(0, false, -1);
    ASSERT_EQ(drive_->FreeConf(board, id), 0);
    ASSERT_EQ(drive_->FreeConf(board2, id2), 0);
  }
}

// The two voice devices are opened through the simulator to get handles to route between. Their
// transmit slots s1 and s2 are the values the listening checks expect.
TEST_F(LinesTest, RoutingAndItsFailures) {
  Make("voice channels=2\n");
  const int v1 = sim_->Open(board::Family::kVoice, "dxxxB1C1");
  const int v2 = sim_->Open(board::Family::kVoice, "dxxxB1C2");
  const int s1 = Slot(v1, board::kSideVoice), s2 = Slot(v2, board::kSideVoice);
  auto listening = [&] {
    return std::make_pair(sim_->Listening("dxxxB1C1", board::kSideVoice),
                          sim_->Listening("dxxxB1C2", board::kSideVoice));
  };
  // Full duplex makes each device listen to the other's slot. Half duplex makes only the second
  // device listen to the first.
  ASSERT_EQ(drive_->RouteSlots(v1, kRouteVoice, v2, kRouteVoice, kFullDuplex), 0);
  EXPECT_EQ(listening(), std::make_pair(s2, s1));
  ASSERT_EQ(drive_->UnrouteSlots(v1, kRouteVoice, v2, kRouteVoice, kFullDuplex), 0);
  EXPECT_EQ(listening(), std::make_pair(-1, -1));
  ASSERT_EQ(drive_->RouteSlots(v1, kRouteVoice, v2, kRouteVoice, kHalfDuplex), 0);
  EXPECT_EQ(listening(), std::make_pair(-1, s1));
  ASSERT_EQ(drive_->UnrouteSlots(v1, kRouteVoice, v2, kRouteVoice, kHalfDuplex), 0);
  EXPECT_EQ(listening(), std::make_pair(-1, -1));

  // The second half fails: the first is taken back, no one-way route stays.
  sim_->FailCall("dx_listen", "dxxxB1C1", 1);
  EXPECT_EQ(drive_->RouteSlots(v1, kRouteVoice, v2, kRouteVoice, kFullDuplex), -1);
  EXPECT_EQ(listening(), std::make_pair(-1, -1));
  EXPECT_TRUE(
      Logged("nr_scroute: dxxxB1C1: Cannot dx_listen " + std::to_string(s2) + " ERROR: Simulated board error\n"));

  // Kinds outside 1..5 are refused before anything is done; a side the
  // device does not have fails its slot read.
  Calls();
  // A kind of 0 is refused before any board call, so the trace stays empty.
  EXPECT_EQ(drive_->RouteSlots(v1, 0, v2, kRouteVoice, kFullDuplex), -1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(drive_->RouteSlots(v1, kRouteVoice, v2, 6, kFullDuplex), -1);
  // kRouteAnalog is a valid kind, but a voice device has no analogue side, so reading its slot
  // fails with "Wrong device type".
  EXPECT_EQ(drive_->RouteSlots(v1, kRouteAnalog, v2, kRouteVoice, kFullDuplex), -1);
  EXPECT_EQ(drive_->UnrouteSlots(v1, 9, v2, kRouteVoice, kFullDuplex), -1);
  for (const char* line : {"nr_scroute: dxxxB1C1: ERROR: Invalid 1st device type\n",
                           "nr_scroute: dxxxB1C2: ERROR: Invalid 2nd device type\n",
                           "nr_scroute: dxxxB1C1: ag_getxmitslot ERROR: Wrong device type\n",
                           "nr_scunroute: dxxxB1C1: ERROR: Invalid 1st device type\n"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
  // Unrouting goes on after a failed first step.
  drive_->RouteSlots(v1, kRouteVoice, v2, kRouteVoice, kFullDuplex);
  sim_->FailCall("dx_unlisten", "dxxxB1C2", 1, 3, "Not listening");
  EXPECT_EQ(drive_->UnrouteSlots(v1, kRouteVoice, v2, kRouteVoice, kFullDuplex), -1);
  // dxxxB1C1 was still unlistened, while dxxxB1C2 keeps listening to s1 because its unlisten
  // failed.
  EXPECT_EQ(listening(), std::make_pair(-1, s1));
  EXPECT_TRUE(Logged("nr_scunroute: dxxxB1C2: dx_unlisten ERROR: Not listening\n"));
}

TEST_F(LinesTest, StationAndFaxRouting) {
  Make("voice channels=1 fax=1\ndigital slots=1\nanalog channels=1 fax=1\nstation stations=1\n");
  BoardTrunk& dig = Line(0);
  BoardTrunk& ana = Line(1);
  const int net = dig.LineDevice(), voice = dig.VoiceDevice();
  // RouteToStation returns 1 on success. The station and the time slot then listen to each other,
  // and the station records that it is routed and to which trunk.
  ASSERT_EQ(drive_->RouteToStation(0, voice, true, net), 1);
  EXPECT_EQ(sim_->Listening("msiB1C1", board::kSideStation), Slot(net, board::kSideDigital));
  EXPECT_EQ(sim_->Listening("dtiB1T1", board::kSideDigital), drive_->Station(0).xmitSlot);
  EXPECT_EQ(drive_->Station(0).routed, 1);
  EXPECT_EQ(drive_->Station(0).routedTrunk, net);
  // Unrouting clears the station's routed mark and puts the time slot back on its voice channel.
  drive_->UnrouteStation(0, voice, true, net);
  EXPECT_EQ(drive_->Station(0).routed, 0);
  EXPECT_EQ(sim_->Listening("dtiB1T1", board::kSideDigital), Slot(voice, board::kSideVoice));
  // Station 1 does not exist, so the call gives 0 and no route is made.
  EXPECT_EQ(drive_->RouteToStation(1, voice, true, net), 0);  // no such station
  // When the station's listen fails, RouteToStation gives 0, logs both handles, and leaves the
  // time slot on its voice channel.
  sim_->FailCall("ms_listen", "", 1);
  EXPECT_EQ(drive_->RouteToStation(0, voice, true, net), 0);
  EXPECT_TRUE(Logged("route to MSI Err, DtiChnlHd = " + std::to_string(net) +
                     ", _msi[0] = " + std::to_string(drive_->Station(0).device)));
  EXPECT_EQ(sim_->Listening("dtiB1T1", board::kSideDigital), Slot(voice, board::kSideVoice));

  // The fax pool: the analogue trunk's own fax channel, routed and released.
  const int ch = drive_->AcquireFaxForSend("dxxxB2C1");
  ASSERT_EQ(ch, 1);
  const int av = ana.VoiceDevice();
  Calls();
  // false marks a non-digital trunk. The analogue side then listens to the fax channel, and the
  // trunk's voice channel stops listening to it.
  ASSERT_EQ(drive_->RouteFax(ch, av, false, av), 1);
  EXPECT_EQ(sim_->Listening("dxxxB2C1", board::kSideAnalog), Slot(drive_->Fax(ch).device, board::kSideFax));
  EXPECT_EQ(sim_->Listening("dxxxB2C1", board::kSideVoice), -1);
  int used = 0, total = 0;
  drive_->FaxCounts(&used, &total);
  // Packed as used * 10 + total: 1 of 2 fax channels in use.
  EXPECT_EQ(used * 10 + total, 12);
  // A file is attached to the fax channel so the release below has a file to close.
  drive_->SetFaxFile(ch, sim_->FileOpen("RawLog.txt", false));
  // Release stops the voice channel and the fax channel, closes the attached file, and puts the
  // analogue side back on its voice channel.
  drive_->ReleaseFax(ch, av, false, av);
  EXPECT_TRUE(InOrder(Calls(), {"dx_stopch", "fx_stopch", "dx_fileclose"}));
  EXPECT_EQ(sim_->Listening("dxxxB2C1", board::kSideAnalog), Slot(av, board::kSideVoice));
  drive_->FaxCounts(&used, &total);
  EXPECT_EQ(used, 0);
  // When the fax channel's listen fails, RouteFax gives 0 and logs, and the digital slot stays on
  // its voice channel.
  sim_->FailCall("fx_listen", "", 1);
  EXPECT_EQ(drive_->RouteFax(0, voice, true, net), 0);
  EXPECT_TRUE(Logged("route Err, DtiChnlHd = " + std::to_string(net) + ", _fax[0] = "));
  EXPECT_EQ(sim_->Listening("dtiB1T1", board::kSideDigital), Slot(voice, board::kSideVoice));
}

// Eight voice channels, all of them fax, give a pool of channels 0 to 7.
TEST_F(DriverTest, FaxPoolChoosesChannels) {
  auto sim = Sim("voice channels=8 fax=all\n");
  struct Step {
    const char* op;  // "r" receive for a line, "s" send for a voice device
    std::string arg;
    int channel, lastUsed;
  };
  const struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a receive for line 20 starts at 4", {{"r", "20", 4, 4}, {"r", "20", 5, 5}}},
      {"line 31 starts beyond the pool: the second pass takes channel 0", {{"r", "31", 0, 0}}},
      {"a send by name leaves the index", {{"s", "dxxxB1C3", 2, -1}, {"s", "dxxxB1C3", 0, 0}, {"s", "x", 1, 1}}},
      {"the rotation goes on after the last used, then from 0",
       {{"r", "20", 4, 4}, {"s", "x", 5, 5}, {"s", "x", 6, 6}, {"s", "x", 7, 7}, {"s", "x", 0, 0}}},
  };
  for (const Case& c : cases) {
    // A fresh driver per case starts with every channel free and the last-used index at -1, while
    // the simulator is shared.
    TagDlgGcDrive d(sim);
    for (const Step& s : c.steps) {
      const int got = *s.op == 'r' ? d.AcquireFaxForReceive(std::stoi(s.arg)) : d.AcquireFaxForSend(s.arg);
      EXPECT_EQ(got, s.channel) << c.what;
      EXPECT_EQ(d.FaxLastUsed(), s.lastUsed) << c.what;
    }
  }
  // With every channel held, a send finds none and still advances the index.
  TagDlgGcDrive d(sim);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.AcquireFaxForSend("x"), i);
  EXPECT_EQ(d.AcquireFaxForSend("dxxxB1C1"), -1);
  EXPECT_EQ(d.FaxLastUsed(), 8);
  EXPECT_EQ(d.AcquireFaxForReceive(0), -1);
  EXPECT_EQ(d.FaxLastUsed(), 9);
}

// The line manager with a topology file: numbering, names, the line list
// and a script answering a ring from the far end.
class BoardDriveTest : public LineTest {
 protected:
  // The installed line manager is cleared before the base teardown, so nothing global still points
  // at a driver that is gone.
  void TearDown() override {
    InstallTelDrive(nullptr);
    LineTest::TearDown();
  }
  TagRunCfg cfg_;
};

TEST_F(BoardDriveTest, LinesListAndAnsweredRings) {
  // The board topology gives 2 digital slots, 1 analogue channel, 1 voice channel and 1 station.
  // The single voice channel goes to the first slot, so the second slot has no voice channel. With
  // the one virtual line from HvTelRun.cfg that makes 5 lines.
  WriteFile("Boards.cfg", "analog channels=1\nvoice channels=1\ndigital slots=2\nstation stations=1\nring_ms 50\n");
  WriteFile("HvTelRun.cfg", "VIR_LINES_NUM = 1\nLANGUAGE_TYPE = EN\n0,2 = ring.hvs\n");
  // The script waits for one ring, reads keys, and then quits.
  WriteFile("ring.hvs", "WaitRing(1);\nk = \"\";\nPcGetKeys(k, 1, 0);\nOnSysQuit();\nreturn(0);\n");
  Records(5);
  auto d = std::make_unique<TagTelDrive>("HvTelRun.cfg", &cfg_);
  InstallTelDrive(d.get());
  ASSERT_EQ(d->status, 0);
  // 5 lines: 2 digital, 1 analogue trunk, 1 station and 1 virtual line, with the card lines first.
  ASSERT_EQ(d->LinesCount(), 5);
  const std::vector<LineListEntry> expected = {{kLineDigital, "dtiB1T1:dxxxB2C1"},
                                               {kLineDigital, "dtiB1T2:"},
                                               {kLineAnalogTrunk, "dxxxB1C1"},
                                               {kLineStation, "MSI:msiB1C1"},
                                               {kLineVirtual, "VirtualLine0#"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(d->Line(int(i))->lineName, expected[i].name);
    int kind = -1;
    d->GetCall(int(i), &kind);
    // The four card lines report the board kind, and only the virtual line at index 4 reports the
    // virtual kind.
    EXPECT_EQ(kind, i < 4 ? kCardBoards : kCardVirtual);
  }
  // The lines list file is written with exactly the expected kinds and names in line order.
  EXPECT_EQ(ReadFile(kLinesListFile), FormatLinesList(expected));
  auto sim = TheSimBoards();
  ASSERT_NE(sim, nullptr);

  ASSERT_EQ(d->Reload("HvTelRun.cfg"), 0);
  ASSERT_TRUE(WaitFor([&] { return d->ScriptOf(0) && d->ScriptOf(2); }));
  // A ring on the analogue trunk must end with its port connected and one external call counted.
  ASSERT_EQ(sim->Ring("dxxxB1C1", "5550001", ""), 0);
  ASSERT_TRUE(WaitFor([&] { return sim->Port("dxxxB1C1")->state == board::PortState::kConnected; }));
  ASSERT_TRUE(WaitFor([&] { return d->CountConnected().ext == 1; }));
  // The digital trunk is rung with both a calling and a called number, and the connected count
  // rises to 2.
  ASSERT_EQ(sim->Ring("dtiB1T1", "100", "200"), 0);
  ASSERT_TRUE(WaitFor([&] { return d->CountConnected().ext == 2; }));
  EXPECT_EQ(sim->Port("dtiB1T1")->state, board::PortState::kConnected);
  // Destroying the line manager and clearing the installed one also removes the shared simulator,
  // so TheSimBoards gives null afterwards.
  d.reset();
  InstallTelDrive(nullptr);
  EXPECT_EQ(TheSimBoards(), nullptr);
}

}  // namespace
}  // namespace hv
