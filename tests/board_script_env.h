// What a script file on a board line needs around its run, from its
// directives (beside those of tests/tel_script_env.h): the simulated boards
// of a topology with the board driver on them, the script's line (card line
// 0; peers run on the card lines of their numbers), the far ends driven
// while the script runs, and checks of the runtime's trace and the far ends
// afterwards. Use "//@ clock scaled N" with it: the far ends act on the
// process clock.
//
//   //@ line board                 the script runs on card line 0 of the boards
//   //@ boards LINE...             one line of the topology (Boards.cfg syntax)
//   //@ protocol TEXT              Protocol.ini holds this line
//   //@ runcfg KEY VALUE           a run configuration key for the run
//   //@ bridge LINE1 LINE2         the far ends of two card lines are one call
//   //@ at LINE far VERB CARDLINE ARGS... [after MS] [run N]
//                                  before the operation on source line LINE
//                                  (its N-th run), or MS ms of the clock after
//                                  it, the far end of CARDLINE:
//        ring CALLER CALLEE        calls in ("-": no number)
//        keys DIGITS               presses keys
//        hangup                    hangs up
//        offhook, onhook           a station's handset is lifted, put down
//        answer OUTCOME            answers the line's outbound call
//        autoanswer OUTCOME|off    answers the line's next calls by itself
//        feed FILE                 sends the voice data of FILE (a WAV file)
//        fax FILE                  sends FILE as its fax
//        signalling TEXT           raw signalling its calls carry
//        abort                     (not the far end) the line is told to stop
//                                  its operation, as a stop of the line does
//        fault CALL [TIMES [CODE]] the runtime call fails on the line's
//                                  device: its line device for gc_ calls,
//                                  else its voice channel (CARDLINE -: any)
//   //@ calls CALL...              after the run: these runtime calls were
//                                  made in this order (others between)
//   //@ count CALL N               after the run: CALL was made N times
//   //@ farend CARDLINE KEY=VALUE...  after the run: the far end's state,
//                                  caller, callee, dialled, dtmf,
//                                  transferred, hangups, faxes, signalling
//   //@ heard CARDLINE NAME...      after the run: what the line played to the
//                                  far end, by file name ("memory", "dtmf")
//   //@ voice CARDLINE FILE...      after the run: what the far end heard is the
//                                  voice of the files one after another, as A-law
//   //@ alaw FILE [FED...]         after the run: FILE is an A-law WAV file
//                                  (whose voice begins with that of the FEDs)
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/runcfg.h"
#include "lines/board/dlggc_call.h"
#include "lines/board/dlggc_drive.h"
#include "lines/board/dlguser_call.h"
#include "lines/board/sim_boards.h"
#include "lines/sample_codec.h"
#include "lines/wave_file.h"
#include "script_run_support.h"
#include "tel_script_env.h"

namespace hv::testing {

class BoardScriptEnv {
 public:
  static constexpr size_t kShownCalls = 200;

  // Takes the board directives out of e.other; call in the work dir, before
  // the run and before the other environments read theirs.
  explicit BoardScriptEnv(ScriptExpectations& e) : savedCfg_(TheRunCfg()) {
    std::vector<std::vector<std::string>> rest;
    for (auto& d : e.other) {
      const std::string& verb = d[0];
      if (verb == "line" && d.size() > 1 && d[1] == "board") {
        active_ = true;
      } else if (verb == "boards") {
        for (size_t i = 1; i < d.size(); ++i) topology_ += (i > 1 ? " " : "") + d[i];
        topology_ += "\n";
      } else if (verb == "protocol" && d.size() > 1) {
        WriteFile("Protocol.ini", d[1] + "\n");
      } else if (verb == "runcfg" && d.size() > 2) {
        WriteFile("runcfg.tmp", d[1] + " = " + d[2] + "\n");
        EXPECT_EQ(ReadCfgFile("runcfg.tmp", &TheRunCfg()), 0);
      } else if (verb == "bridge" && d.size() > 2) {
        bridges_.push_back(d);
      } else if (verb == "calls" || verb == "count" || verb == "farend" || verb == "heard" || verb == "voice" ||
                 verb == "alaw") {
        checks_.push_back(d);
      } else {
        rest.push_back(std::move(d));
        continue;
      }
    }
    e.other = std::move(rest);
  }

  ~BoardScriptEnv() {
    Stop();
    TheRunCfg() = savedCfg_;
  }

  bool Active() const { return active_; }

  // While it lives the boards run; it goes before the clock they run on.
  class Running {
   public:
    explicit Running(BoardScriptEnv* env) : env_(env) {}
    ~Running() {
      if (env_) env_->Stop();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    BoardScriptEnv* env_;
  };

  // Builds the boards and the driver on the clock installed now.
  [[nodiscard]] std::unique_ptr<Running> Start() {
    if (!active_) return nullptr;
    board::Topology t;
    std::string error;
    EXPECT_EQ(board::ParseTopology(topology_, &t, &error), 0) << error;
    sim_ = std::make_shared<board::SimBoards>(t);
    sim_->StartTimerThread();
    drive_ = std::make_unique<TagDlgGcDrive>(sim_);
    for (const auto& b : bridges_) {
      EXPECT_EQ(sim_->Bridge(Port(b[1]), Port(b[2])), 0) << "bridge " << b[1] << " " << b[2];
    }
    return std::make_unique<Running>(this);
  }

  // The far ends stop acting, the driver and the boards go.
  void Stop() {
    JoinActions();
    drive_.reset();
    sim_.reset();
  }

  // The call object of card line `line` (its line number too).
  std::unique_ptr<TagHvCall> MakeCall(int line) {
    std::unique_ptr<TagHvCall> call;
    if (line < drive_->TotalLines()) {
      call = std::make_unique<TagDlgGcCall>(line, line, drive_.get(), drive_->Trunk(line));
    } else if (line < drive_->telCount) {
      call = std::make_unique<TagDlgUserCall>(line, line, drive_.get(), drive_->Station(line - drive_->TotalLines()));
    } else {
      ADD_FAILURE() << "no card line " << line;
      return nullptr;
    }
    std::string name;
    drive_->GetLineName(line, name);
    call->SetLineName(name);
    std::lock_guard lock(mu_);
    calls_[line] = call.get();
    return call;
  }

  ScriptLineSetup MakeLine() {
    ScriptLineSetup s;
    s.call = MakeCall(0);
    s.extra = [this](const ScriptDirective& d) { return Act(d); };
    return s;
  }

  board::SimBoards& Sim() { return *sim_; }

  // Waits for the far ends' delayed actions: they reach the lines' call
  // objects, so they end before the run's calls go.
  void JoinActions() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(actions_);
    }
    for (auto& t : threads) t.join();
  }

  // The checks after the run.
  void Check() {
    JoinActions();
    if (!active_) return;
    for (const auto& d : checks_) {
      if (d[0] == "calls") CheckCalls(d);
      if (d[0] == "count") CheckCount(d);
      if (d[0] == "farend") CheckFarEnd(d);
      if (d[0] == "heard") CheckHeard(d);
      if (d[0] == "voice") CheckVoice(d);
      if (d[0] == "alaw") CheckALaw(d);
    }
  }

 private:
  // The far end of a card line ("-": none).
  std::string Port(const std::string& line) const {
    if (line == "-") return {};
    const std::string port = drive_->PortName(std::stoi(line));
    EXPECT_FALSE(port.empty()) << "no card line " << line;
    return port;
  }

  bool Act(const ScriptDirective& d) {
    if (d.action != "far") return false;
    std::vector<std::string> w = d.words;
    int64_t after = -1;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
      if (w[i] == "after") {
        after = std::stoll(w[i + 1]);
        w.erase(w.begin() + long(i), w.begin() + long(i) + 2);
        break;
      }
    }
    if (w.size() < 2) {
      ADD_FAILURE() << "far needs a verb and a card line";
      return true;
    }
    if (after < 0) {
      Far(w);
    } else {
      std::lock_guard lock(mu_);
      actions_.emplace_back([this, w, after] {
        SleepMs(after);
        Far(w);
      });
    }
    return true;
  }

  void Far(const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    const std::string port = Port(w[1]);
    auto arg = [&](size_t i) { return i < w.size() && w[i] != "-" ? w[i] : std::string(); };
    board::Outcome o{};
    int rc = -9;
    if (verb == "ring") {
      rc = sim_->Ring(port, arg(2), arg(3));
    } else if (verb == "keys") {
      rc = sim_->SendKeys(port, arg(2));
    } else if (verb == "hangup") {
      rc = sim_->HangUp(port);
    } else if (verb == "offhook" || verb == "onhook") {
      rc = verb == "offhook" ? sim_->OffHook(port) : sim_->OnHook(port);
    } else if (verb == "answer" && board::ParseOutcome(arg(2), &o)) {
      rc = sim_->Answer(port, o);
    } else if (verb == "autoanswer") {
      rc = arg(2) == "off"                   ? sim_->SetAutoAnswer(port, std::nullopt)
           : board::ParseOutcome(arg(2), &o) ? sim_->SetAutoAnswer(port, o)
                                             : -9;
    } else if (verb == "feed") {
      rc = sim_->FeedAudio(port, VoiceData(arg(2)));
    } else if (verb == "fax") {
      rc = sim_->FeedFax(port, ReadFile(arg(2)));
    } else if (verb == "signalling") {
      rc = sim_->SetCallSignalling(port, arg(2));
    } else if (verb == "abort") {
      std::lock_guard lock(mu_);
      auto it = calls_.find(std::stoi(w[1]));
      if (it != calls_.end()) it->second->abortFlag.store(1);
      rc = it != calls_.end() ? 0 : -1;
    } else if (verb == "fault") {
      const int times = w.size() > 3 ? std::stoi(w[3]) : -1;
      const int code = w.size() > 4 ? std::stoi(w[4]) : 1;
      sim_->FailCall(arg(2), port.empty() ? "" : DeviceOf(w[1], arg(2)), times, code);
      rc = 0;
    }
    EXPECT_EQ(rc, 0) << "far " << verb << " " << w[1];
  }

  // The device of a trunk a runtime call is made on: the call-control line
  // device for the call-control calls, else the voice channel.
  std::string DeviceOf(const std::string& line, const std::string& call) const {
    auto* trunk = dynamic_cast<TagDlgGcCall*>(drive_->TrunkCall(std::stoi(line)));
    if (!trunk) return "";
    const bool control = call.rfind("gc_", 0) == 0 && trunk->CallControlDevice() >= 0;
    return sim_->DeviceName(control ? trunk->CallControlDevice() : trunk->VoiceDevice());
  }

  // The voice data of a WAV file (the whole file otherwise).
  static std::string VoiceData(const std::string& file) {
    const std::string bytes = ReadFile(file);
    const auto layout = ParseWave(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!layout) return bytes;
    return bytes.substr(size_t(layout->data_offset), size_t(layout->data_length));
  }

  void CheckCalls(const std::vector<std::string>& d) {
    const std::vector<std::string> want(d.begin() + 1, d.end());
    const std::vector<std::string> calls = board::CallNames(sim_->Trace());
    if (board::InOrder(calls, want)) return;
    // The last calls made (a long run makes many).
    std::string got;
    for (size_t i = calls.size() > kShownCalls ? calls.size() - kShownCalls : 0; i < calls.size(); ++i) {
      got += calls[i] + " ";
    }
    ADD_FAILURE() << "the calls were not made in this order:" << Joined(want) << "\nlast calls made: " << got;
  }

  void CheckCount(const std::vector<std::string>& d) {
    const std::vector<std::string> calls = board::CallNames(sim_->Trace());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), d.at(1)), std::stol(d.at(2))) << "calls of " << d[1];
  }

  void CheckFarEnd(const std::vector<std::string>& d) {
    const auto p = sim_->Port(Port(d.at(1)));
    ASSERT_TRUE(p) << "no far end of " << d[1];
    for (size_t i = 2; i < d.size(); ++i) {
      const size_t eq = d[i].find('=');
      const std::string key = d[i].substr(0, eq);
      const std::string want = eq == std::string::npos ? "" : d[i].substr(eq + 1);
      std::string got;
      if (key == "state") got = board::PortStateName(p->state);
      if (key == "caller") got = p->caller;
      if (key == "callee") got = p->callee;
      if (key == "dialled") got = p->dialled;
      if (key == "dtmf") got = p->dtmf;
      if (key == "transferred") got = p->transferredTo;
      if (key == "hangups") got = std::to_string(p->lineHangups);
      if (key == "faxes") got = std::to_string(p->faxesReceived.size());
      if (key == "signalling") got = p->signalling;
      EXPECT_EQ(got, want) << "far end of " << d[1] << ": " << key;
    }
  }

  void CheckHeard(const std::vector<std::string>& d) {
    std::vector<std::string> got;
    for (const board::Played& p : sim_->Captured(Port(d.at(1)))) {
      got.push_back(std::filesystem::path(p.source).filename().string());
    }
    const std::vector<std::string> want(d.begin() + 2, d.end());
    EXPECT_EQ(Joined(got), Joined(want)) << "what the far end of " << d[1] << " heard";
  }

  void CheckVoice(const std::vector<std::string>& d) {
    std::string got;
    for (const board::Played& p : sim_->Captured(Port(d.at(1)))) {
      if (p.source != "dtmf") got += p.bytes;
    }
    std::string want;
    for (size_t i = 2; i < d.size(); ++i) {
      const std::vector<uint8_t> alaw = EncodeSamples(SampleCoding::kALaw, VoiceSamples(d[i]));
      EXPECT_FALSE(alaw.empty()) << d[i] << " holds no voice";
      want.append(alaw.begin(), alaw.end());
    }
    EXPECT_EQ(got.size(), want.size()) << "bytes the far end of " << d[1] << " heard";
    EXPECT_TRUE(got == want) << "the far end of " << d[1] << " heard other voice than the files'";
  }

  static void CheckALaw(const std::vector<std::string>& d) {
    const std::string bytes = ReadFile(d.at(1));
    const auto layout = ParseWave(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(layout) << d[1] << " is no WAV file";
    EXPECT_EQ(layout->format, WaveFormat::ALaw()) << d[1];
    EXPECT_EQ(layout->data_offset, 46u) << d[1];
    EXPECT_EQ(layout->data_offset + layout->data_length, bytes.size()) << d[1];
    EXPECT_EQ(ReadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4), bytes.size() - 8) << d[1];
    // The voice fed to the line (or to each of two linked lines, in order).
    std::string fed;
    for (size_t i = 2; i < d.size(); ++i) fed += VoiceData(d[i]);
    if (!fed.empty()) {
      EXPECT_GE(layout->data_length, fed.size()) << d[1];
      EXPECT_TRUE(bytes.compare(size_t(layout->data_offset), fed.size(), fed) == 0)
          << d[1] << " does not begin with the voice fed";
    }
  }

  static std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += " " + x;
    return s;
  }

  bool active_ = false;
  std::string topology_;
  std::vector<std::vector<std::string>> bridges_;
  std::vector<std::vector<std::string>> checks_;
  TagRunCfg savedCfg_;
  std::shared_ptr<board::SimBoards> sim_;
  std::unique_ptr<TagDlgGcDrive> drive_;
  std::mutex mu_;
  std::vector<std::thread> actions_;
  std::map<int, TagHvCall*> calls_;  // the lines' call objects while the run lasts
};

}  // namespace hv::testing
