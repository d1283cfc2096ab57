#include "host/debug_engine.h"

#include <deque>

#include "base/clock.h"
#include "base/runlog.h"
#include "base/status.h"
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

}  // namespace

// The state of one line's debugging, shared by the engine (the line's
// thread) and the sessions of the views. The fields the line's thread
// touches are atomics; the rest are under `mu`, which is only ever held to
// move them (never while a job runs or a list is made), and which the line's
// thread only tries to take.
struct DebugSlot {
  explicit DebugSlot(int n) : line(n) {}

  const int line;

  mutable std::mutex mu;
  uint64_t generation = 0;                        // mu: the current session
  std::shared_ptr<TagTelBasic> script;            // mu: while a session is open
  std::string closedWhy;                          // mu
  std::deque<std::shared_ptr<DebugJob>> jobs;     // mu
  std::shared_ptr<const DebugSnapshot> snapshot;  // mu
  uint64_t snapshotSerial = 0;                    // mu

  std::atomic<bool> open{false};
  std::atomic<TagTelBasic*> instance{nullptr};  // the watched instance while open

  std::atomic<int> mainIndex{-1};
  std::atomic<const TagTelBasic*> function{nullptr};
  std::atomic<int> functionIndex{-1};
  std::atomic<bool> inFunction{false};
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

  // Variable lists of the main flow and the current function (the line's
  // thread, or any thread once the run has ended).
  static std::shared_ptr<DebugSnapshot> MakeSnapshot(const TagTelBasic& instance) {
    auto s = std::make_shared<DebugSnapshot>();
    s->function = instance.currentFunction;
    s->mainVars = VariableList(instance);
    if (instance.currentFunction) s->functionVars = VariableList(*instance.currentFunction);
    return s;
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

DebugPlace DebugSession::MainPlace() const {
  std::shared_ptr<TagTelBasic> s = Script();
  return DebugPlace{s.get(), slot_->mainIndex.load(std::memory_order_relaxed)};
}

DebugPlace DebugSession::FunctionPlace() const {
  return DebugPlace{slot_->function.load(std::memory_order_relaxed),
                    slot_->functionIndex.load(std::memory_order_relaxed)};
}

DebugPlace DebugSession::Place() const {
  return slot_->inFunction.load(std::memory_order_relaxed) ? FunctionPlace() : MainPlace();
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

void DebugSession::Step() {
  std::shared_ptr<TagTelBasic> s = Script();
  if (!s) return;
  if (!slot_->held.load()) {
    // A step signal left on a running script would let it pass its next
    // breakpoint: it stops at its next statement instead.
    Pause();
    return;
  }
  s->Step();
  slot_->wake.Notify();
}

void DebugSession::StepStatement() {
  std::shared_ptr<TagTelBasic> s = Script();
  if (!s) return;
  if (!slot_->held.load()) {
    Pause();
    return;
  }
  slot_->stepMode.store(kStopAnywhere);
  s->Continue();
  slot_->wake.Notify();
}

void DebugSession::StepOver() {
  std::shared_ptr<TagTelBasic> s = Script();
  if (!s) return;
  if (!slot_->held.load()) {
    Pause();
    return;
  }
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

void DebugSession::SetBreakpoint(TagTelBasic& body, int index, bool on) {
  std::shared_ptr<TagTelBasic> s = Script();
  if (s && &body.Root() == s.get()) body.SetBreakpoint(index, on);
}

bool DebugSession::HasBreakpoint(const TagTelBasic& body, int index) const { return body.HasBreakpoint(index); }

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

// A stop asked for by a step by statements, over or out, at a statement of
// `body` (braces are passed) once the line is back at `depth`.
static void StopWhenBack(DebugSlot& s, TagTelBasic& instance, const TagTelBasic& body, int index, int depth) {
  const int mode = s.stepMode.load(std::memory_order_relaxed);
  if (mode == kRunFree) return;
  const int target = s.stepDepth.load(std::memory_order_relaxed);
  if ((mode == kStopAtDepth && depth > target) || (mode == kStopBelowDepth && depth >= target)) return;
  const TagOper* op = body.opers.get(size_t(index));
  if (op && (op->kind == opkind::kOpenBrace || op->kind == opkind::kCloseBrace)) return;
  s.stepMode.store(kRunFree, std::memory_order_relaxed);
  instance.Pause();
}

void DebugEngine::ShowMainPosition(TagTelBasic& instance, int index) {
  DebugSlot* s = Watching(instance);
  if (!s) return;
  s->mainIndex.store(index, std::memory_order_relaxed);
  s->inFunction.store(false, std::memory_order_relaxed);
  s->moved.store(true, std::memory_order_release);
  StopWhenBack(*s, instance, instance, index, 0);
  s->Serve(instance);
}

void DebugEngine::ShowFunctionPosition(TagTelBasic& function, int index) {
  TagTelBasic& root = function.Root();
  DebugSlot* s = Watching(root);
  if (!s) return;
  s->function.store(&function, std::memory_order_relaxed);
  s->functionIndex.store(index, std::memory_order_relaxed);
  s->inFunction.store(true, std::memory_order_relaxed);
  s->moved.store(true, std::memory_order_release);
  StopWhenBack(*s, root, function, index, root.callDepth);
  s->Serve(root);
}

void DebugEngine::RefreshVariables(TagTelBasic& instance) {
  DebugSlot* s = Watching(instance);
  if (!s) return;
  s->stepMode.store(kRunFree, std::memory_order_relaxed);
  s->heldDepth.store(s->inFunction.load(std::memory_order_relaxed) ? instance.callDepth : 0);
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
  if (DebugSlot* s = Watching(instance)) s->currentFunction.store(function, std::memory_order_relaxed);
}

void DebugEngine::RunEnded(TagTelBasic& instance) {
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
