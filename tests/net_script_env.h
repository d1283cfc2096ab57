// What a network script file needs around its run, from its directives
// (beside those of tests/script_run_support.h and tests/tel_script_env.h):
//
//   //@ http NAME              an HTTP server (tests/net/net_peer.py) on a free
//                              loopback port
//   //@ https NAME [untrusted] the same over TLS, with a certificate for
//                              127.0.0.1 from a test CA made at run time,
//                              which the run trusts (HTTP_CA_FILE); untrusted:
//                              a self-signed certificate instead
//   //@ udpecho NAME           a UDP peer that answers "echo:" + the datagram
//   //@ port NAME              a free port for a server of the script itself
//   //@ client EXPECT NAME PROGRAM ARGS...
//                              once port NAME listens, PROGRAM (curl, or peer:
//                              net_peer.py) runs with {port} in ARGS replaced;
//                              its output must equal the file EXPECT beside
//                              the script. Clients run one after another.
//   //@ maxbody N              HTTP_MAX_BODY for the run
//   //@ stopafter MS           the line is asked to stop MS ms into the run
//   //@ hangupafter MS         the call hangs up MS ms into the run
//
// Each NAME becomes a constant (its port) in "net_env.inc" in the working
// directory, which the script includes. After the run no socket of the
// scripts and no descriptor may be left open. A test whose peer program is
// missing is skipped.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/runcfg.h"
#include "host/net_sockets.h"
#include "script_run_support.h"
#include "support/child_process.h"
#include "support/net_ports.h"

namespace hv::testing {

inline bool IsNetVerb(const std::string& verb) {
  static const std::set<std::string> verbs = {"http",   "https",   "udpecho",   "port",
                                              "client", "maxbody", "stopafter", "hangupafter"};
  return verbs.count(verb) != 0;
}

inline std::string PeerScript() { return std::string(HVTEL_SOURCE_DIR) + "/tests/net/net_peer.py"; }

class NetScriptEnv {
 public:
  // Takes the network directives out of `e`, starts the peers and writes
  // "net_env.inc"; call in the work dir, before the run.
  NetScriptEnv(ScriptExpectations& e, const std::filesystem::path& sourceDir) : sourceDir_(sourceDir) {
    socketsBefore_ = TheSockets().Count();
    fdsBefore_ = OpenDescriptors();
    savedCfg_ = TheRunCfg();
    std::vector<std::vector<std::string>> rest;
    std::string constants;
    for (auto& d : e.other) {
      if (!IsNetVerb(d[0])) {
        rest.push_back(std::move(d));
        continue;
      }
      const std::string& verb = d[0];
      const std::string name = d.size() > 1 ? d[1] : "";
      int port = 0;
      if (verb == "http" || verb == "https" || verb == "udpecho") {
        port = StartPeer(d);
      } else if (verb == "port") {
        port = FreePort();
      } else if (verb == "client" && d.size() > 3) {
        clients_.push_back(d);
      } else if (verb == "maxbody") {
        TheRunCfg().http_max_body = std::stoll(name);
      } else if (verb == "stopafter") {
        stopAfterMs_ = std::stoi(name);
      } else if (verb == "hangupafter") {
        hangupAfterMs_ = std::stoi(name);
      }
      if (port > 0) {
        ports_[name] = port;
        constants += "const " + name + " = " + std::to_string(port) + ";\n";
      }
    }
    e.other = std::move(rest);
    WriteFile("net_env.inc", constants);
  }

  ~NetScriptEnv() {
    if (clientThread_.joinable()) clientThread_.join();
    peers_.clear();
    TheRunCfg() = savedCfg_;
  }

  // Why the test cannot run here (a program is missing); empty when it can.
  const std::string& missing() const { return missing_; }

  // Starts the clients, and hooks the stop and hang-up timers into the run
  // (beside what the setup already does before and after it).
  void Hook(ScriptLineSetup& setup) {
    if (!clients_.empty()) clientThread_ = std::thread([this] { RunClients(); });
    if (stopAfterMs_ < 0 && hangupAfterMs_ < 0) return;
    setup.beforeRun = [this, before = std::move(setup.beforeRun)](TagTelBasic& main) {
      if (before) before(main);
      timer_ = std::thread([this, &main] {
        std::unique_lock lock(timerMu_);
        const int ms = stopAfterMs_ >= 0 ? stopAfterMs_ : hangupAfterMs_;
        if (timerCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return runEnded_; })) return;
        if (stopAfterMs_ >= 0) {
          main.RequestStop();
        } else if (ScriptLine* line = main.RunningLine()) {
          line->state.store(kCallDisconnected);
        }
      });
    };
    setup.afterRun = [this, after = std::move(setup.afterRun)] {
      {
        std::lock_guard lock(timerMu_);
        runEnded_ = true;
      }
      timerCv_.notify_all();
      if (timer_.joinable()) timer_.join();
      if (after) after();
    };
  }

  // After the run (and the other lines): the clients have ended, and what
  // they printed is checked; no socket is left open.
  void Check() {
    if (clientThread_.joinable()) clientThread_.join();
    for (const auto& [expect, got] : clientOutput_) {
      EXPECT_EQ(got, ReadFile(sourceDir_ / expect)) << "client output " << expect;
    }
    EXPECT_EQ(TheSockets().Count(), socketsBefore_) << "sockets left open";
    // Besides the pipe of each peer still running.
    EXPECT_EQ(OpenDescriptors(), fdsBefore_ + peers_.size()) << "descriptors left open";
  }

 private:
  int StartPeer(const std::vector<std::string>& d) {
    if (!HaveProgram(HVTEL_PYTHON) || (d[0] == "https" && !HaveProgram("openssl"))) {
      missing_ = d[0] == "https" ? "python3 or openssl" : "python3";
      return 0;
    }
    std::vector<std::string> argv = {HVTEL_PYTHON, PeerScript()};
    if (d[0] == "udpecho") {
      argv.push_back("udp-echo");
    } else {
      argv.push_back("http");
    }
    std::string tlsDir;
    if (d[0] == "https") {
      tlsDir = (std::filesystem::current_path() / ("tls_" + d[1])).string();
      std::filesystem::create_directories(tlsDir);
      argv.insert(argv.end(), {"--tls", tlsDir});
      if (d.size() > 2 && d[2] == "untrusted") argv.push_back("--untrusted");
    }
    auto peer = std::make_unique<ChildProcess>();
    if (!peer->Start(argv)) {
      ADD_FAILURE() << "cannot start " << argv[1];
      return 0;
    }
    const auto line = peer->ReadLine(std::chrono::seconds(30));
    if (!line || line->rfind("PORT ", 0) != 0) {
      ADD_FAILURE() << d[0] << " peer did not start";
      return 0;
    }
    if (!tlsDir.empty() && (d.size() < 3 || d[2] != "untrusted")) TheRunCfg().http_ca_file = tlsDir + "/ca.pem";
    peers_.push_back(std::move(peer));
    return std::stoi(line->substr(5));
  }

  void RunClients() {
    for (const auto& d : clients_) {
      const int port = ports_.count(d[2]) ? ports_[d[2]] : 0;
      for (int i = 0; i < 1500 && !Listening(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::vector<std::string> argv;
      if (d[3] == "peer") {
        argv = {HVTEL_PYTHON, PeerScript()};
      } else {
        argv = {d[3]};
      }
      for (size_t i = 4; i < d.size(); ++i) {
        std::string a = d[i];
        if (const size_t at = a.find("{port}"); at != std::string::npos) a.replace(at, 6, std::to_string(port));
        argv.push_back(a);
      }
      ChildProcess client;
      std::string got = client.Start(argv) ? client.ReadAll(std::chrono::seconds(30)) : "cannot start " + argv[0];
      std::lock_guard lock(clientMu_);
      clientOutput_.emplace_back(d[1], std::move(got));
    }
  }

  static size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }

  std::filesystem::path sourceDir_;
  size_t socketsBefore_ = 0;
  size_t fdsBefore_ = 0;
  TagRunCfg savedCfg_;
  std::string missing_;
  std::map<std::string, int> ports_;
  std::vector<std::unique_ptr<ChildProcess>> peers_;
  std::vector<std::vector<std::string>> clients_;
  std::thread clientThread_;
  std::mutex clientMu_;
  std::vector<std::pair<std::string, std::string>> clientOutput_;
  int stopAfterMs_ = -1;
  int hangupAfterMs_ = -1;
  std::thread timer_;
  std::mutex timerMu_;
  std::condition_variable timerCv_;
  bool runEnded_ = false;
};

}  // namespace hv::testing
