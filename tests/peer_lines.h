// Several lines in one test: line 0 is the script the test runs itself (its
// instance is handed in), and every peer line runs a script file of its own
// on a thread of its own, as the line manager would. While the object lives
// it is the shared services' view of the lines (message queues, shared
// memory, inter-line calls reach each other's scripts through it).
//
//   PeerLines lines(3);                 // lines 0..2
//   lines.SetMain(runner.script());     // line 0
//   lines.Start(1, "agent.hvs");        // compiled and running
//   ... run line 0 ...
//   lines.StopAll();                    // stop requests, then forced, joined
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "lines/vircall.h"
#include "script/telbasic.h"
#include "services/line_scripts.h"
#include "support/temp_dir.h"

namespace hv::testing {

class PeerLines final : public LineScripts {
 public:
  // The call object of a peer line (default: a virtual line).
  using CallMaker = std::function<std::unique_ptr<TagHvCall>(int line)>;

  explicit PeerLines(int count, CallMaker makeCall = {})
      : count_(count), previous_(TheLineScripts()), makeCall_(std::move(makeCall)) {
    InstallLineScripts(this);
  }
  ~PeerLines() override {
    StopAll();
    InstallLineScripts(previous_);
  }
  PeerLines(const PeerLines&) = delete;
  PeerLines& operator=(const PeerLines&) = delete;

  // Line 0's script (not owned; it outlives the peers' use of it).
  void SetMain(TagTelBasic* script) {
    std::lock_guard lock(mu_);
    main_ = script;
  }

  // Compiles file for line n (in the working directory) and runs it on a
  // thread of its own; false (with the compile log reported) when it did not
  // compile.
  bool Start(int n, const std::string& file) {
    auto peer = std::make_unique<Peer>();
    if (makeCall_) {
      peer->call = makeCall_(n);
    } else {
      peer->call = std::make_unique<TagVirCall>(n, "VirtualLine" + std::to_string(n) + "#");
    }
    if (!peer->call) return false;
    peer->script = std::make_shared<TagTelBasic>(file, n, peer->call.get());
    if (peer->script->initRet != 0) {
      ADD_FAILURE() << file << " does not compile: " << ReadFile("errmsg" + std::to_string(n) + ".txt");
      return false;
    }
    Peer& p = *peer;
    {
      std::lock_guard lock(mu_);
      peers_[n] = std::move(peer);
    }
    p.thread = std::thread([&p] {
      p.script->Run();
      p.done.store(true);
    });
    return true;
  }

  // Every peer is asked to stop; one that has not ended within `grace` is
  // stopped by force. The threads are joined and the scripts destroyed.
  void StopAll(std::chrono::milliseconds grace = std::chrono::seconds(20)) {
    std::map<int, Peer*> running;
    {
      std::lock_guard lock(mu_);
      for (auto& [n, p] : peers_) running[n] = p.get();
    }
    // The peers stay visible to each other until every one has ended.
    for (auto& [n, p] : running) p->script->RequestStop();
    const auto until = std::chrono::steady_clock::now() + grace;
    for (auto& [n, p] : running) {
      while (!p->done.load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!p->done.load()) {
        ADD_FAILURE() << "line " << n << " did not stop when asked";
        p->script->ForceStop();
      }
      p->thread.join();
    }
    std::map<int, std::unique_ptr<Peer>> ended;
    std::lock_guard lock(mu_);
    ended.swap(peers_);
  }

  // Whether line n's script has ended by itself.
  bool Ended(int n) const {
    std::lock_guard lock(mu_);
    auto it = peers_.find(n);
    return it != peers_.end() && it->second->done.load();
  }

  int LinesCount() const override { return count_; }
  std::shared_ptr<TagTelBasic> ScriptOf(int n) const override {
    std::lock_guard lock(mu_);
    if (n == 0 && main_) return std::shared_ptr<TagTelBasic>(std::shared_ptr<void>(), main_);
    auto it = peers_.find(n);
    return it == peers_.end() ? nullptr : it->second->script;
  }

 private:
  struct Peer {
    std::unique_ptr<TagHvCall> call;
    std::shared_ptr<TagTelBasic> script;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  const int count_;
  const LineScripts* const previous_;
  const CallMaker makeCall_;
  mutable std::mutex mu_;
  TagTelBasic* main_ = nullptr;
  std::map<int, std::unique_ptr<Peer>> peers_;
};

}  // namespace hv::testing
