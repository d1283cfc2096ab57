// TagTelDrive: construction, the line list, loading and reloading, the line
// threads, closing, and destruction.
#include "lines/teldrive.h"

#include <cstdio>
#include <exception>
#include <set>

#include "base/cfg_reader.h"
#include "base/clock.h"
#include "base/host_ui.h"
#include "base/line_range.h"
#include "base/paths.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/status.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "lines/board/board_card.h"
#include "lines/cpu_throttle.h"
#include "lines/hvcall.h"
#include "lines/line_metrics.h"
#include "lines/sip/sip_card.h"
#include "lines/stepped_sleep.h"
#include "lines/vircall.h"
#include "script/compile_options.h"
#include "script/source_cache.h"
#include "script/telbasic.h"

namespace hv {

namespace {

// Published with release in InstallTelDrive and read with acquire in TheTelDrive, so a thread that
// sees the pointer also sees the manager fully built.
std::atomic<TagTelDrive*> g_drive{nullptr};

constexpr char kSystemTitle[] = "Halvorn System";
// How often a run thread checks ready while a Reload is still loading lines.
constexpr int64_t kReadyPollMs = 200;
// Extra pause after each line start, on top of a quarter of load_delay: with the default 125 ms a
// line start costs 31 + 55 = 86 ms.
constexpr int64_t kLoadStepMs = 55;

// Without a status monitor the text is dropped.
void SetStatus(int line, std::string_view text) {
  if (TagMonitor* m = TheLineStatus()) m->SetLineStatus(line, text);
}

}  // namespace

TagTelDrive* TheTelDrive() { return g_drive.load(std::memory_order_acquire); }
void InstallTelDrive(TagTelDrive* drive) { g_drive.store(drive, std::memory_order_release); }

// kind is reset first so the caller gets kCardNone even when no manager is installed; GetCall
// overwrites it only when it finds the line.
TagHvCall* LinkPeer(const TagHvCall& from, int line, int* kind) {
  *kind = kCardNone;
  TagTelDrive* drive = TheTelDrive();
  TagHvCall* peer = drive ? drive->GetCall(line, kind) : nullptr;
  if (!peer) from.LineLog(StrFormat("GetCall(destLine=%d) is NULL", line));
  return peer;
}

// ---------------------------------------------------------------- line entry

TagTelLine::TagTelLine(int no, std::string name, TagHvCard* owner, std::unique_ptr<TagHvCall> call)
    : lineNo(no), lineName(name.substr(0, kNameSize - 1)), card(owner), call_(std::move(call)) {}

TagTelLine::~TagTelLine() = default;

// A copy is taken under mu_, so the caller's reference keeps the script alive even if SwapScript
// replaces it right after.
std::shared_ptr<TagTelBasic> TagTelLine::Script() const {
  std::lock_guard lock(mu_);
  return script_;
}

std::string TagTelLine::ScriptFile() const {
  std::lock_guard lock(mu_);
  return scriptFile_;
}

// hasScript_ is set under the same lock as the swap. The previous script is handed back, so the
// caller decides when it is freed. Passing null clears the line's script.
std::shared_ptr<TagTelBasic> TagTelLine::SwapScript(std::shared_ptr<TagTelBasic> s) {
  std::lock_guard lock(mu_);
  hasScript_.store(s != nullptr, std::memory_order_release);
  script_.swap(s);
  return s;
}

// The call object is released before the line entry that holds it.
void TagHvCard::FreeLine(std::unique_ptr<TagTelLine> line) {
  if (!line) return;
  line->call_.reset();
  line.reset();
}

// ---------------------------------------------------------------- line list

std::string FormatLinesList(const std::vector<LineListEntry>& lines) {
  // A stretch of consecutive line numbers sharing one type. A type that comes back after another
  // type starts a new run.
  struct Run {
    int first;
    int last;
    int type;
  };
  std::string out = StrFormat("linesCount: %d\n", int(lines.size()));
  out += HV_GBK("线路号  类型  名称\n");
  std::vector<Run> runs;
  for (size_t i = 0; i < lines.size(); ++i) {
    const LineListEntry& l = lines[i];
    // Example: types 1,1,2,1 give the runs 0-1, 2-2 and 3-3, with a separator row written before
    // each run.
    if (runs.empty() || runs.back().type != l.type) {
      out.append(36, '-');
      out += '\n';
      runs.push_back(Run{int(i), int(i), l.type});
    }
    runs.back().last = int(i);
    out += StrFormat("%6d  %4s  %s\n", int(i), LineTypeName(l.type), l.name.c_str());
  }
  out.append(46, '=');
  out += '\n';
  out += HV_GBK("线路统计：\n");
  // Each pair holds a sort key (type name plus the zero-padded range) and the text of its row.
  // Sorting by the key groups the runs by name and orders them by first line within a name.
  std::vector<std::pair<std::string, std::string>> summary;
  for (const Run& r : runs) {
    const char* name = LineTypeName(r.type);
    summary.emplace_back(StrFormat("%s %03d-%03d", name, r.first, r.last),
                         StrFormat("%d-%d = %s (%d)\n", r.first, r.last, name, r.last - r.first + 1));
  }
  std::stable_sort(summary.begin(), summary.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& s : summary) out += s.second;
  out.append(46, '=');
  return out;
}

void TagTelDrive::WriteLinesList() const {
  std::vector<LineListEntry> entries;
  for (int i = 0; i < linesCount_; ++i) {
    const TagTelLine* l = lines_.get(size_t(i));
    // A slot with no line or no call is listed with the type code 255 and an empty name.
    entries.push_back(LineListEntry{l && l->Call() ? l->Call()->LineType() : 255, l ? l->lineName : ""});
  }
  const std::string text = FormatLinesList(entries);
  // Binary mode writes the GBK text byte for byte. A failure is only logged.
  if (std::FILE* f = std::fopen(HomeFile(kLinesListFile).c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  } else {
    WriteRunLogAlwaysF("Cannot write %s", kLinesListFile);
  }
}

// ---------------------------------------------------------------- construction

TagTelDrive::TagTelDrive(std::string cfgFile, TagRunCfg* cfg, std::unique_ptr<TagHvCard> virtualCard)
    : cfgFile_(std::move(cfgFile)), cfg_(cfg) {
  // status stays -1 while building. -100 makes the destructor return at once, because no cards or
  // lines exist yet.
  status = -1;
  ready.store(1);
  if (ReadCfgFile(cfgFile_, cfg_) != 0) {
    TheHostUi().MessageBox(kSystemTitle, StrFormat("\"%s\" File Open Error.", cfgFile_.c_str()));
    status = -100;
    return;
  }
  WriteRawLog("MakeCardDrive() ...");
  phyCard_ = MakeBoardCard();
  WriteRawLog("MakeCardDrive() OK.");
  // A SIP card is built only for a positive sip_lines_num; otherwise, and without a configuration,
  // a placeholder card takes its place.
  if (cfg_ && cfg_->sip_lines_num > 0) {
    sipCard_ = std::make_unique<TagSipCard>(cfg_->sip_lines_num, SipSettingsOf(*cfg_), cfg_->english != 0);
  } else {
    sipCard_ = std::make_unique<TagSipNoneDrive>();
  }
  // A card passed in wins. Otherwise the configured count is used, or a single line when there is
  // no configuration.
  if (virtualCard) {
    virCard_ = std::move(virtualCard);
  } else if (cfg_) {
    virCard_ = std::make_unique<TagVirCard>(cfg_->vir_lines_num, cfg_->english != 0);
  } else {
    virCard_ = std::make_unique<TagVirCard>(1, false);
  }
  WriteRawLog("Init Lines ...");
  MakeLines();
  // The line count is published to the compile options only after MakeLines has set it.
  TheCompileOptions().linesCount.store(linesCount_);
  if (cfg_) TheCompileOptions().displaySentence.store(cfg_->disp_sente);
  status = 0;
  WriteRawLog("Driver OK.");
  WriteRunLogAlways("Driver OK.");
  WriteLinesList();
}

// Lines are numbered in card order (physical, SIP, virtual), and each card's MakeLine gets its own
// index and the global number. A null line takes no number, so 4 physical lines with one null and
// 2 SIP lines give the numbers 0..4.
void TagTelDrive::MakeLines() {
  linesCount_ = 0;
  for (TagHvCard* card : {phyCard_.get(), sipCard_.get(), virCard_.get()}) {
    for (int i = 0; i < card->telCount; ++i) {
      std::unique_ptr<TagTelLine> line = card->MakeLine(i, linesCount_);
      if (!line) continue;
      lines_[size_t(linesCount_)] = std::move(line);
      ++linesCount_;
    }
  }
  if (cfg_ && cfg_->total_lines_num > 0 && cfg_->total_lines_num < linesCount_) {
    linesCount_ = cfg_->total_lines_num;
  }
  // The figures of every line type present are there from the start (at 0),
  // so that a scrape before the first call sees them.
  std::set<uint8_t> types;
  for (int i = 0; i < linesCount_; ++i) {
    // Every slot below linesCount_ holds a line, because the slots were filled in order above.
    if (const TagHvCall* call = lines_.get(size_t(i))->Call()) types.insert(call->LineType());
  }
  // Each call is made for its side effect of creating the figure at zero. The set keeps one entry
  // per type.
  for (uint8_t type : types) CallMetricsOf(type);
  ScriptRestartsMetric();
  CompileFailuresMetric();
}

// Order: stop reloads, join reload threads, take loadMu_ so no Reload or StartRun overlaps, close
// every line, free lines card by card, then delete the cards.
TagTelDrive::~TagTelDrive() {
  if (status == -100) return;
  // Set before the join, so that a StartRun or Reload loop stops at its next check.
  abandon_.store(true);
  {
    // Reload threads end (a reload in progress stops starting lines).
    std::lock_guard lock(reloadThreadsMu_);
    // StartRunAsync tests abandon_ under this same mutex, so no new thread can be added after this
    // join.
    for (auto& t : reloadThreads_) t->Join();
    reloadThreads_.clear();
  }
  // Held to the end, so the close never overlaps a Reload or StartRun.
  std::lock_guard lock(loadMu_);
  WriteRawLog("Driver Close...");
  WriteRawLog("CloseAllTelLine()...");
  CloseAllTelLine();
  WriteRawLog("CloseAllTelLine() OK.");
  // Lines whose run thread could not be waited for keep their call object.
  auto freeLines = [this](TagHvCard* card, const char* done) {
    for (size_t i = 0; i < lines_.size(); ++i) {
      TagTelLine* l = lines_.get(i);
      if (!l || l->card != card) continue;
      // leftRunning_ is set by CloseLines for a line whose run thread never ended.
      if (l->leftRunning_) continue;
      card->FreeLine(std::move(lines_[i]));
    }
    WriteRawLog(done);
  };
  freeLines(phyCard_.get(), "pPhyCard->FreeLine() OK.");
  freeLines(sipCard_.get(), "pSipCard->FreeLine() OK.");
  freeLines(virCard_.get(), "pVirCard->FreeLine() OK.");
  bool linesLeft = false;
  // Any entry left here belongs to a line that was not freed.
  for (const auto& l : lines_) linesLeft = linesLeft || l != nullptr;
  if (linesLeft) {
    // A thread still inside an operation uses its line and card: leave them.
    WriteRunLogAlways("Driver Close: lines still in use are left in memory");
    // Lines and cards are released, not destroyed, so a running thread's pointers stay valid. The
    // resets below then act on null pointers.
    for (size_t i = 0; i < lines_.size(); ++i) (void)lines_[i].release();
    (void)virCard_.release();
    (void)sipCard_.release();
    (void)phyCard_.release();
  }
  virCard_.reset();
  WriteRawLog("delete pVirCard OK.");
  sipCard_.reset();
  WriteRawLog("delete pSipCard OK.");
  phyCard_.reset();
  WriteRawLog("delete pPhyCard OK.");
  WriteRawLog("Driver Closed.");
}

// Without a hook this does nothing.
void TagTelDrive::ClearBusy() {
  if (hooks_.clearBusy) hooks_.clearBusy();
}

// ---------------------------------------------------------------- loading

int TagTelDrive::Reload(std::string_view cfgFile) {
  // loadMu_ is held for the whole load: every line is closed, the script cache is cleared, then
  // the configuration is read entry by entry.
  std::lock_guard lock(loadMu_);
  WriteRawLog("CloseAllTelLine()...");
  reloading.store(1);
  CloseAllTelLine();
  WriteRawLog("CloseAllTelLine().");
  TheScriptCache().ClearCache();
  // With no lines this returns only after the close, so the old scripts are gone either way.
  if (linesCount_ == 0) {
    TheHostUi().MessageBox(kSystemTitle, "Lines number is 0");
    return -1;
  }
  WriteRawLog("Run Start ...");
  WriteRunLogAlways("Run Start ...");
  const int loadDelay = cfg_ ? cfg_->load_delay : 125;
  // The busy flag is cleared early when load_delay is below 1000, and again at the end in every
  // case that reaches it.
  if (loadDelay < 1000) ClearBusy();

  CfgFileReader reader{std::string(cfgFile)};
  if (!reader.IsOpen()) {
    const std::string name(cfgFile);
    TheHostUi().MessageBox(kSystemTitle, StrFormat("Open cfg file error: %s", name.c_str()));
    return -2;
  }
  // While ready is 0, run threads wait before running, and LoadLine treats a second mention of a
  // line in this load as a duplicate.
  ready.store(0);
  loadedLines_.store(0);
  // A new generation marks the lines named in this load.
  ++loadGen_;
  std::string line;
  // abandon_ is checked before each entry and before each line number, so AbandonLoad or the
  // destructor stops the load at the next line.
  while (!abandon_.load() && reader.Next(line)) {
    if (line.empty()) continue;
    std::optional<CfgEntry> entry = SplitCfgLine(line);
    if (!entry) continue;
    WriteRawLog(line);
    // Only keys that name line ranges load anything. Other entries are logged and ignored.
    if (!IsLineRangeKey(entry->key)) continue;
    std::optional<std::vector<int>> numbers = ParseLineRange(entry->key);
    if (!numbers) continue;
    // Each number that ParseLineRange yields is loaded with the entry's value as its script file.
    const int count = int(numbers->size());
    for (int i = 0; i < count && !abandon_.load(); ++i) {
      WriteRawLogF("%d:%d, '%s'", count, i, entry->value.c_str());
      LoadLine((*numbers)[size_t(i)], entry->value);
    }
  }
  WriteRunLogAlwaysF("LOAD_DELAY = %d", loadDelay);
  WriteRunLogAlways("Run End.");
  WriteRawLog("Run End.");
  // After the pause, ready = 1 releases the run threads that are waiting.
  SleepMs(200);
  ClearBusy();
  ready.store(1);
  return 0;
}

int TagTelDrive::LoadLine(int lineNo, std::string_view scriptFile) {
  if (lineNo < 0 || lineNo >= linesCount_) return -1;
  TagTelLine* line = lines_.get(size_t(lineNo));
  if (!line) return -1;
  // Every path that returns before a load thread is started leaves loaded_ at 1.
  line->loaded_.store(1);
  // ready is 0 only inside a Reload, so outside one a line is always closed and loaded again.
  if (!ready.load() && line->loadGen_ == loadGen_) {
    // Named again in this load: the line keeps its first script.
    std::shared_ptr<TagTelBasic> s = line->Script();
    return s ? s->initRet : 0;
  }
  // (The load thread is tested first: until it is joined it may be starting
  // the run thread.)
  if (line->loadThread_.Started() || line->HasScript() || line->runThread_.Started()) {
    // The line is closed alone and without trace: its load thread and run thread are joined and
    // its script is dropped.
    CloseLines({line}, false);
  }
  // closing_ must be cleared here, or the new load thread would give up at once.
  line->loadGen_ = loadGen_;
  line->loaded_.store(0);
  line->closing_.store(false);
  line->runEnded_.store(false);
  {
    std::lock_guard lock(line->mu_);
    line->scriptFile_.assign(scriptFile);
  }
  const uint64_t gen = loadGen_;
  if (!line->loadThread_.Start([this, line, gen] { LineLoadThread(line, gen); })) {
    WriteRunLogAlwaysF("%d: load thread not started", lineNo);
    // loaded_ is set so waiters do not wait for a thread that never ran. The result is still 0.
    line->loaded_.store(1);
    return 0;
  }
  const int loadDelay = cfg_ ? cfg_->load_delay : 125;
  // Pacing between line starts, as in StartRun.
  SleepMs(loadDelay / 4);
  SleepMs(kLoadStepMs);
  return 0;
}

// Builds the script from the file for the line's number and call. lineEntry is what the run loop
// needs to allow a restart. A script with compile errors is still returned, and only counted in
// the metric. Exceptions pass to the caller.
std::shared_ptr<TagTelBasic> TagTelDrive::Compile(TagTelLine* line, const std::string& file) {
  auto script = std::make_shared<TagTelBasic>(file, line->lineNo, line->Call());
  script->lineEntry = line;
  if (script->errorCount > 0) CompileFailuresMetric().Inc();
  return script;
}

void TagTelDrive::LineLoadThread(TagTelLine* line, uint64_t) {
  const int no = line->lineNo;
  const std::string file = line->ScriptFile();
  if (TagMonitor* m = TheLineStatus()) {
    m->SetLineScript(no, file);
    m->SetLineStatus(no, HV_GBK("加载..."));
  }
  WriteRunLogF("%d Loading...", no);
  WriteRawLogF("%d Loading...", no);
  if (no != 0) CpuThrottle(400, 75, &line->closing_);
  if (line->closing_.load()) {
    line->loaded_.store(1);
    return;
  }
  try {
    std::shared_ptr<TagTelBasic> script = Compile(line, file);
    // keysMode is set before the script becomes visible through SwapScript.
    line->keysMode.store(1);
    line->SwapScript(script);
    line->loaded_.store(1);
    WriteRawLogF("%d: new TagTelBasic(%s) OK. ret=%d", no, file.c_str(), script->initRet);
    WriteRunLogF("%d: new TagTelBasic(%s) OK. ret=%d", no, file.c_str(), script->initRet);
    // A script with a nonzero initRet stays on the line but gets no run thread.
    if (script->initRet != 0) {
      SetStatus(no, HV_GBK("加载不成功"));
    } else if (!line->closing_.load()) {
      // No run thread is started once a close has begun.
      if (!line->runThread_.Start([this, line] { LineRunThread(line); })) {
        WriteRunLogAlwaysF("%d: run thread not started", no);
      }
    }
  } catch (const std::exception& e) {
    line->loaded_.store(1);
    TheHostUi().MessageBox(HV_GBK("加载脚本错误..."), e.what());
    WriteRunLogAlways(e.what());
    return;
  } catch (...) {
    line->loaded_.store(1);
    TheHostUi().MessageBox("Error", "TagTelDrive::LineLoadThread()");
    return;
  }
  // Every line whose script compiled is counted, whatever its initRet. A console line is printed
  // at 10, 20 and so on.
  const int loaded = loadedLines_.fetch_add(1) + 1;
  if (loaded % 10 == 0) std::printf("  loadLinesCount=%d\n", loaded);
  WriteRawLogF("%d Loaded.", no);
}

void TagTelDrive::LineRunThread(TagTelLine* line) {
  const int no = line->lineNo;
  WriteRawLog("LineRunThread...");
  WriteRunLog("LineRunThread...");
  // This local reference keeps the script alive while it runs, even after a close swaps it off the
  // line.
  std::shared_ptr<TagTelBasic> script = line->Script();
  bool ran = false;
  for (;;) {
    if (!script) break;
    WriteRawLogF("pBasic->initRet=%d", script->initRet);
    if (script->initRet != 0) break;
    while (!ready.load() && !line->closing_.load()) SleepMs(kReadyPollMs);
    if (line->closing_.load()) break;
    SleepMs(int64_t(no % 10) * 100);
    CpuThrottle(200, 65, &line->closing_);
    if (line->closing_.load()) break;
    script->Run();
    ran = true;
    // The loop goes round again only when StartRun asked for a restart, the script has a line
    // entry, and no close is in progress.
    if (!script->restartRequested.load() || !script->lineEntry || line->closing_.load()) break;
    // Cleared so a break during the restart does not mark the run as ended.
    ran = false;
    SleepMs(35);
    CpuThrottle(200, 65, &line->closing_);
    // The old script goes once nothing else holds it; the new one is compiled
    // from the line's file for the same call object.
    line->SwapScript(nullptr);
    script.reset();
    if (line->closing_.load()) break;
    ScriptRestartsMetric().Inc();
    try {
      // If the compile throws, the line is left with no script; StartRun then skips it until the
      // next LoadLine or Reload.
      script = Compile(line, line->ScriptFile());
    } catch (const std::exception& e) {
      WriteRunLogAlwaysF("%d: %s", no, e.what());
      break;
    }
    line->keysMode.store(1);
    line->SwapScript(script);
    // A nonzero initRet ends the loop at its next check, with ran false.
    if (script->initRet != 0) SetStatus(no, HV_GBK("加载不成功"));
    WriteRawLogF("LineRunThread: %d.", no);
  }
  // A run that ended by itself (not closed, not restarted) makes the next
  // reload command a full reload.
  if (ran && !line->closing_.load()) line->runEnded_.store(true);
}

// ---------------------------------------------------------------- reload

void TagTelDrive::StartRun() {
  // Holding loadMu_ keeps this from overlapping a Reload or a close.
  std::unique_lock lock(loadMu_);
  if (abandon_.load()) return;
  TheScriptCache().ClearCache();
  const int loadDelay = cfg_ ? cfg_->load_delay : 125;
  for (int i = 0; i < linesCount_ && !abandon_.load(); ++i) {
    TagTelLine* l = lines_.get(size_t(i));
    std::shared_ptr<TagTelBasic> s = l->Script();
    if (!s) continue;
    // These lines have no run thread to pick up the restart flag. LoadLine is used instead, and
    // since ready is 1 outside a Reload, it closes and replaces the line.
    if (s->initRet < 0 || l->runEnded_.load()) {
      // A script that failed to compile or whose run has ended has no run
      // thread to restart it: this line alone loads its file again, and the
      // other lines, their calls included, go on.
      s.reset();
      ScriptRestartsMetric().Inc();
      LoadLine(i, l->ScriptFile());
      continue;
    }
    // LineRunThread checks this flag after Run returns, and then compiles the line's file again.
    s->SetRestart(true);
    SleepMs(loadDelay / 4);
    SleepMs(kLoadStepMs);
  }
}

void TagTelDrive::StartRunAsync() {
  // The thread object is made before the lock. If Start fails, it is simply dropped.
  auto t = std::make_unique<LineThread>();
  std::lock_guard lock(reloadThreadsMu_);
  if (abandon_.load()) return;
  // Reload threads that have ended are joined here.
  std::erase_if(reloadThreads_, [](const std::unique_ptr<LineThread>& r) {
    if (!r->Done()) return false;
    r->Join();
    return true;
  });
  if (t->Start([this] { StartRun(); })) reloadThreads_.push_back(std::move(t));
}

// ---------------------------------------------------------------- closing

void TagTelDrive::CloseAllTelLine() {
  // Every entry in lines_ is taken, including lines above a configured cap.
  LineSet all;
  for (int i = 0; i < int(lines_.size()); ++i) {
    if (TagTelLine* l = lines_.get(size_t(i))) all.push_back(l);
  }
  CloseLines(all, true);
}

void TagTelDrive::CloseLines(const LineSet& set, bool trace) {
  // Nothing new starts on these lines; load threads end (a load thread still
  // throttled gives up) so that only run threads remain.
  for (TagTelLine* l : set) l->closing_.store(true);
  // Joined before the script is read, so a load thread cannot publish a script or start a run
  // thread after this point.
  for (TagTelLine* l : set) l->loadThread_.Join();

  for (TagTelLine* l : set) {
    std::shared_ptr<TagTelBasic> s = l->Script();
    if (!s || !l->Call()) continue;
    // Clearing the restart flag keeps the run loop from compiling a new script during the close.
    s->SetRestart(false);
    s->RequestStop();
    l->Call()->abortFlag.store(1);
    s->MarkClosing();
  }
  if (trace) WriteRawLog("CloseAllTelLine(): 1");
  auto running = [&set] {
    int n = 0;
    // A thread counts as running if it was started and has not finished.
    for (TagTelLine* l : set) n += l->runThread_.Started() && !l->runThread_.Done();
    return n;
  };
  // The stop request is repeated while waiting: a run that was just starting
  // when it came clears its flags once.
  auto request = [&set] {
    for (TagTelLine* l : set) {
      if (l->runThread_.Done()) continue;
      if (std::shared_ptr<TagTelBasic> s = l->Script()) {
        s->RequestStop();
        s->MarkClosing();
      }
    }
  };
  // First phase: up to 35 s, polling every 350 ms and repeating the stop request each time.
  const int64_t start = TickMs();
  while (running() > 0 && TickMs() - start < kCloseWaitMs) {
    SleepMs(kClosePollMs);
    request();
  }

  if (trace) WriteRawLog("CloseAllTelLine(): 2");
  auto force = [&set] {
    for (TagTelLine* l : set) {
      if (l->runThread_.Done()) continue;
      if (l->Call()) l->Call()->abortFlag.store(1);
      if (std::shared_ptr<TagTelBasic> s = l->Script()) s->ForceStop();
    }
  };
  // Second phase: the abort flag is set and the stop is forced on every line whose run thread is
  // still going.
  force();
  SteppedSleep(kClosePollMs);
  // Run threads still inside one operation see the abort flag within its
  // poll; the stop is forced again while waiting for them.
  const int64_t joinStart = TickMs();
  // Up to 15 s more, forcing again every 50 ms (350 / 7).
  while (running() > 0 && TickMs() - joinStart < kCloseJoinMs) {
    force();
    SleepMs(kClosePollMs / 7);
  }

  if (trace) WriteRawLog("CloseAllTelLine(): 3");
  for (TagTelLine* l : set) {
    if (l->runThread_.Started() && !l->runThread_.Done()) {
      // Never free what a thread still uses: the script stays with the line.
      WriteRunLogAlwaysF("CloseAllTelLine: line %d still runs; its script is left in memory", l->lineNo);
      // The thread is given up rather than joined. leftRunning_ makes the destructor keep this
      // line and all three cards.
      l->runThread_.Release();
      l->leftRunning_ = true;
      std::shared_ptr<TagTelBasic> s = l->SwapScript(nullptr);
      // The heap reference is never deleted, so the script outlives the thread's own reference and
      // is never destroyed.
      new std::shared_ptr<TagTelBasic>(std::move(s));  // deliberately kept
      continue;
    }
    // The thread has finished or never started, so the join returns at once. Only then is the
    // script dropped.
    l->runThread_.Join();
    if (trace) WriteRawLogF("\tCloseAllTelLine()3: %d", l->lineNo);
    l->SwapScript(nullptr);
  }
  if (trace) WriteRawLog("CloseAllTelLine(): 4");
}

// ---------------------------------------------------------------- queries

TagTelLine* TagTelDrive::Line(int lineNo) const {
  if (lineNo < 0 || lineNo >= linesCount_) return nullptr;
  return lines_.get(size_t(lineNo));
}

std::shared_ptr<TagTelBasic> TagTelDrive::ScriptOf(int lineNo) const {
  TagTelLine* l = Line(lineNo);
  return l ? l->Script() : nullptr;
}

TagHvCall* TagTelDrive::GetCall(int lineNo, int* cardKind) const {
  int kind = kCardNone;
  TagHvCall* call = nullptr;
  const int phy = phyCard_ ? phyCard_->telCount : 0;
  const int sip = sipCard_ ? sipCard_->telCount : 0;
  const int vir = virCard_ ? virCard_->telCount : 0;
  if (lineNo >= 0 && lineNo < phy + sip + vir) {
    kind = lineNo < phy ? kCardBoards : lineNo < phy + sip ? kCardSip : kCardVirtual;
    if (TagTelLine* l = lines_.get(size_t(lineNo))) call = l->Call();
  }
  // With no call, the kind is always reported as none and the card sizes are logged.
  if (!call) {
    kind = kCardNone;
    WriteRunLogAlwaysF(
        "TagTelDrive::GetCall(ch=%d): pPhyCard->telCount=%d, pSipCard->telCount=%d, pVirCard->telCount=%d", lineNo, phy,
        sip, vir);
  }
  // cardKind may be null.
  if (cardKind) *cardKind = kind;
  return call;
}

namespace {

// Adds a line of type t to the class counters.
void AddClass(LineClassCounts& c, int t) {
  // Every line adds to total. A type outside the four classes adds to total only.
  ++c.total;
  if (t == kLineAnalogTrunk || t == kLineDigital) {
    ++c.ext;
  } else if (t == kLineStation) {
    ++c.in;
  } else if (t == kLineVirtual) {
    ++c.vir;
  } else if (t >= 5 && t <= 127) {
    ++c.ip;
  }
}

}  // namespace

// The types and states are read one line at a time with relaxed loads, so a count is a snapshot
// that can mix moments.
template <class F>
LineClassCounts TagTelDrive::CountBy(F&& pick) const {
  LineClassCounts c;
  for (int i = 0; i < linesCount_; ++i) {
    const TagTelLine* l = lines_.get(size_t(i));
    const TagHvCall* call = l ? l->Call() : nullptr;
    if (!call) continue;
    const int type = call->lineType.load(std::memory_order_relaxed);
    if (pick(*call, type)) AddClass(c, type);
  }
  return c;
}

LineClassCounts TagTelDrive::CountConnected() const {
  return CountBy([](const TagHvCall& c, int) { return c.state.load(std::memory_order_relaxed) == kCallConnected; });
}

LineClassCounts TagTelDrive::CountIdle() const {
  // Only external and IP lines count as idle. Internal and virtual lines are left out even from
  // total.
  LineClassCounts c = CountBy([](const TagHvCall& call, int type) {
    const bool extOrIp = type == kLineAnalogTrunk || type == kLineDigital || (type >= 5 && type <= 127);
    return extOrIp && call.state.load(std::memory_order_relaxed) == kCallIdle;
  });
  return c;
}

LineClassCounts TagTelDrive::CountLines() const {
  return CountBy([](const TagHvCall&, int) { return true; });
}

// Counts scripts whose restart flag StartRun has set and that have not yet been replaced.
int TagTelDrive::CountWaitingReload() const {
  int n = 0;
  for (int i = 0; i < linesCount_; ++i) {
    std::shared_ptr<TagTelBasic> s = lines_.get(size_t(i))->Script();
    if (s && s->restartRequested.load()) ++n;
  }
  return n;
}

bool TagTelDrive::GetTalkInfo(int lineNo, int* talkSeconds, int64_t* connectTime) const {
  TagTelLine* l = Line(lineNo);
  if (!l || !l->HasScript() || !l->Call()) return false;
  const TagHvCall* call = l->Call();
  if (call->state.load(std::memory_order_relaxed) != kCallConnected) return false;
  const int64_t at = call->connectTime.load(std::memory_order_relaxed);
  // Seconds since connect: a connect time of 1000 and a current time of 1065 give 65.
  if (talkSeconds) *talkSeconds = int(TagHvCall::NowSeconds() - at);
  if (connectTime) *connectTime = at;
  return true;
}

int TagTelDrive::IsBlock(int lineNo) const {
  TagTelLine* l = Line(lineNo);
  // -1 also covers a line whose script was dropped by a close.
  if (!l || !l->HasScript() || !l->Call()) return -1;
  return l->Call()->isBlocked.load(std::memory_order_relaxed);
}

bool TagTelDrive::KeysMode(int lineNo, int* mode) const {
  TagTelLine* l = Line(lineNo);
  // false when the line has no script, with mode left unchanged.
  if (!l || !l->HasScript()) return false;
  if (mode) *mode = l->keysMode.load();
  return true;
}

}  // namespace hv
