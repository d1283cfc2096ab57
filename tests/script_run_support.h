// Running script files in tests: a script runs on a line without hardware
// (ScriptRunner, as "hvtel run" does) in a fresh temporary working directory,
// and its "_stdout0.txt" is what it printed.
//
// A script may drive its line from comment directives at the top of the file
// (lines starting with "//@"), applied just before the operation on that
// source line runs (main flow or function), on its N-th run (default 1st):
//
//   //@ at LINE hangup [N]    call state := 2 (the far end hung up)
//   (LINE may be FILE:LINE: a line of the child script FILE run by RunHvs)
//   //@ at LINE connect [N]   call state := 1
//   //@ at LINE idle [N]      call state := 0
//   //@ at LINE stop [N]      the line manager's stop request
//   //@ at LINE restart [N]   the line manager's restart request
//   //@ result N              Run must return N
//
// ("run N" may also be written anywhere after the action.)
//
// Other verbs (and "at" actions) are handed to the test's own handlers: the
// telephony scripts use them for their line, sound device, clock and keys
// (tests/tel_script_env.h).
//
// The directives use the debugger's position calls, so the product's script
// language needs no test-only statement.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/script_runner.h"
#include "lines/hvcall.h"
#include "script/map.h"
#include "script/run_hooks.h"
#include "script/source_cache.h"
#include "script/telbasic.h"
#include "services/line_services.h"
#include "support/temp_dir.h"

namespace hv::testing {

// A fresh temporary working directory for the life of the object (the
// script cache is emptied, so reused file names read their new contents).
class WorkDir : public TempDir {
 public:
  WorkDir() : TempDir(kEnter, "hvtel_run") { TheScriptCache().ClearCache(); }
};

struct ScriptDirective {
  std::string file;  // "FILE:LINE": the child script compiled from FILE; "" the script itself
  int line = 0;
  std::string action;
  int nth = 1;
  std::string text;                // "at LINE keys TEXT [N]": the keys
  std::vector<std::string> words;  // the words after the action (less "run N")
};

struct ScriptExpectations {
  std::vector<ScriptDirective> at;
  std::optional<int> result;
  std::vector<std::vector<std::string>> other;  // other verbs: the verb and its words
};

inline ScriptExpectations ParseDirectives(const std::string& text) {
  ScriptExpectations e;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("//@", 0) != 0) continue;
    std::istringstream words(line.substr(3));
    std::string verb;
    words >> verb;
    if (verb == "at") {
      ScriptDirective d;
      std::string where;
      words >> where >> d.action;
      if (const size_t colon = where.rfind(':'); colon != std::string::npos) {
        d.file = where.substr(0, colon);
        where.erase(0, colon + 1);
      }
      d.line = std::atoi(where.c_str());
      for (std::string w; words >> w;) d.words.push_back(w);
      // "run N" anywhere: the N-th run of the line; else a last number after
      // the action's own words (one for keys, none for the others but far).
      for (size_t i = 0; i + 1 < d.words.size(); ++i) {
        if (d.words[i] == "run") {
          d.nth = std::stoi(d.words[i + 1]);
          d.words.erase(d.words.begin() + long(i), d.words.begin() + long(i) + 2);
          break;
        }
      }
      const size_t own = d.action == "keys" ? 1 : 0;
      if (d.action == "keys" && !d.words.empty()) d.text = d.words[0];
      if (d.action != "far" && d.words.size() > own) d.nth = std::stoi(d.words[own]);
      e.at.push_back(d);
    } else if (verb == "result") {
      int r = 0;
      words >> r;
      e.result = r;
    } else if (!verb.empty()) {
      std::vector<std::string> all{verb};
      for (std::string w; words >> w;) all.push_back(w);
      e.other.push_back(std::move(all));
    }
  }
  return e;
}

// An "at" action the driver does not know itself; false when it is unknown too.
using ExtraAction = std::function<bool(const ScriptDirective&)>;

// Applies the directives from the debugger's position calls (on the run thread).
class DirectiveDriver : public DebuggerView {
 public:
  DirectiveDriver(ScriptRunner& runner, std::vector<ScriptDirective> at, ExtraAction extra = {})
      : runner_(runner), at_(std::move(at)), extra_(std::move(extra)) {
    hits_.assign(at_.size(), 0);
    // Positions are reported for a watched line only (its child scripts too).
    if (!at_.empty() && runner_.script()) runner_.script()->SetDebugged(true);
  }
  // Only the run's own line (a child script's positions come with the child
  // itself); peer lines watched by the run report here too.
  void ShowMainPosition(TagTelBasic& s, int index) override {
    if (s.Root().lineNo == runner_.call().lineNo) Hit(s, index);
  }
  void ShowFunctionPosition(TagTelBasic& f, int index) override {
    if (f.Root().lineNo == runner_.call().lineNo) Hit(f, index);
  }
  void RefreshVariables(TagTelBasic&) override {}
  void CurrentFunctionChanged(TagTelBasic&, const TagTelBasic*) override {}
  bool HasPage(int) override { return false; }

 private:
  void Hit(const TagTelBasic& body, int index) {
    const TagOper* op = body.opers.get(size_t(index));
    if (!op) return;
    const TagTelBasic& instance = body.Root();
    const std::string& file = instance.isChild ? instance.fileName : std::string();
    for (size_t i = 0; i < at_.size(); ++i) {
      if (at_[i].line != op->line || at_[i].file != file || ++hits_[i] != at_[i].nth) continue;
      Apply(at_[i]);
    }
  }
  void Apply(const ScriptDirective& d) {
    const std::string& action = d.action;
    TagHvCall& call = runner_.call();
    TagTelBasic& s = *runner_.script();
    if (action == "hangup") {
      call.state.store(kCallDisconnected);
    } else if (action == "connect") {
      call.state.store(kCallConnected);
    } else if (action == "idle") {
      call.state.store(kCallIdle);
    } else if (action == "stop") {
      s.RequestStop();
    } else if (action == "restart") {
      // A line entry must be known for a restart; the interpreter never reads it.
      static char entry;
      s.lineEntry = reinterpret_cast<TagTelLine*>(&entry);
      s.SetRestart(true);
    } else if (!extra_ || !extra_(d)) {
      ADD_FAILURE() << "unknown directive action " << action;
    }
  }

  ScriptRunner& runner_;
  std::vector<ScriptDirective> at_;
  std::vector<int> hits_;
  ExtraAction extra_;
};

struct ScriptOutcome {
  bool compiled = false;
  bool timedOut = false;
  int result = 0;
  std::string stdout0;  // contents of "_stdout0.txt" ("" when not written)
  size_t mapsBefore = 0;
  size_t mapsAfter = 0;
};

// The line a script runs on (null: a line without hardware) and the handler
// of the "at" actions the driver does not know.
struct ScriptLineSetup {
  std::unique_ptr<TagHvCall> call;
  ExtraAction extra;
  // Called with the compiled script before it runs, and after its run ended
  // (other lines are started and stopped there).
  std::function<void(TagTelBasic&)> beforeRun;
  std::function<void()> afterRun;
};

// Compiles and runs `file` (in the working directory) with its directives. A
// run that has not ended after `limit` is forced to stop (timedOut).
inline ScriptOutcome RunScriptFile(const std::string& file, std::chrono::milliseconds limit = std::chrono::seconds(20),
                                   ScriptLineSetup setup = {}) {
  ScriptOutcome out;
  const ScriptExpectations e = ParseDirectives(ReadFile(file));
  out.mapsBefore = TheMapObject()->MapCount();
  ScriptRunner runner = setup.call ? ScriptRunner(std::move(setup.call)) : ScriptRunner(0);
  if (runner.Compile(file) != 0) return out;
  out.compiled = true;

  if (setup.beforeRun) setup.beforeRun(*runner.script());
  DirectiveDriver driver(runner, e.at, std::move(setup.extra));
  if (!e.at.empty()) InstallDebugger(&driver);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return done; })) {
      out.timedOut = true;
      runner.script()->ForceStop();
    }
  });
  out.result = runner.Run();
  {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  InstallDebugger(nullptr);
  if (setup.afterRun) setup.afterRun();
  // What the run left in the process-wide queues, shared memory and ACD
  // groups goes with it: each case starts with them empty.
  ClearProcessTables();
  out.mapsAfter = TheMapObject()->MapCount();
  out.stdout0 = ReadFile("_stdout0.txt");
  return out;
}

}  // namespace hv::testing
