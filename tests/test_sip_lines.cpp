// SIP lines against real peers: every tests/sip/CASE/ directory is one case.
// Its files are copied into a temporary program directory with the
// placeholders {NAME} replaced (ports chosen per run), its case.txt steps
// run in order, and afterwards every NAME.out file must equal what the lines
// printed into NAME.txt. Steps (one per line, # starts a comment):
//
//   pcap FILE PART...          tests/sip/make_pcap.py FILE PART...
//   tone FILE HZ MS KIND       a voice file (wav16, wavalaw, alaw)
//   port NAME                  {NAME} := a free UDP port
//   capture NAME               {NAME} := the port of an RTP receiver; what
//                              it receives is NAME.wav at the end
//   uas NAME SCENARIO ARG...   sipp as a UAS on port {NAME}, in the
//                              background (must exit 0 by the end)
//   sound CAPTURE FEED         the file sound device: what virtual lines play
//                              goes to CAPTURE, what they record is FEED
//   start                      the line manager loads HvTelRun.cfg
//   uac SCENARIO ARG...        sipp calls hvtel's SIP port and must exit 0
//   uac-bg SCENARIO ARG...     the same in the background
//   wait LINE TEXT             until _stdoutLINE.txt holds TEXT (60 s)
//   contains FILE REF [MS]     (at the end) FILE's voice holds REF's voice (or
//                              some MS-long piece of its sound)
//   conference PLAY REC        lines 0 and 1 join a room (their call objects'
//                              room operations); PLAY is played into it and
//                              the room recorded into REC
//   registered                 until the account of line 0's card is registered
//   faxdata                    {FAXDATA} is the fax code table and fonts made
//                              at build time (skipped when they were not)
//   samepage FILE REF          (at the end) the fax FILE holds REF's page
//   rejected N                 (at the end) the SIP card refused N requests
//
// {SIP_PORT}, {RTP_MIN} and {RTP_MAX} are always set; a port named UAC is
// the one sipp's UAC calls from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/runcfg.h"
#include "fax_test_support.h"
#include "line_test_support.h"
#include "lines/sip/sip_card.h"
#include "lines/teldrive.h"
#include "lines/wave_file.h"
#include "sip_peer.h"
#include "tel_script_env.h"

namespace hv::testing {
namespace {

namespace fs = std::filesystem;

const fs::path& CaseRoot() {
  static const fs::path root = fs::path(HVTEL_SOURCE_DIR) / "tests" / "sip";
  return root;
}

std::vector<std::string> Cases() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(CaseRoot())) {
    if (e.is_directory() && fs::exists(e.path() / "case.txt")) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Substitute(std::string text, const std::map<std::string, std::string>& vars) {
  for (const auto& [k, v] : vars) {
    const std::string key = "{" + k + "}";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + v.size())) {
      text.replace(at, key.size(), v);
    }
  }
  return text;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

void WriteWav(const std::string& file, const std::vector<int16_t>& samples) {
  auto bytes = MakeWaveHeader(WaveFormat::Pcm16(), uint32_t(samples.size() * 2));
  const auto* p = reinterpret_cast<const uint8_t*>(samples.data());
  bytes.insert(bytes.end(), p, p + samples.size() * 2);
  WriteFile(file, std::string(bytes.begin(), bytes.end()));
}

// Whether `ref`, without the silence at its ends (G.711 silence decodes to
// small values), appears in `hay` sample for sample.
bool Holds(const std::vector<int16_t>& hay, const std::vector<int16_t>& ref) {
  auto loud = [](int16_t s) { return s > 16 || s < -16; };
  const auto first = std::find_if(ref.begin(), ref.end(), loud);
  const auto last = std::find_if(ref.rbegin(), ref.rend(), loud).base();
  if (first >= last) return false;
  return std::search(hay.begin(), hay.end(), first, last) != hay.end();
}

class SipLines : public LineTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void TearDown() override {
    drive_.reset();
    InstallSoundDevice(null_.get());
    sound_.reset();
    InstallTelDrive(nullptr);
    LineTest::TearDown();
  }
  std::unique_ptr<FileSoundDevice> sound_;
  std::unique_ptr<TagTelDrive> drive_;
  TagRunCfg cfg_;
};

TEST_P(SipLines, RunsItsCase) {
  if (!HaveProgram("sipp")) GTEST_SKIP() << "sipp (Debian sip-tester) is not installed";
  const fs::path dir = CaseRoot() / GetParam();
  std::map<std::string, std::string> vars;
  vars["SIP_PORT"] = std::to_string(FreePort(/*tcpToo=*/true));
  const int rtp = FreePortRange(64);
  vars["RTP_MIN"] = std::to_string(rtp);
  vars["RTP_MAX"] = std::to_string(rtp + 63);
  vars["SRC"] = (CaseRoot()).string();
  vars["FAXDATA"] = faxtest::FaxData().string();

  std::vector<std::unique_ptr<Child>> background;
  std::map<std::string, std::unique_ptr<RtpReceiver>> captures;
  std::vector<std::vector<std::string>> endChecks;
  auto copyCase = [&] {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      WriteFile(e.path().filename(), Substitute(ReadFile(e.path()), vars));
    }
  };
  auto sipp = [&](const std::vector<std::string>& w, bool server, const std::string& name) {
    std::vector<std::string> argv = {"sipp",     "-sf",        w[server ? 2 : 1], "-i",  "127.0.0.1",
                                     "-m",       "1",          "-timeout",        "30s", "-timeout_error",
                                     "-nostdin", "-trace_err", "-timer_resol",    "10"};
    if (server) {
      argv.insert(argv.end(), {"-p", vars[name]});
    } else {
      const std::string local = vars.count("UAC") ? vars["UAC"] : std::to_string(FreePort());
      argv.insert(argv.end(), {"-p", local, "127.0.0.1:" + vars["SIP_PORT"]});
    }
    argv.insert(argv.end(), {"-mp", std::to_string(FreePortRange(4))});
    for (size_t i = server ? 3 : 2; i < w.size(); ++i) argv.push_back(Substitute(w[i], vars));
    return std::make_unique<Child>(argv, "sipp_" + name + ".log");
  };

  copyCase();
  const std::string steps = ReadFile(dir / "case.txt");
  std::istringstream in(steps);
  int uacCount = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> w = Words(line);
    if (w.empty()) continue;
    const std::string& verb = w[0];
    SCOPED_TRACE(line);
    if (verb == "pcap") {
      std::string cmd = "python3 " + (CaseRoot() / "make_pcap.py").string();
      for (size_t i = 1; i < w.size(); ++i) cmd += " " + w[i];
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    } else if (verb == "tone") {
      WriteTone(w.at(1), std::stoi(w.at(2)), std::stoi(w.at(3)), w.at(4));
    } else if (verb == "port") {
      vars[w.at(1)] = std::to_string(FreePort());
      copyCase();
    } else if (verb == "capture") {
      captures[w.at(1)] = std::make_unique<RtpReceiver>();
      vars[w[1]] = std::to_string(captures[w[1]]->Port());
      copyCase();
    } else if (verb == "uas") {
      vars[w.at(1)] = std::to_string(FreePort());
      copyCase();
      background.push_back(sipp(w, true, w[1]));
      usleep(300 * 1000);  // sipp binds its port
    } else if (verb == "sound") {
      FileSoundOptions o;
      o.capture_path = w.at(1);
      o.feed_path = w.at(2);
      sound_ = std::make_unique<FileSoundDevice>(o);
      InstallSoundDevice(sound_.get());
    } else if (verb == "start") {
      Records(16);
      cfg_ = TagRunCfg();
      drive_ = std::make_unique<TagTelDrive>("HvTelRun.cfg", &cfg_);
      ASSERT_EQ(drive_->status, 0);
      InstallTelDrive(drive_.get());
      ASSERT_EQ(drive_->Reload("HvTelRun.cfg"), 0);
    } else if (verb == "uac" || verb == "uac-bg") {
      auto child = sipp(w, false, "uac" + std::to_string(++uacCount));
      if (verb == "uac-bg") {
        background.push_back(std::move(child));
      } else {
        EXPECT_EQ(child->Wait(40000), 0) << ReadFile(child->log) << ReadFile("errmsg0.txt");
      }
    } else if (verb == "wait") {
      const std::string file = "_stdout" + w.at(1) + ".txt";
      const std::string text = line.substr(line.find(w[1], 4) + w[1].size() + 1);
      EXPECT_TRUE(WaitFor([&] { return ReadFile(file).find(text) != std::string::npos; }, 60000))
          << file << " never held '" << text << "': " << ReadFile(file) << ReadFile("errmsg" + w[1] + ".txt");
    } else if (verb == "registered") {
      int kind = 0;
      TagHvCall* c = drive_ ? drive_->GetCall(0, &kind) : nullptr;
      ASSERT_TRUE(c && kind == kCardSip);
      auto* card = static_cast<TagSipCard*>(c->card);
      EXPECT_TRUE(WaitFor([&] { return card->Stack().AccountState("") == 1; }, 10000)) << "not registered";
    } else if (verb == "conference") {
      // The room operations a room table drives, on lines 0 and 1.
      int kind = 0;
      TagHvCall* a = drive_->GetCall(0, &kind);
      TagHvCall* b = drive_->GetCall(1, &kind);
      ASSERT_TRUE(a && b);
      int sess = 0, rec = 0, play = 0;
      ASSERT_EQ(a->CreateConfRoom(1, sess), 0);
      ASSERT_GT(sess, 0);
      EXPECT_EQ(a->JoinConfRoom(sess, 1, 0), 0);
      EXPECT_EQ(b->JoinConfRoom(sess, 1, 0), 0);
      EXPECT_EQ(a->StartConfRecord(sess, 1, w.at(2), rec), 0);
      EXPECT_EQ(a->StartConfPlay(sess, 1, w.at(1), play), 0);
      EXPECT_GT(rec, 0);
      EXPECT_GT(play, 0);
      EXPECT_TRUE(WaitFor([&] { return a->IsConfPlayEnd(sess, 1, play) == 1; }, 10000));
      usleep(300 * 1000);  // the last frames reach the callers
      EXPECT_EQ(a->StopConfPlay(sess, 1, play), 0);
      EXPECT_EQ(a->StopConfRecord(sess, 1, rec), 0);
      EXPECT_EQ(b->ExitConfRoom(sess, 1), 0);
      EXPECT_EQ(a->ExitConfRoom(sess, 1), 0);
      EXPECT_EQ(a->CloseConfRoom(sess, 1), 0);
      EXPECT_EQ(a->CloseConfRoom(sess, 1), -1) << "a room closes once";
    } else if (verb == "faxdata") {
      REQUIRE_FAX_DATA();
    } else if (verb == "contains" || verb == "rejected" || verb == "samepage") {
      endChecks.push_back(w);
    } else {
      FAIL() << "unknown step " << verb;
    }
  }
  for (size_t i = 0; i < background.size(); ++i) {
    EXPECT_EQ(background[i]->Wait(40000), 0) << ReadFile(background[i]->log);
  }
  uint64_t rejected = 0;
  if (drive_) {
    int kind = 0;
    if (TagHvCall* c = drive_->GetCall(0, &kind); c && kind == kCardSip) {
      rejected = static_cast<TagSipCard*>(c->card)->Stack().Rejected();
    }
  }
  drive_.reset();
  InstallTelDrive(nullptr);
  InstallSoundDevice(null_.get());
  sound_.reset();
  for (auto& [name, rx] : captures) WriteWav(name + ".wav", rx->Stop());
  for (const auto& c : endChecks) {
    if (c[0] == "contains") {
      const std::vector<int16_t> ref = VoiceSamples(c.at(2));
      const std::vector<int16_t> hay = VoiceSamples(c[1]);
      bool held = false;
      if (c.size() > 3) {
        // Some MS-long piece of the reference's sound (a path whose start
        // or whose timing on a busy machine may drop a frame).
        auto loud = [](int16_t v) { return std::abs(v) > 16; };
        const auto first = std::find_if(ref.begin(), ref.end(), loud);
        const auto last = std::find_if(ref.rbegin(), ref.rend(), loud).base();
        const long piece = long(std::stoul(c[3]) * 8);
        for (auto at = first; !held && last - at >= piece; at += 160) {
          held = std::search(hay.begin(), hay.end(), at, at + piece) != hay.end();
        }
      } else {
        held = Holds(hay, ref);
      }
      const auto loudCount = std::count_if(hay.begin(), hay.end(), [](int16_t v) { return std::abs(v) > 16; });
      EXPECT_TRUE(held) << c[1] << " (" << hay.size() << " samples, " << loudCount
                        << " loud) does not hold the voice of " << c[2];
    } else if (c[0] == "samepage") {
      faxtest::TiffErrors errors;
      faxtest::TiffPage got, want;
      EXPECT_TRUE(faxtest::ReadTiff(c.at(1), &got)) << c[1] << " is no fax libtiff reads";
      EXPECT_TRUE(faxtest::ReadTiff(c.at(2), &want)) << c[2];
      EXPECT_EQ(faxtest::TiffErrors::text(), "");
      EXPECT_FALSE(want.rows.empty());
      EXPECT_TRUE(got.rows == want.rows) << c[1] << " does not hold the page of " << c[2];
    } else {
      EXPECT_EQ(rejected, std::stoull(c.at(1))) << "requests refused";
    }
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".out") continue;
    const fs::path got = fs::path(e.path().filename()).replace_extension(".txt");
    EXPECT_EQ(ReadFile(got), Substitute(ReadFile(e.path()), vars)) << got;
  }
}

INSTANTIATE_TEST_SUITE_P(Case, SipLines, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
}  // namespace hv::testing
