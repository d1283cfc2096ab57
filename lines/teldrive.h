// TagTelDrive: the line manager, the one object that owns every line. It
// creates the three cards (boards, the SIP layer's place, virtual lines),
// numbers their lines from 0, writes "LinesList.txt", loads one compiled
// script per configured line on a load thread, runs each script on a run
// thread of its own, reloads on request and closes everything in order.
//
// Threads: the host thread constructs and destroys it; Reload runs on the
// host's main run thread and on reload threads (StartRunAsync), one at a time;
// each line has at most one load thread and one run thread, both joinable and
// joined before the line's script is dropped. Counters and queries may be
// called from any thread while the manager exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lines/hvcard.h"
#include "lines/line_thread.h"
#include "script/pvector.h"

namespace hv {

class TagHvCall;
class TagTelBasic;
struct TagRunCfg;

inline constexpr char kLinesListFile[] = "LinesList.txt";
inline constexpr int64_t kCloseWaitMs = 35000;  // stop request -> forced stop
inline constexpr int64_t kClosePollMs = 350;
// After the forced stop: how long the close waits for run threads still
// inside one operation before it leaves them (and what they use) alone.
inline constexpr int64_t kCloseJoinMs = 15000;

// Line counts by class: external (types 1 and 4), internal (2), virtual (0),
// IP (5..127).
struct LineClassCounts {
  int total = 0;
  int ext = 0;
  int in = 0;
  int vir = 0;
  int ip = 0;
};

// One line of the line list file.
struct LineListEntry {
  int type = 0;      // line type code
  std::string name;  // GBK
};
// The text of "LinesList.txt" (GBK).
std::string FormatLinesList(const std::vector<LineListEntry>& lines);

// Hooks of the host (its loaded-lines counter lives in the manager).
struct TelDriveHooks {
  // Clears the host's busy flag (the first load does it).
  void (*clearBusy)() = nullptr;
};

class TagTelDrive {
 public:
  // Reads the configuration into cfg (ReadCfgFile) and builds the cards and
  // lines. status: 0 ready, -100 when the configuration cannot be read.
  // cfg must outlive the manager. virtualCard may be given by tests (null:
  // the virtual line card of the configuration).
  TagTelDrive(std::string cfgFile, TagRunCfg* cfg, std::unique_ptr<TagHvCard> virtualCard = nullptr);
  ~TagTelDrive();
  TagTelDrive(const TagTelDrive&) = delete;
  TagTelDrive& operator=(const TagTelDrive&) = delete;

  int status = -1;
  std::atomic<uint8_t> reloading{0};
  std::atomic<uint8_t> ready{1};
  int LinesCount() const { return linesCount_; }

  // Loads the configured scripts (first load and full reload). 0; -1 without
  // lines ("Lines number is 0"); -2 when the file cannot be opened.
  int Reload(std::string_view cfgFile);
  // The reload command: restarts the scripts; a line whose script has ended
  // or failed to compile loads its file again on its own. Serialised with
  // Reload.
  void StartRun();
  // StartRun on a new thread (512 KB stack), joined by the destructor.
  void StartRunAsync();
  // Prepares line lineNo for scriptFile and starts its load thread; -1 for a
  // number outside 0..linesCount-1. Within one Reload a line named again
  // keeps its first script (the result is that script's initRet, or 0 while
  // it compiles); outside a Reload the line's script is stopped and replaced.
  int LoadLine(int lineNo, std::string_view scriptFile);
  // Stops and deletes every line's script.
  void CloseAllTelLine();
  // Makes a Reload in progress stop starting lines (the close sequence calls
  // it before waiting for the host's main run thread).
  void AbandonLoad() { abandon_.store(true); }

  // The call object of a line and the kind of its card (CardKind); null and
  // kCardNone outside all cards.
  TagHvCall* GetCall(int lineNo, int* cardKind) const;
  TagTelLine* Line(int lineNo) const;  // null outside 0..linesCount-1
  // The script of a line, kept alive by the reference.
  std::shared_ptr<TagTelBasic> ScriptOf(int lineNo) const;

  // Counters (state 1 connected, 0 idle).
  LineClassCounts CountConnected() const;
  LineClassCounts CountIdle() const;  // external and IP only
  int CountWaitingReload() const;
  LineClassCounts CountLines() const;
  // Talk seconds and connect time of a connected line with a script.
  bool GetTalkInfo(int lineNo, int* talkSeconds, int64_t* connectTime) const;
  // The call's isBlocked; -1 outside the lines or for a line without a script.
  int IsBlock(int lineNo) const;
  // Keys-display mode of a line's script instance (none without one).
  bool KeysMode(int lineNo, int* mode) const;

  // Lines loaded in the current load (the host's counter).
  int LoadedLines() const { return loadedLines_.load(); }

  void SetHooks(TelDriveHooks hooks) { hooks_ = hooks; }

 private:
  using LineSet = std::vector<TagTelLine*>;
  void MakeLines();
  void WriteLinesList() const;
  void CloseLines(const LineSet& set, bool trace);
  void LineLoadThread(TagTelLine* line, uint64_t gen);
  void LineRunThread(TagTelLine* line);
  std::shared_ptr<TagTelBasic> Compile(TagTelLine* line, const std::string& file);
  void ClearBusy();
  template <class F>
  LineClassCounts CountBy(F&& pick) const;

  const std::string cfgFile_;
  TagRunCfg* const cfg_;
  std::unique_ptr<TagHvCard> phyCard_;
  std::unique_ptr<TagHvCard> sipCard_;
  std::unique_ptr<TagHvCard> virCard_;
  pvector<TagTelLine> lines_;
  int linesCount_ = 0;
  TelDriveHooks hooks_;

  std::mutex loadMu_;  // one Reload / StartRun / close at a time
  uint64_t loadGen_ = 0;
  std::atomic<bool> abandon_{false};
  std::atomic<int> loadedLines_{0};
  std::mutex reloadThreadsMu_;
  std::vector<std::unique_ptr<LineThread>> reloadThreads_;
};

// The call of `line` that `from` links to, and its card kind; null (with
// "GetCall(destLine=%d) is NULL" in from's log) when there is none.
TagHvCall* LinkPeer(const TagHvCall& from, int line, int* kind);

// The process-wide line manager; null while none exists. The host installs it
// after construction and removes it before destruction.
TagTelDrive* TheTelDrive();
void InstallTelDrive(TagTelDrive* drive);

}  // namespace hv
