#include "host/debug_engine.h"

#include <deque>

#include "base/clock.h"
#include "base/runlog.h"
#include "base/status.h"
#include "script/function_call.h"
#include "script/line_instance.h"
#include "script/oper.h"
#include "script/run_hooks.h"
#include "script/telbasic.h"

namespace hv {

namespace {

// How a paused line that was told to run on stops again (decided on its
// thread as positions arrive).
constexpr int kRunFree = 0;
constexpr int kStopAnywhere = 1;    // at the next statement (step by statements)
constexpr int kStopAtDepth = 2;     // at a statement of this function or of a caller (step over)
constexpr int kStopBelowDepth = 3;  // at a statement of a caller (step out)

// The call depth of `instance`'s main flow: 0 for a line's own script, and
// for a child script its caller's depth plus what a child script counts.
int BaseDepth(const TagTelBasic& instance) {
  return instance.isChild && instance.parentScript ? instance.parentScript->callDepth + kChildScriptDepth : 0;
}

}  // namespace

bool Hidden(const TagTelBasic& instance) { return instance.isChild && instance.isProtected; }

TagTelBasic& RunningInstance(TagTelBasic& line) {
  TagTelBasic* shown = &line;
  // Bounded like LineInstance's walk the other way.
  TagTelBasic* s = &line;
  for (int hops = 0; s->currentChild && s->currentChild != s && hops < 64; ++hops) {
    s = s->currentChild;
    if (!Hidden(*s)) shown = s;
  }
  return *shown;
}

TagTelBasic* InsideFunction(TagTelBasic& instance) {
  return instance.callDepth > BaseDepth(instance) ? instance.currentFunction : nullptr;
}

TagTelBasic* LiveBody(TagTelBasic& line, const TagTelBasic* body) {
  if (!body) return nullptr;
  TagTelBasic* s = &line;
  for (int hops = 0; s && hops < 64; ++hops) {
    if (Hidden(*s)) {
      s = s->currentChild == s ? nullptr : s->currentChild;
      continue;
    }
    if (s == body) return s;
    for (const auto& f : s->subList) {
      if (f.get() == body) return f.get();
    }
    if (s->currentChild == s) break;
    s = s->currentChild;
  }
  return nullptr;
}

// The state of one line's debugging, shared by the engine (the line's
// thread) and the sessions of the views. The fields the line's thread
// touches are atomics; the rest are under `mu`, which is only ever held to
// move them (never while a job runs or a list is made), and which the line's
// thread only tries to take.
struct DebugSlot {
  explicit DebugSlot(int n) : line(n) {}

  const int line;

  mutable std::mutex mu;
  uint64_t generation = 0;                          // mu: the current session
  std::shared_ptr<TagTelBasic> script;              // mu: while a session is open
  std::string closedWhy;                            // mu
  std::deque<std::shared_ptr<DebugJob>> jobs;       // mu
  std::shared_ptr<const DebugSnapshot> snapshot;    // mu
  uint64_t snapshotSerial = 0;                      // mu
  std::shared_ptr<const DebugProgram> lineProgram;  // mu: the line's own script
  // mu: the programs of the running scripts, the line's own first, then the
  // child scripts it has been seen to run (the line's thread pushes and pops).
  struct Running {
    const TagTelBasic* instance;
    std::shared_ptr<const DebugProgram> program;
  };
  std::vector<Running> programs;

  std::atomic<bool> open{false};
  std::atomic<TagTelBasic*> instance{nullptr};  // the watched instance while open

  std::atomic<const TagTelBasic*> top{nullptr};  // the instance of programs.back()
  std::atomic<const TagTelBasic*> mainBody{nullptr};
  std::atomic<int> mainIndex{-1};
  std::atomic<const TagTelBasic*> function{nullptr};
  std::atomic<int> functionIndex{-1};
  std::atomic<bool> inFunction{false};
  std::atomic<int> depth{0};  // of the latest position
  std::atomic<bool> moved{false};
  std::atomic<const TagTelBasic*> currentFunction{nullptr};
  std::atomic<bool> runEnded{false};

  std::atomic<uint32_t> pauses{0};
  std::atomic<bool> held{false};
  std::atomic<int> heldDepth{0};
  std::atomic<int> stepMode{kRunFree};
  std::atomic<int> stepDepth{0};
  std::atomic<bool> snapshotOnPause{false};

  std::atomic<bool> jobsWaiting{false};
  WakeEvent wake;  // wakes the line waiting in a pause (continue, step, a job)

  // Publishes new lists (the line's thread: it waits for nobody but a view
  // moving a pointer).
  void Publish(std::shared_ptr<DebugSnapshot> s) {
    std::lock_guard lock(mu);
    s->serial = ++snapshotSerial;
    snapshot = std::move(s);
  }

  // Runs the queued jobs (the line's thread). When a view holds the lock,
  // the jobs wait for the next statement (unless `wait`: the run has ended).
  void Serve(TagTelBasic& instance, bool wait = false) {
    if (!jobsWaiting.load(std::memory_order_acquire)) return;
    std::deque<std::shared_ptr<DebugJob>> taken;
    {
      std::unique_lock lock(mu, std::defer_lock);
      if (wait) {
        lock.lock();
      } else if (!lock.try_lock()) {
        return;
      }
      taken.swap(jobs);
      jobsWaiting.store(false, std::memory_order_relaxed);
    }
    for (const auto& job : taken) job->Run(instance);
  }

  // Variable lists of the running script and its current function (the
  // line's thread, or any thread once the run has ended).
  static std::shared_ptr<DebugSnapshot> MakeSnapshot(TagTelBasic& line) {
    auto s = std::make_shared<DebugSnapshot>();
    TagTelBasic& running = RunningInstance(line);
    s->instance = &running;
    s->function = running.currentFunction;
    s->mainVars = VariableList(running);
    if (running.currentFunction) s->functionVars = VariableList(*running.currentFunction);
    return s;
  }

  // The line runs `instance` now (its own script or a child script): the
  // views are to show its program. The line's thread.
  void Enter(const TagTelBasic& instance) {
    if (top.load(std::memory_order_relaxed) == &instance) return;
    {
      std::lock_guard lock(mu);
      // Back in a script it was seen to run (a child returned): the children
      // after it have ended.
      for (size_t i = programs.size(); i-- > 0;) {
        if (programs[i].instance != &instance) continue;
        programs.resize(i + 1);
        top.store(&instance);
        return;
      }
    }
    // A child script met for the first time is copied (off the lock: the
    // views wait for nobody).
    std::shared_ptr<const DebugProgram> copy = DebugProgram::Of(instance);
    std::lock_guard lock(mu);
    if (!script) return;
    programs.push_back({&instance, std::move(copy)});
    top.store(&instance);
  }

  // A child script has returned (the line's thread): its program goes, and
  // the line stands in its caller again.
  void Left(TagTelBasic& child) {
    {
      std::lock_guard lock(mu);
      for (size_t i = programs.size(); i-- > 1;) {
        if (programs[i].instance != &child) continue;
        programs.resize(i);
        break;
      }
      top.store(programs.empty() ? nullptr : programs.back().instance);
    }
    TagTelBasic* caller = child.parentScript;
    if (!caller || Hidden(*caller)) return;
    Enter(*caller);
    TagTelBasic* f = InsideFunction(*caller);
    currentFunction.store(caller->currentFunction, std::memory_order_relaxed);
    // Published after the program, as every position is.
    if (f) {
      function.store(f, std::memory_order_release);
      functionIndex.store(f->current ? f->current->index : -1, std::memory_order_release);
    } else {
      mainBody.store(caller, std::memory_order_release);
      mainIndex.store(caller->current ? caller->current->index : -1, std::memory_order_release);
    }
    inFunction.store(f != nullptr, std::memory_order_release);
    depth.store(caller->callDepth, std::memory_order_relaxed);
    moved.store(true, std::memory_order_release);
  }
};

namespace {

// Ends session `generation` of the slot, if it is still open: the script
// loses its breakpoints and runs on as if no debugger had been there.
void CloseSlot(DebugSlot& s, uint64_t generation, const std::string& why) {
  std::shared_ptr<TagTelBasic> script;
  std::deque<std::shared_ptr<DebugJob>> jobs;
  {
    std::lock_guard lock(s.mu);
    if (s.generation != generation || !s.script) return;
    script = std::move(s.script);
    s.closedWhy = why;
    jobs.swap(s.jobs);
    s.snapshot.reset();
    s.programs.clear();
    s.lineProgram.reset();
    s.top.store(nullptr);
    s.open.store(false);
    s.instance.store(nullptr);
  }
  for (const auto& job : jobs) job->Drop();
  s.stepMode.store(kRunFree);
  s.held.store(false);
  script->ClearBreakpoints();
  script->SetDebugged(false);
  script->Continue();
  s.wake.Notify();
}

uint64_t GenerationOf(DebugSlot& s) {
  std::lock_guard lock(s.mu);
  return s.script ? s.generation : 0;
}

}  // namespace

// ---------------------------------------------------------------- jobs

bool DebugJob::Wait(int64_t ms) {
  const int64_t deadline = DeadlineAfter(ms);
  for (;;) {
    const WakeEvent::Ticket ticket = done_.Take();
    if (Done()) return Served();
    if (TickMs() >= deadline) return false;
    done_.WaitUntil(ticket, deadline);
  }
}

void DebugJob::Run(TagTelBasic& instance) {
  if (state_.load(std::memory_order_relaxed) != kWaiting) return;
  work_(instance);
  state_.store(kServed, std::memory_order_release);
  done_.Notify();
}

void DebugJob::Drop() {
  int waiting = kWaiting;
  if (state_.compare_exchange_strong(waiting, kDropped)) done_.Notify();
}

// ---------------------------------------------------------------- sessions

DebugSession::DebugSession(std::shared_ptr<DebugSlot> slot, uint64_t generation)
    : slot_(std::move(slot)), generation_(generation) {}

DebugSession::~DebugSession() { Close(); }

int DebugSession::Line() const { return slot_->line; }

std::shared_ptr<TagTelBasic> DebugSession::Script() const {
  std::lock_guard lock(slot_->mu);
  return slot_->generation == generation_ ? slot_->script : nullptr;
}

bool DebugSession::IsOpen() const {
  std::lock_guard lock(slot_->mu);
  return slot_->generation == generation_ && slot_->script;
}

std::string DebugSession::ClosedWhy() const {
  std::lock_guard lock(slot_->mu);
  if (slot_->generation == generation_ && slot_->script) return {};
  return slot_->generation == generation_ ? slot_->closedWhy : "closed";
}

void DebugSession::Close(const std::string& why) { CloseSlot(*slot_, generation_, why); }

bool DebugSession::Held() const { return IsOpen() && slot_->held.load(std::memory_order_acquire); }

uint32_t DebugSession::Pauses() const { return slot_->pauses.load(std::memory_order_acquire); }

std::shared_ptr<const DebugProgram> DebugSession::Program() const {
  std::lock_guard lock(slot_->mu);
  if (slot_->generation != generation_ || !slot_->script || slot_->programs.empty()) return nullptr;
  return slot_->programs.back().program;
}

std::shared_ptr<const DebugProgram> DebugSession::LineProgram() const {
  std::lock_guard lock(slot_->mu);
  return slot_->generation == generation_ && slot_->script ? slot_->lineProgram : nullptr;
}

DebugPlace DebugSession::MainPlace() const {
  return DebugPlace{slot_->mainBody.load(std::memory_order_acquire), slot_->mainIndex.load(std::memory_order_acquire)};
}

DebugPlace DebugSession::FunctionPlace() const {
  return DebugPlace{slot_->function.load(std::memory_order_acquire),
                    slot_->functionIndex.load(std::memory_order_acquire)};
}

DebugPlace DebugSession::Place() const {
  return slot_->inFunction.load(std::memory_order_acquire) ? FunctionPlace() : MainPlace();
}

int DebugSession::HeldDepth() const { return slot_->heldDepth.load(std::memory_order_relaxed); }

const TagTelBasic* DebugSession::CurrentFunction() const {
  return slot_->currentFunction.load(std::memory_order_relaxed);
}

bool DebugSession::TakeMoved() { return slot_->moved.exchange(false, std::memory_order_acquire); }

bool DebugSession::RunEnded() const { return slot_->runEnded.load(std::memory_order_acquire); }

void DebugSession::Pause() {
  if (std::shared_ptr<TagTelBasic> s = Script()) {
    slot_->stepMode.store(kRunFree);
    s->Pause();
  }
}

void DebugSession::Continue() {
  if (std::shared_ptr<TagTelBasic> s = Script()) {
    slot_->stepMode.store(kRunFree);
    s->Continue();
    slot_->wake.Notify();
  }
}

std::shared_ptr<TagTelBasic> DebugSession::HeldOrPause() {
  std::shared_ptr<TagTelBasic> s = Script();
  if (!s || slot_->held.load()) return s;
  // A step signal left on a running script would let it pass its next
  // breakpoint: it stops at its next statement instead.
  Pause();
  return nullptr;
}

void DebugSession::Step() {
  if (std::shared_ptr<TagTelBasic> s = HeldOrPause()) {
    s->Step();
    slot_->wake.Notify();
  }
}

void DebugSession::StepStatement() {
  std::shared_ptr<TagTelBasic> s = HeldOrPause();
  if (!s) return;
  slot_->stepMode.store(kStopAnywhere);
  s->Continue();
  slot_->wake.Notify();
}

void DebugSession::StepOver() {
  std::shared_ptr<TagTelBasic> s = HeldOrPause();
  if (!s) return;
  slot_->stepDepth.store(slot_->heldDepth.load());
  slot_->stepMode.store(kStopAtDepth);
  s->Continue();
  slot_->wake.Notify();
}

bool DebugSession::StepOut() {
  std::shared_ptr<TagTelBasic> s = Script();
  if (!s || !slot_->held.load() || slot_->heldDepth.load() <= 0) return false;
  slot_->stepDepth.store(slot_->heldDepth.load());
  slot_->stepMode.store(kStopBelowDepth);
  s->Continue();
  slot_->wake.Notify();
  return true;
}

// The line's own script does not change while it runs, and the session
// keeps it: its bodies are read here. A child script's are not.
bool DebugSession::SetBreakpoint(const DebugPlace& place, bool on) {
  std::shared_ptr<TagTelBasic> s = Script();
  std::shared_ptr<const DebugProgram> p = LineProgram();
  if (!s || !p || !p->At(place)) return false;
  const_cast<TagTelBasic*>(place.body)->SetBreakpoint(place.index, on);
  return true;
}

bool DebugSession::HasBreakpoint(const DebugPlace& place) const {
  std::shared_ptr<TagTelBasic> s = Script();
  std::shared_ptr<const DebugProgram> p = LineProgram();
  return s && p && p->At(place) && place.body->HasBreakpoint(place.index);
}

void DebugSession::ClearBreakpoints() {
  if (std::shared_ptr<TagTelBasic> s = Script()) s->ClearBreakpoints();
}

std::shared_ptr<DebugJob> DebugSession::Ask(DebugJob::Work work) {
  auto job = std::make_shared<DebugJob>(std::move(work));
  DebugSlot& s = *slot_;
  std::shared_ptr<TagTelBasic> script;
  {
    std::lock_guard lock(s.mu);
    if (s.generation != generation_ || !s.script) {
      job->Drop();
      return job;
    }
    script = s.script;
    // Nobody runs a script whose run has ended: its values are read here.
    if (!script->finished.load(std::memory_order_acquire) || s.held.load()) {
      s.jobs.push_back(job);
      s.jobsWaiting.store(true, std::memory_order_release);
      script.reset();
    }
  }
  if (script) {
    job->Run(*script);
  } else {
    s.wake.Notify();
  }
  return job;
}

std::shared_ptr<DebugJob> DebugSession::RefreshSnapshot() {
  std::weak_ptr<DebugSlot> weak = slot_;
  return Ask([weak](TagTelBasic& instance) {
    if (std::shared_ptr<DebugSlot> s = weak.lock()) s->Publish(DebugSlot::MakeSnapshot(instance));
  });
}

std::shared_ptr<const DebugSnapshot> DebugSession::Snapshot() const {
  std::lock_guard lock(slot_->mu);
  return slot_->generation == generation_ ? slot_->snapshot : nullptr;
}

void DebugSession::SetSnapshotOnPause(bool on) { slot_->snapshotOnPause.store(on); }

// ---------------------------------------------------------------- engine

DebugEngine::DebugEngine(int lines) {
  slots_.reserve(size_t(std::max(lines, 0)));
  for (int i = 0; i < lines; ++i) slots_.push_back(std::make_shared<DebugSlot>(i));
}

DebugEngine::~DebugEngine() { CloseAll("the debugger closed"); }

std::shared_ptr<DebugSession> DebugEngine::Open(int line, std::shared_ptr<TagTelBasic> script, std::string* error) {
  auto refuse = [error](const char* why) -> std::shared_ptr<DebugSession> {
    if (error) *error = why;
    return nullptr;
  };
  if (line < 0 || size_t(line) >= slots_.size()) return refuse("no such line");
  if (!script) return refuse("the line has no script");
  if (script->isProtected) return refuse("its script is protected");
  if (script->initRet != 0) return refuse("its script did not compile");
  if (script->restartRequested.load()) return refuse("its script is about to be reloaded");
  DebugSlot& s = *slots_[size_t(line)];
  uint64_t generation = 0;
  {
    std::lock_guard lock(s.mu);
    if (s.script) return refuse("the line is being debugged already");
    generation = ++s.generation;
    s.script = script;
    s.closedWhy.clear();
    s.snapshot.reset();
    s.lineProgram = DebugProgram::Of(*script);
    s.programs.assign(1, {script.get(), s.lineProgram});
    s.top.store(script.get());
    s.mainBody.store(script.get());
    s.depth.store(0);
    s.mainIndex.store(-1);
    s.function.store(nullptr);
    s.functionIndex.store(-1);
    s.inFunction.store(false);
    s.moved.store(false);
    s.currentFunction.store(nullptr);
    s.runEnded.store(false);
    s.held.store(false);
    s.heldDepth.store(0);
    s.stepMode.store(kRunFree);
    s.snapshotOnPause.store(false);
    s.instance.store(script.get());
    s.open.store(true);
  }
  // Until its next statement, the line stands where the status column last
  // showed it: the main-flow statement whose text that is.
  if (TagMonitor* m = TheLineStatus()) {
    if (std::atomic<const char*>* shown = m->RunInfoSlot(line)) {
      const char* text = shown->load(std::memory_order_acquire);
      for (const auto& op : script->opers) {
        if (text && op && op->text.c_str() == text) {
          s.mainIndex.store(op->index);
          break;
        }
      }
    }
  }
  // From here on the line reports its positions.
  script->SetDebugged(true);
  return std::make_shared<DebugSession>(slots_[size_t(line)], generation);
}

void DebugEngine::CloseAll(const std::string& why) {
  for (const auto& slot : slots_) {
    if (const uint64_t generation = GenerationOf(*slot)) CloseSlot(*slot, generation, why);
  }
}

bool DebugEngine::HasSession(int line) const {
  return line >= 0 && size_t(line) < slots_.size() && slots_[size_t(line)]->open.load();
}

DebugSlot* DebugEngine::Watching(const TagTelBasic& instance) const {
  const int line = instance.lineNo;
  if (line < 0 || size_t(line) >= slots_.size()) return nullptr;
  DebugSlot* s = slots_[size_t(line)].get();
  if (!s->open.load(std::memory_order_acquire) || s->instance.load(std::memory_order_relaxed) != &instance) {
    return nullptr;
  }
  return s;
}

DebugSlot* DebugEngine::WatchingLineOf(TagTelBasic& instance, TagTelBasic** line) const {
  TagTelBasic& l = instance.isChild ? LineInstance(instance) : instance.Root();
  *line = &l;
  return Watching(l);
}

// A stop asked for by a step by statements, over or out, at a statement of
// `body` (braces are passed) once the line is back at `depth`.
static void StopWhenBack(DebugSlot& s, TagTelBasic& line, const TagTelBasic& body, int index, int depth) {
  const int mode = s.stepMode.load(std::memory_order_relaxed);
  if (mode == kRunFree) return;
  const int target = s.stepDepth.load(std::memory_order_relaxed);
  if ((mode == kStopAtDepth && depth > target) || (mode == kStopBelowDepth && depth >= target)) return;
  const TagOper* op = body.opers.get(size_t(index));
  if (op && (op->kind == opkind::kOpenBrace || op->kind == opkind::kCloseBrace)) return;
  s.stepMode.store(kRunFree, std::memory_order_relaxed);
  line.Pause();
}

// `body` (the main flow of `instance`, the line's own script or a child
// script, or one of its functions) is about to run its operation `index`.
void DebugEngine::Report(TagTelBasic& instance, const TagTelBasic& body, int index, bool inFunction) {
  TagTelBasic* line = nullptr;
  DebugSlot* s = Hidden(instance) ? nullptr : WatchingLineOf(instance, &line);
  if (!s) return;
  s->Enter(instance);
  const int depth = instance.callDepth;
  if (inFunction) {
    s->function.store(&body, std::memory_order_release);
    s->functionIndex.store(index, std::memory_order_release);
  } else {
    s->mainBody.store(&body, std::memory_order_release);
    s->mainIndex.store(index, std::memory_order_release);
  }
  s->inFunction.store(inFunction, std::memory_order_release);
  s->depth.store(depth, std::memory_order_relaxed);
  s->moved.store(true, std::memory_order_release);
  StopWhenBack(*s, *line, body, index, depth);
  s->Serve(*line);
}

void DebugEngine::ShowMainPosition(TagTelBasic& instance, int index) { Report(instance, instance, index, false); }

void DebugEngine::ShowFunctionPosition(TagTelBasic& function, int index) {
  Report(function.Root(), function, index, true);
}

void DebugEngine::RefreshVariables(TagTelBasic& instance) {
  DebugSlot* s = Watching(instance);
  if (!s) return;
  s->stepMode.store(kRunFree, std::memory_order_relaxed);
  s->heldDepth.store(s->depth.load(std::memory_order_relaxed));
  if (s->snapshotOnPause.load(std::memory_order_relaxed)) s->Publish(DebugSlot::MakeSnapshot(instance));
  s->held.store(true);
  s->pauses.fetch_add(1, std::memory_order_release);
  s->Serve(instance);
}

void DebugEngine::WhilePaused(TagTelBasic& instance, int64_t ms) {
  DebugSlot* s = Watching(instance);
  if (!s) {
    SleepMs(ms);
    return;
  }
  const WakeEvent::Ticket ticket = s->wake.Take();
  s->Serve(instance);
  if (instance.paused.load() && !instance.stepSignal.load() && !s->jobsWaiting.load()) {
    s->wake.WaitUntil(ticket, DeadlineAfter(ms));
  }
}

void DebugEngine::PauseEnded(TagTelBasic& instance) {
  if (DebugSlot* s = Watching(instance)) s->held.store(false);
}

void DebugEngine::CurrentFunctionChanged(TagTelBasic& instance, const TagTelBasic* function) {
  TagTelBasic* line = nullptr;
  if (Hidden(instance)) return;
  if (DebugSlot* s = WatchingLineOf(instance, &line)) s->currentFunction.store(function, std::memory_order_relaxed);
}

void DebugEngine::RunEnded(TagTelBasic& instance) {
  if (instance.isChild) {
    // A child script returns: the line goes on in its caller.
    TagTelBasic* line = nullptr;
    if (DebugSlot* s = WatchingLineOf(instance, &line)) s->Left(instance);
    return;
  }
  DebugSlot* s = Watching(instance);
  if (!s) return;
  s->held.store(false);
  s->runEnded.store(true, std::memory_order_release);
  if (instance.restartRequested.load()) {
    // The line compiles its script again: this instance is done with.
    if (const uint64_t generation = GenerationOf(*s)) CloseSlot(*s, generation, "the line reloads its script");
    return;
  }
  // Questions asked meanwhile are answered now; later ones run where asked.
  s->Serve(instance, true);
}

bool DebugEngine::HasPage(int line) { return !HostBusy() && HasSession(line); }

}  // namespace hv
