// The simulated boards on a virtual clock: the topology file, inbound and
// outbound calls on analogue and digital trunks, plays, records and keys
// with their terminations and timing, the bus, stations, conferences, fax,
// and the injected faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/clock.h"
#include "lines/board/sim_boards.h"
#include "support/temp_dir.h"

namespace hv::board {
namespace {

using hv::testing::ReadFile;
using hv::testing::TempDir;
using hv::testing::WriteFile;
using namespace std::string_literals;

TEST(Topology, ParsesBoardsAndRefusesBadLines) {
  Topology t;
  std::string error;
  ASSERT_EQ(ParseTopology("# demo\n"
                          "voice channels=4 network=T1 fax=2-3\n"
                          "analog channels=2 family=5 fax=all\n"
                          "DIGITAL slots=24 network=t1\n"
                          "station stations=8 conf=4   # eight sets\n"
                          "conference resources=12\n"
                          "ring_ms 500\n"
                          "fault call=dx_open device=dxxxB1C2 times=2\n",
                          &t, &error),
            0)
      << error;
  ASSERT_EQ(t.voice.size(), 2u);
  EXPECT_FALSE(t.voice[0].analog);
  EXPECT_EQ(t.voice[0].network, 1);
  EXPECT_EQ(t.voice[0].fax, (std::vector<bool>{false, true, true, false}));
  EXPECT_TRUE(t.voice[1].analog);
  EXPECT_EQ(t.voice[1].network, 3);
  EXPECT_EQ(t.voice[1].family, 5);
  EXPECT_EQ(t.voice[1].fax, (std::vector<bool>{true, true}));
  ASSERT_EQ(t.digital.size(), 1u);
  EXPECT_EQ(t.digital[0].slots, 24);
  ASSERT_EQ(t.stations.size(), 1u);
  EXPECT_EQ(t.stations[0].confResources, 4);
  EXPECT_EQ(t.conferenceResources, 12);
  EXPECT_EQ(t.ringMs, 500);
  ASSERT_EQ(t.faults.size(), 1u);
  EXPECT_EQ(t.faults[0].call + " " + t.faults[0].device, "dx_open dxxxB1C2");
  EXPECT_EQ(t.faults[0].times, 2);
  SimBoards sim(t);
  EXPECT_EQ(sim.Open(Family::kVoice, "dxxxB1C2"), -1);  // a fault from the start
  EXPECT_EQ(sim.Open(Family::kVoice, "dxxxB1C2"), -1);
  EXPECT_GT(sim.Open(Family::kVoice, "dxxxB1C2"), 0);

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"voice\n", "line 1: channels=1..256 is required"},
      {"\nvoice channels=0\n", "line 2: channels=1..256 is required"},
      {"analog channels=2 network=E1\n", "line 1: network=E1|T1|none (voice boards)"},
      {"voice channels=2 fax=3\n", "line 1: fax=all|none|list of channels"},
      {"digital slots=33\n", "line 1: slots=1..32 is required"},
      {"digital slots=4 colour=red\n", "line 1: unknown key 'colour'"},
      {"modem channels=1\n", "line 1: unknown board kind 'modem'"},
      {"conference\nconference\n", "line 2: only one conference board"},
      {"ring_ms fast\n", "line 1: ring_ms needs 10..60000"},
      {"station 4\n", "line 1: '4' is not key=value"},
      {"fault device=dxxxB1C1\n", "line 1: fault needs call=NAME"},
  };
  for (const auto& c : bad) {
    Topology x;
    EXPECT_EQ(ParseTopology(c.text, &x, &error), -1) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  TempDir dir;
  EXPECT_EQ(ReadTopology("Boards.cfg", &t, &error), 1);  // no file: no boards
  WriteFile("Boards.cfg", "digital slots=x\n");
  EXPECT_EQ(ReadTopology("Boards.cfg", &t, &error), -1);
  EXPECT_EQ(error, "Boards.cfg: line 1: slots=1..32 is required");
}

// A simulation on a virtual clock: every wait moves time instead of taking it.
class SimTest : public ::testing::Test {
 protected:
  explicit SimTest(const char* topology =
                       "voice channels=2\nanalog channels=2 fax=1\ndigital slots=2\n"
                       "station stations=2 conf=3\nconference resources=4\nring_ms 1000\n") {
    std::string error;
    Topology t;
    EXPECT_EQ(ParseTopology(topology, &t, &error), 0) << error;
    sim_ = std::make_unique<SimBoards>(t);
  }
  // The next event of the handles within ms of virtual time.
  Event Next(std::initializer_list<int> handles, int ms = 60000) {
    Event ev;
    std::vector<int> h(handles);
    EXPECT_EQ(sim_->WaitEvent(h, ms, &ev), 0) << "no event within " << ms << " ms";
    return ev;
  }
  bool Quiet(int h, int ms) {
    Event ev;
    const int hs[] = {h};
    return sim_->WaitEvent(hs, ms, &ev) != 0;
  }
  // An analogue trunk's voice channel, opened and routed to its front end.
  int OpenAnalog(const char* name = "dxxxB2C1") {
    const int h = sim_->Open(Family::kVoice, name);
    int a = -1, v = -1;
    sim_->GetXmitSlot(h, kSideAnalog, &a);
    sim_->GetXmitSlot(h, kSideVoice, &v);
    sim_->Listen(h, kSideVoice, a);
    sim_->Listen(h, kSideAnalog, v);
    return h;
  }
  std::string File(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }

  ManualClock clock_{0, true};
  ScopedClock scoped_{clock_};
  TempDir dir_{TempDir::kStay};
  std::unique_ptr<SimBoards> sim_;
};

TEST_F(SimTest, AnalogueInboundCallPlayKeysRecordAndHangUp) {
  const int h = OpenAnalog();
  sim_->SetParm(h, kParmRingCount, 2);
  sim_->SetEventMask(h, kEvMaskRing);
  sim_->AddTone(h, ToneDef{kDisconnectTone});
  ASSERT_EQ(sim_->Ring("dxxxB2C1", "5551234", ""), 0);
  EXPECT_EQ(sim_->Ring("dxxxB2C1", "1", ""), -2);  // already ringing
  const int64_t t0 = TickMs();
  Event ev = Next({h});
  EXPECT_EQ(ev.type, kEvChannelState);
  EXPECT_EQ(ev.data, kCstRings);
  EXPECT_GE(TickMs() - t0, 2000);  // the second ring
  std::string caller;
  EXPECT_EQ(sim_->GetCallerId(h, &caller), 0);
  EXPECT_EQ(caller, "5551234");
  ASSERT_EQ(sim_->SetHook(h, true), 0);
  EXPECT_EQ(sim_->Port("dxxxB2C1")->state, PortState::kConnected);

  // A play of 8000 bytes lasts a second and reaches the far end whole.
  const std::string prompt(8000, 'p');
  const int fd = sim_->FileOpen(File("p.vox", prompt), false);
  const int64_t t1 = TickMs();
  ASSERT_EQ(sim_->Play(h, IoSource::File(fd), 0xC000, Terminations{}), 0);
  ev = Next({h});
  EXPECT_EQ(ev.type, kEvPlay);
  EXPECT_EQ(ev.data, kTermEndOfData);
  EXPECT_GE(TickMs() - t1, 1000);
  EXPECT_LT(TickMs() - t1, 1200);
  std::vector<Played> heard = sim_->TakeCaptured("dxxxB2C1");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].bytes, prompt);
  EXPECT_NE(heard[0].source.find("p.vox"), std::string::npos);

  // A key ends a play that ends on one digit; the far end heard only part.
  Terminations oneKey;
  oneKey.maxDigits = 1;
  ASSERT_EQ(sim_->Play(h, IoSource::File(fd), 0xC000, oneKey), 0);
  clock_.Advance(300);
  ASSERT_EQ(sim_->SendKeys("dxxxB2C1", "7#"), 0);
  ev = Next({h}, 0);
  EXPECT_EQ(ev.type, kEvPlay);
  EXPECT_EQ(ev.data, kTermDigit);
  heard = sim_->TakeCaptured("dxxxB2C1");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].bytes.size(), 2400u);
  sim_->FileClose(fd);

  // Digits are collected from the buffer; an empty buffer ends on the time limit.
  Terminations dig;
  dig.maxDigits = 1;
  dig.maxTimeMs = 200;
  for (const char* want : {"7", "#", ""}) {
    ASSERT_EQ(sim_->GetDigits(h, dig), 0);
    ev = Next({h});
    EXPECT_EQ(ev.type, kEvDigits);
    EXPECT_EQ(ev.text, want);
    EXPECT_EQ(ev.data, *want ? kTermDigit : kTermMaxTime);
  }

  // A record of the far end's audio, ended by loop current drop: the far end
  // hangs up and the disconnect tone is heard.
  sim_->FeedAudio("dxxxB2C1", std::string(800, 'a'));
  const int rfd = ::open((dir_ / "r.vox").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Terminations rec;
  rec.loopDrop = true;
  ASSERT_EQ(sim_->Record(h, IoSource::File(rfd), 0xC020, rec), 0);
  clock_.Advance(500);
  ASSERT_EQ(sim_->HangUp("dxxxB2C1"), 0);
  ev = Next({h}, 0);
  EXPECT_EQ(ev.type, kEvChannelState);
  EXPECT_EQ(ev.data, kCstToneOn);
  EXPECT_EQ(ev.data2, kDisconnectTone);
  ev = Next({h}, 0);
  EXPECT_EQ(ev.type, kEvRecord);
  EXPECT_EQ(ev.data, kTermLoopDrop);
  ::close(rfd);
  const std::string recorded = ReadFile(dir_ / "r.vox");
  ASSERT_EQ(recorded.size(), 4000u);  // 500 ms
  EXPECT_EQ(recorded.substr(0, 800), std::string(800, 'a'));
  EXPECT_EQ(recorded.substr(800), std::string(3200, char(0xD5)));  // then A-law silence
  EXPECT_EQ(sim_->Port("dxxxB2C1")->state, PortState::kIdle);
}

TEST_F(SimTest, ARingCountLoweredDuringTheRingsIsReachedAtTheNextRing) {
  const int h = OpenAnalog();
  sim_->SetParm(h, kParmRingCount, 2);
  sim_->SetEventMask(h, kEvMaskRing);
  ASSERT_EQ(sim_->Ring("dxxxB2C1", "", ""), 0);
  EXPECT_TRUE(Quiet(h, 1500));  // one ring of two
  sim_->SetParm(h, kParmRingCount, 1);
  const Event ev = Next({h});
  EXPECT_EQ(ev.data, kCstRings);
  EXPECT_EQ(TickMs(), 2000);
  EXPECT_TRUE(Quiet(h, 5000));  // once per call
}

TEST_F(SimTest, RecordEndsOnSilenceAndTimeAndAStop) {
  const int h = OpenAnalog();
  struct Case {
    const char* what;
    Terminations tpt;
    int64_t advance;  // -1: wait for the end; else stop after this
    int reason;
    size_t bytes;
  };
  Terminations silence;
  silence.silenceMs = 8000;
  Terminations limit;
  limit.maxTimeMs = 3000;
  limit.silenceMs = 8000;
  const Case cases[] = {
      {"silence after the fed audio", silence, -1, kTermSilence, 1600 + 64000},
      {"time limit first", limit, -1, kTermMaxTime, 24000},
      {"stopped", Terminations{}, 700, kTermStopped, 5600},
  };
  for (const Case& c : cases) {
    sim_->FeedAudio("dxxxB2C1", std::string(1600, 'x'));
    const int fd = ::open((dir_ / "r.vox").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(sim_->Record(h, IoSource::File(fd), 0xC020, c.tpt), 0) << c.what;
    if (c.advance >= 0) {
      clock_.Advance(c.advance);
      sim_->Stop(h);
    }
    const Event ev = Next({h});
    ::close(fd);
    EXPECT_EQ(ev.type, kEvRecord) << c.what;
    EXPECT_EQ(ev.data, c.reason) << c.what;
    EXPECT_EQ(ReadFile(dir_ / "r.vox").size(), c.bytes) << c.what;
  }
}

TEST_F(SimTest, AnalogueOutboundCallProgress) {
  const int h = OpenAnalog("dxxxB2C2");
  struct Case {
    const char* what;
    std::optional<Outcome> autoAnswer;
    std::optional<Outcome> answer;  // given by hand after the dial
    int cp;
    PortState after;
  };
  const Case cases[] = {
      {"answered", std::nullopt, Outcome::kConnected, kCpConnect, PortState::kConnected},
      {"busy", std::nullopt, Outcome::kBusy, kCpBusy, PortState::kSeized},
      {"fax tone", std::nullopt, Outcome::kFaxTone, kCpFaxTone, PortState::kConnected},
      {"no dial tone", std::nullopt, Outcome::kNoDialTone, kCpNoDialTone, PortState::kSeized},
      {"nobody answers", std::nullopt, std::nullopt, kCpNoAnswer, PortState::kSeized},
      {"answered by itself", Outcome::kConnected, std::nullopt, kCpConnect, PortState::kConnected},
  };
  for (const Case& c : cases) {
    sim_->SetAutoAnswer("dxxxB2C2", c.autoAnswer);
    ASSERT_EQ(sim_->SetHook(h, true), 0);
    ASSERT_EQ(sim_->Dial(h, "12345", true), 0) << c.what;
    EXPECT_EQ(sim_->Answer("dxxxB2C2", Outcome::kConnected), -2) << "still dialling: " << c.what;
    clock_.Advance(500);  // the digits are out
    EXPECT_TRUE(Quiet(h, 0));
    if (c.answer) {
      ASSERT_EQ(sim_->Answer("dxxxB2C2", *c.answer), 0) << c.what;
    }
    const Event ev = Next({h});
    EXPECT_EQ(ev.type, kEvCallProgress) << c.what;
    EXPECT_EQ(ev.data, c.cp) << c.what;
    EXPECT_EQ(sim_->CallProgressResult(h), c.cp) << c.what;
    const PortInfo p = *sim_->Port("dxxxB2C2");
    EXPECT_EQ(p.dialled, "12345") << c.what;
    EXPECT_EQ(p.state, c.after) << c.what;
    sim_->SetHook(h, false);
    EXPECT_EQ(sim_->Port("dxxxB2C2")->state, PortState::kIdle);
  }
  // DTMF dialled while connected goes to the far end; the dial takes 100 ms a digit.
  sim_->SetAutoAnswer("dxxxB2C2", Outcome::kConnected);
  sim_->SetHook(h, true);
  sim_->Dial(h, "9", true);
  EXPECT_EQ(Next({h}).type, kEvCallProgress);
  const int64_t t0 = TickMs();
  ASSERT_EQ(sim_->Dial(h, "*12", false), 0);
  EXPECT_EQ(Next({h}).type, kEvDial);
  EXPECT_EQ(TickMs() - t0, 300);
  EXPECT_EQ(sim_->Port("dxxxB2C2")->dtmf, "*12");
}

TEST_F(SimTest, DigitalCallControl) {
  int ld = -1;
  EXPECT_EQ(sim_->OpenLine(":P_isdn:N_dtiB1T1", &ld), -1);  // call control not started
  ASSERT_EQ(sim_->CallControlStart(), 0);
  ASSERT_EQ(sim_->OpenLine(":P_isdn:N_dtiB1T1", &ld), 0);
  EXPECT_EQ(sim_->OpenLine(":P_isdn:N_dtiB9T1", nullptr), -1);
  Event ev = Next({ld});
  ASSERT_TRUE(sim_->MetaEvent(ev));
  EXPECT_EQ(ev.gcEvent, kGcUnblocked);

  // Inbound: the offer comes once a wait is posted.
  ASSERT_EQ(sim_->Ring("dtiB1T1", "100", "200"), 0);
  EXPECT_TRUE(Quiet(ld, 1000));
  ASSERT_EQ(sim_->WaitCall(ld), 0);
  ev = Next({ld});
  EXPECT_EQ(ev.gcEvent, kGcOffered);
  std::string ani, dnis;
  EXPECT_EQ(sim_->GetCallInfo(ev.crn, CallInfo::kCallingNumber, &ani), 0);
  EXPECT_EQ(sim_->GetCallInfo(ev.crn, CallInfo::kCalledNumber, &dnis), 0);
  EXPECT_EQ(ani + "/" + dnis, "100/200");
  ASSERT_EQ(sim_->AnswerCall(ev.crn), 0);
  EXPECT_EQ(sim_->Port("dtiB1T1")->state, PortState::kConnected);
  ASSERT_EQ(sim_->HangUp("dtiB1T1"), 0);
  ev = Next({ld});
  EXPECT_EQ(ev.gcEvent, kGcDisconnected);
  EXPECT_EQ(sim_->ResultMsg(ld), "Normal clearing");
  EXPECT_EQ(sim_->DropCall(ev.crn, kCauseNormal), 0);
  EXPECT_EQ(sim_->ReleaseCall(ev.crn), 0);
  ASSERT_EQ(sim_->ResetLineDev(ld), 0);
  EXPECT_EQ(Next({ld}).gcEvent, kGcResetLineDev);

  // Outbound: alerting, then the far end's answer.
  struct Case {
    Outcome outcome;
    int gcEvent;
    const char* msg;
  };
  const Case cases[] = {{Outcome::kConnected, kGcConnected, "Success"},
                        {Outcome::kBusy, kGcDisconnected, "User busy"},
                        {Outcome::kNoAnswer, kGcDisconnected, ""}};
  for (const Case& c : cases) {
    MakeCallBlock block;
    block.callingNumber = "87654321";
    long crn = 0;
    ASSERT_EQ(sim_->MakeCall(ld, "4000", &block, &crn), 0);
    EXPECT_EQ(Next({ld}).gcEvent, kGcAlerting);
    ASSERT_EQ(sim_->Answer("dtiB1T1", c.outcome), 0);
    ev = Next({ld});
    EXPECT_EQ(ev.gcEvent, c.gcEvent);
    EXPECT_EQ(ev.crn, crn);
    EXPECT_EQ(sim_->ResultMsg(ld), c.msg);
    EXPECT_EQ(sim_->Port("dtiB1T1")->caller, "87654321");
    if (c.outcome == Outcome::kConnected) {
      EXPECT_EQ(sim_->BlindTransfer(crn, "8001", 20000), 0);
      EXPECT_EQ(sim_->Port("dtiB1T1")->transferredTo, "8001");
    }
    sim_->DropCall(crn, kCauseNormal);
    sim_->ReleaseCall(crn);
  }
  EXPECT_EQ(sim_->CloseLine(ld), 0);
  EXPECT_EQ(sim_->WaitCall(ld), -1);
}

TEST_F(SimTest, StationsRingAndSignalTheirHook) {
  const int s = sim_->Open(Family::kStation, "msiB1C1");
  ASSERT_GT(s, 0);
  sim_->SetStationEventMask(s, kStationEvMask);
  EXPECT_EQ(sim_->StationHookBit(s), kHookBitOn);
  // Three rings, nobody answers: the ring ends after three cadences.
  const int64_t t0 = TickMs();
  ASSERT_EQ(sim_->RingStation(s, 3), 0);
  EXPECT_EQ(sim_->Port("msiB1C1")->state, PortState::kRinging);
  Event ev = Next({s});
  EXPECT_EQ(ev.type, kEvStationRing);
  EXPECT_EQ(ev.data, kMsRingEnd);
  EXPECT_EQ(TickMs() - t0, 3000);
  // Picked up while ringing.
  ASSERT_EQ(sim_->RingStation(s, 10), 0);
  clock_.Advance(1500);
  ASSERT_EQ(sim_->OffHook("msiB1C1"), 0);
  ev = Next({s}, 0);
  EXPECT_EQ(ev.type, kEvStationSignal);
  EXPECT_EQ(ev.data, kMsOffHook);
  ev = Next({s}, 0);
  EXPECT_EQ(ev.type, kEvStationRing);
  EXPECT_EQ(ev.data, kMsRingOffHook);
  EXPECT_EQ(sim_->StationHookBit(s), kHookBitOff);
  EXPECT_EQ(sim_->RingStation(s, 1), -1);  // off-hook
  EXPECT_EQ(sim_->ErrorText(s), "Station is off-hook");
  EXPECT_EQ(sim_->HookFlash("msiB1C1"), 0);
  EXPECT_EQ(Next({s}, 0).data, kMsHookFlash);
  ASSERT_EQ(sim_->OnHook("msiB1C1"), 0);
  EXPECT_EQ(Next({s}, 0).data, kMsOnHook);
  EXPECT_EQ(sim_->OnHook("msiB1C1"), -2);
  EXPECT_EQ(sim_->Ring("msiB1C1", "", ""), -2);
}

TEST_F(SimTest, ConferencesCountResourcesAndConnectParties) {
  const int board = sim_->Open(Family::kStation, "msiB1");
  const int dcb = sim_->Open(Family::kConference, "dcbB1D1");
  ASSERT_GT(board, 0);
  ASSERT_GT(dcb, 0);
  EXPECT_EQ(sim_->ResourceCount(board), 3);
  ConfParty st;
  st.selector = kSelStation;
  st.channel = 1;
  int id = -1;
  ASSERT_EQ(sim_->EstablishConf(board, {&st, 1}, kConfAttrDefault, &id), 0);
  EXPECT_EQ(sim_->Listening("msiB1C1", kSideStation), st.listenSlot);  // the station is connected
  EXPECT_EQ(sim_->ResourceCount(board), 2);
  ConfParty trunk;
  trunk.channel = 3;  // a time slot
  ASSERT_EQ(sim_->AddToConf(board, id, &trunk), 0);
  EXPECT_GE(trunk.listenSlot, 0);
  EXPECT_EQ(sim_->AddToConf(board, id, &trunk), -1);  // already in
  ConfParty another;
  another.channel = 4;
  ASSERT_EQ(sim_->AddToConf(board, id, &another), 0);
  ConfParty full;
  full.channel = 5;
  EXPECT_EQ(sim_->AddToConf(board, id, &full), -1);
  EXPECT_EQ(sim_->ErrorText(board), "No conference resources available");
  EXPECT_EQ(sim_->RemoveFromConf(board, id, trunk), 0);
  EXPECT_EQ(sim_->RemoveFromConf(board, id, trunk), -1);
  EXPECT_EQ(sim_->DeleteConf(board, id), 0);
  EXPECT_EQ(sim_->Listening("msiB1C1", kSideStation), -1);
  EXPECT_EQ(sim_->ResourceCount(board), 3);
  EXPECT_EQ(sim_->DeleteConf(board, id), -1);
  // The conference board takes time slots only.
  st.listenSlot = -1;
  EXPECT_EQ(sim_->EstablishConf(dcb, {&st, 1}, kConfAttrDefault, &id), -1);
  ConfParty slot;
  slot.channel = 7;
  ASSERT_EQ(sim_->EstablishConf(dcb, {&slot, 1}, kConfAttrDefault, &id), 0);
  EXPECT_EQ(sim_->ResourceCount(dcb), 3);
  const std::vector<std::string> calls = CallNames(sim_->Trace());
  EXPECT_TRUE(
      InOrder(calls, {"ms_estconf", "ms_addtoconf", "ms_remfromconf", "ms_delconf", "dcb_estconf", "dcb_dsprescount"}));
}

TEST_F(SimTest, FaxSendAndReceiveThroughTheBus) {
  const int v = OpenAnalog("dxxxB2C1");
  const int fx = sim_->Open(Family::kFax, "dxxxB2C1");
  ASSERT_GT(fx, 0);
  EXPECT_EQ(sim_->Open(Family::kFax, "dxxxB2C2"), -1);  // no fax side
  EXPECT_EQ(sim_->FaxState(fx), kFaxStateIdle);
  // Route the front end to the fax channel, as the fax pool does.
  int a = -1, f = -1;
  sim_->GetXmitSlot(v, kSideAnalog, &a);
  sim_->GetXmitSlot(fx, kSideFax, &f);
  sim_->Listen(fx, kSideFax, a);
  sim_->Listen(v, kSideAnalog, f);

  // Nobody on the line: the send fails after the set-up time.
  const int fd = sim_->FileOpen(File("page.txt", std::string(2000, 't')), false);
  ASSERT_EQ(sim_->FaxSend(fx, fd, false, 0x800C), 0);
  EXPECT_NE(sim_->FaxState(fx), kFaxStateIdle);
  Event ev = Next({fx});
  EXPECT_EQ(ev.type, kEvFaxError);

  // In a call: phase B, a phase D per page, then sent.
  sim_->Ring("dxxxB2C1", "", "");
  sim_->SetHook(v, true);
  ASSERT_EQ(sim_->FaxSend(fx, fd, false, 0x800C), 0);
  std::vector<int> types;
  do {
    ev = Next({fx});
    types.push_back(ev.type);
  } while (ev.type != kEvFaxSent && ev.type != kEvFaxError);
  EXPECT_EQ(types, (std::vector<int>{kEvFaxPhaseB, kEvFaxPhaseD, kEvFaxSent}));
  EXPECT_EQ(sim_->FaxPages(fx), 1);
  ASSERT_EQ(sim_->Port("dxxxB2C1")->faxesReceived.size(), 1u);
  EXPECT_EQ(sim_->Port("dxxxB2C1")->faxesReceived[0], std::string(2000, 't'));
  sim_->FileClose(fd);

  // Receive: the far end's fax is written to the file and its pages counted.
  std::string tiff = "II*\0\x08\0\0\0"s;  // one IFD with no entries and no next
  tiff += std::string("\0\0\0\0\0\0", 6);
  sim_->FeedFax("dxxxB2C1", tiff);
  const int out = sim_->FileOpen((dir_ / "in.tif"), true);
  EXPECT_EQ(sim_->FaxReceive(fx, out), 1);
  EXPECT_EQ(sim_->FaxReceive(fx, out), -1);  // nothing more to receive
  EXPECT_EQ(sim_->LastError(fx), 263);
  sim_->FileClose(out);
  EXPECT_EQ(ReadFile(dir_ / "in.tif"), tiff);
}

TEST_F(SimTest, WaitersAreWokenAndToldWhenTimeMatters) {
  const int h = OpenAnalog();
  EXPECT_EQ(sim_->NextDueMs(), -1);  // nothing scheduled
  sim_->Ring("dxxxB2C1", "", "");
  EXPECT_EQ(sim_->NextDueMs(), 1000);  // the first ring
  // An event queued for a device notifies the wake event given for it.
  WakeEvent wake;
  sim_->SetNotify(h, &wake);
  sim_->SetHook(h, true);
  Terminations dig;
  dig.maxDigits = 2;
  ASSERT_EQ(sim_->GetDigits(h, dig), 0);
  const WakeEvent::Ticket before = wake.Take();
  sim_->SendKeys("dxxxB2C1", "1");
  EXPECT_EQ(wake.Take(), before);  // one digit is not enough
  sim_->SendKeys("dxxxB2C1", "2");
  EXPECT_NE(wake.Take(), before);
  EXPECT_EQ(Next({h}, 0).text, "12");
  sim_->SetNotify(h, nullptr);
}

TEST_F(SimTest, InjectedFaults) {
  // A device that fails to open, a number of times.
  sim_->FailCall("dx_open", "dxxxB1C1", 1, 5, "Device busy");
  EXPECT_EQ(sim_->Open(Family::kVoice, "dxxxB1C1"), -1);
  const int h = sim_->Open(Family::kVoice, "dxxxB1C1");
  EXPECT_GT(h, 0);
  // A refused call sets the device's error.
  sim_->FailCall("dx_listen", "dxxxB1C1", -1, 7, "Bus error");
  EXPECT_EQ(sim_->Listen(h, kSideVoice, 3), -1);
  EXPECT_EQ(sim_->LastError(h), 7);
  EXPECT_EQ(sim_->ErrorText(h), "Bus error");
  EXPECT_EQ(sim_->Listen(h, kSideVoice, 3), -1);  // until cleared
  // An event that never comes.
  sim_->DropEvents("dxxxB1C1", kEvPlay);
  auto mem = std::make_shared<const std::string>(80, 'm');
  ASSERT_EQ(sim_->Play(h, IoSource::Memory(mem), 0xC000, Terminations{}), 0);
  EXPECT_TRUE(Quiet(h, 5000));
  // A board error event.
  EXPECT_EQ(sim_->RaiseError("dxxxB1C1", "DSP fault"), 0);
  Event ev = Next({h}, 0);
  EXPECT_EQ(ev.type, kEvVoiceError);
  EXPECT_EQ(ev.text, "DSP fault");
  EXPECT_EQ(sim_->RaiseError("dxxxB9C9", "x"), -1);
  sim_->ClearFaults();
  EXPECT_EQ(sim_->Listen(h, kSideVoice, 3), 0);
  // Every call was traced, failures with -1.
  const std::vector<TraceEntry> trace = sim_->Trace();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[0].call, "dx_open");
  EXPECT_EQ(trace[0].device, "dxxxB1C1");
  EXPECT_EQ(trace[0].result, -1);
  EXPECT_EQ(trace.back().call, "dx_listen");
  EXPECT_EQ(trace.back().result, 0);
  // Calls on a handle of the wrong kind fail without touching anything.
  const int st = sim_->Open(Family::kStation, "msiB1C1");
  EXPECT_EQ(sim_->Play(st, IoSource::Memory(mem), 0, Terminations{}), -1);
  EXPECT_EQ(sim_->Close(9999), -1);
}

}  // namespace
}  // namespace hv::board
