/*
 * Builds the SIP card: one slot per line shared with the SIP stack, an RTP engine and the stack,
 * started in that order and only when there are lines. `running_` records whether both started,
 * and each line's `initResult` follows it. The card keeps, under `mu_`, a map from media session
 * id to line number and a table of conference jobs. Each job is a player or recorder on its own
 * pipe sound device that taps a room or a session's received audio. Jobs are taken out of the
 * table under the lock and stopped or destroyed outside it.
 */
#include "lines/sip/sip_card.h"

#include "base/metrics.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "lines/sip/pipe_sound.h"
#include "lines/sip/rtp_engine.h"
#include "lines/sip/sip_call.h"
#include "lines/wave_play.h"
#include "lines/wave_record.h"

namespace hv {

// A plain field copy; no value is checked or clamped here.
SipSettings SipSettingsOf(const TagRunCfg& cfg) {
  SipSettings s;
  s.bind = cfg.sip_bind;
  s.port = cfg.sip_port;
  s.proxy = cfg.sip_proxy;
  s.registrar = cfg.sip_registrar;
  s.user = cfg.sip_user;
  s.password = cfg.sip_password;
  s.domain = cfg.sip_domain;
  s.regExpires = cfg.sip_reg_expires;
  s.allow = cfg.sip_allow;
  s.authUsers = cfg.sip_auth_users;
  s.rtpMin = cfg.rtp_port_min;
  s.rtpMax = cfg.rtp_port_max;
  return s;
}

namespace {

// The account of the card, when it has one: 1 for its registration state,
// 0 for the others.
void WriteSipMetrics(MetricWriter& out, const SipStack& stack) {
  // A state of -2 writes no gauge. Otherwise exactly one of the three gauges is 1; for example,
  // state 0 gives registered 0, unregistered 1, failed 0.
  const int state = stack.AccountState("");
  if (state == -2) return;
  static constexpr const char* kHelp = "SIP accounts by registration state (registered, unregistered, failed).";
  out.Gauge("hvtel_sip_registrations", kHelp, {{"state", "registered"}}, state == 1 ? 1 : 0);
  out.Gauge("hvtel_sip_registrations", kHelp, {{"state", "unregistered"}}, state == 0 ? 1 : 0);
  out.Gauge("hvtel_sip_registrations", kHelp, {{"state", "failed"}}, state == -1 ? 1 : 0);
}

}  // namespace

// `device` is declared before `play` and `record`, so members destroyed in reverse order remove
// the player or recorder before the device it uses.
struct TagSipCard::Job {
  int room = 0;
  std::unique_ptr<PipeSoundDevice> device;  // outlives the player or recorder
  std::unique_ptr<TagWavePlay> play;
  std::unique_ptr<TagWaveRecord> record;
};

TagSipCard::TagSipCard(int lines, SipSettings settings, bool english) : english_(english) {
  // A negative count becomes 0. The slots must exist before the stack, which is given the slot
  // vector.
  telCount = lines < 0 ? 0 : lines;
  for (int i = 0; i < telCount; ++i) slots_.push_back(std::make_shared<SipSlot>());
  engine_ = std::make_unique<RtpEngine>(settings.bind, settings.rtpMin, settings.rtpMax);
  stack_ = std::make_unique<SipStack>(std::move(settings), slots_);
  // With no lines nothing starts, and `running_` stays false.
  if (telCount == 0) return;
  std::string error;
  // A failure of the engine or the stack returns early with `running_` false, so `MakeLine` gives
  // every line `initResult` -1.
  if (!engine_->Start()) {
    WriteRunLogAlways("SIP: the media thread cannot start");
    return;
  }
  if (!stack_->Start(&error)) {
    WriteRunLogAlwaysF("SIP: %s; the SIP lines stay closed", error.c_str());
    return;
  }
  running_ = true;
  // Registered only on full success; a nonzero id tells the destructor to remove it.
  metricsCollector_ = TheMetrics().AddCollector([this](MetricWriter& out) { WriteSipMetrics(out, *stack_); });
}

TagSipCard::~TagSipCard() {
  if (metricsCollector_ != 0) TheMetrics().RemoveCollector(metricsCollector_);
  {
    // Jobs are swapped out under the lock and destroyed at the end of this block, outside it,
    // before the stack stops and the engine goes.
    std::map<int, std::unique_ptr<Job>> jobs;
    {
      std::lock_guard lk(mu_);
      jobs.swap(jobs_);
    }
  }
  if (stack_) stack_->Stop();
  // Jitter is logged only when the card ran, no session remains and packets were sent.
  if (engine_ && engine_->SessionCount() == 0 && running_) {
    const RtpJitterStats j = engine_->SendJitter();
    if (j.packets > 0) {
      WriteRunLogAlwaysF("RTP send jitter: packets=%llu p50=%.1f ms p99=%.1f ms max=%.1f ms",
                         (unsigned long long)j.packets, j.p50Ms, j.p99Ms, j.maxMs);
    }
  }
  engine_.reset();
}

int TagSipCard::GetLineName(int index, std::string& out) {
  if (index < 0 || index >= telCount) return -1;
  // Built once. The index is zero-based, so index 0 is named "SipLine0#".
  static const std::string kChinese = HV_GBK("SIP线路%d#");
  out = StrFormat(english_ ? "SipLine%d#" : kChinese.c_str(), index);
  return 0;
}

std::unique_ptr<TagTelLine> TagSipCard::MakeLine(int index, int lineNo) {
  if (index < 0 || index >= telCount) return nullptr;
  std::string name;
  GetLineName(index, name);
  auto call = std::make_unique<TagSipCall>(*this, lineNo, name, slots_[size_t(index)]);
  call->card = this;
  call->channelIndex = index;
  call->initResult = running_ ? 0 : -1;
  return std::make_unique<TagTelLine>(lineNo, name, this, std::move(call));
}

// Gives -1 for an id never noted or already forgotten.
int TagSipCard::LineOfSession(int id) const {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? -1 : it->second;
}

void TagSipCard::NoteSession(int id, int lineNo) {
  std::lock_guard lk(mu_);
  sessions_[id] = lineNo;
}

void TagSipCard::ForgetSession(int id) {
  std::lock_guard lk(mu_);
  sessions_.erase(id);
}

int TagSipCard::AddJob(std::unique_ptr<Job> job) {
  std::lock_guard lk(mu_);
  // Handles start at 1 and only increase, so a stopped handle is never reused.
  const int h = nextJob_++;
  jobs_[h] = std::move(job);
  return h;
}

int TagSipCard::StartRoomRecord(int room, std::string_view file) {
  auto job = std::make_unique<Job>();
  job->room = room;
  RtpEngine* engine = engine_.get();
  PipeSoundHooks hooks;
  // The taps hold the raw engine pointer, which holds because the destructor clears all jobs
  // before resetting the engine.
  hooks.addTap = [engine, room](std::shared_ptr<SamplePipe> p) { return engine->AddRoomTap(room, std::move(p)); };
  hooks.removeTap = [engine, room](const SamplePipe* p) { engine->RemoveRoomTap(room, p); };
  job->device = std::make_unique<PipeSoundDevice>(std::move(hooks));
  job->record = std::make_unique<TagWaveRecord>(job->device.get());
  // On failure the job is destroyed here and no handle is issued.
  if (job->record->Open(file) != 0 || job->record->Start() != 0) return -1;
  return AddJob(std::move(job));
}

int TagSipCard::StartMemberRecord(int session, std::string_view file) {
  RtpEngine* engine = engine_.get();
  std::shared_ptr<RtpSession> s = engine->Find(session);
  if (!s) return -1;
  auto job = std::make_unique<Job>();
  PipeSoundHooks hooks;
  // A weak pointer, so a recording does not keep the session alive. Once the session is gone,
  // `addTap` returns false and `removeTap` does nothing.
  std::weak_ptr<RtpSession> weak = s;
  hooks.addTap = [engine, weak](std::shared_ptr<SamplePipe> p) {
    auto live = weak.lock();
    if (!live) return false;
    engine->AddRxTap(*live, std::move(p));
    return true;
  };
  hooks.removeTap = [engine, weak](const SamplePipe* p) {
    if (auto live = weak.lock()) engine->RemoveRxTap(*live, p);
  };
  job->device = std::make_unique<PipeSoundDevice>(std::move(hooks));
  job->record = std::make_unique<TagWaveRecord>(job->device.get());
  if (job->record->Open(file) != 0 || job->record->Start() != 0) return -1;
  return AddJob(std::move(job));
}

int TagSipCard::StartRoomPlay(int room, std::string_view file) {
  // -1 when the engine gives no play pipe for the room.
  std::shared_ptr<SamplePipe> pipe = engine_->RoomPlayPipe(room);
  if (!pipe) return -1;
  auto job = std::make_unique<Job>();
  job->room = room;
  PipeSoundHooks hooks;
  hooks.output = [pipe] { return pipe; };
  job->device = std::make_unique<PipeSoundDevice>(std::move(hooks));
  job->play = std::make_unique<TagWavePlay>(job->device.get());
  if (job->play->Open(file) != 0) return -1;
  return AddJob(std::move(job));
}

bool TagSipCard::IsPlayEnd(int handle) {
  std::lock_guard lk(mu_);
  auto it = jobs_.find(handle);
  // An unknown handle, or a job with no player, counts as ended.
  return it == jobs_.end() || !it->second->play || it->second->play->IsFinished();
}

int TagSipCard::StopJob(int handle) {
  std::unique_ptr<Job> job;
  {
    std::lock_guard lk(mu_);
    auto it = jobs_.find(handle);
    if (it == jobs_.end()) return -1;
    // The job leaves the table under the lock and is stopped outside it; an unknown handle gives
    // -1.
    job = std::move(it->second);
    jobs_.erase(it);
  }
  if (job->play) job->play->Stop();
  if (job->record) job->record->Close();
  return 0;
}

void TagSipCard::StopRoomJobs(int room) {
  std::vector<std::unique_ptr<Job>> stopped;
  {
    std::lock_guard lk(mu_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->second->room == room) {
        stopped.push_back(std::move(it->second));
        // `erase` returns the next iterator, so the loop does not advance twice.
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& job : stopped) {
    if (job->play) job->play->Stop();
    if (job->record) job->record->Close();
  }
}

}  // namespace hv
