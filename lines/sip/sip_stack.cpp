/*
 * Runs a sofia-sip user agent on its own thread and connects it to the telephone lines. Respond,
 * Invite, End, Refer, SendMessage and LineFree post closures that Run executes on the SIP thread,
 * which an eventfd wakes; OnEvent handles the NUA callbacks on that same thread. Each call is a
 * SipLeg shared with the lines' SipSlot objects, each guarded by its own mutex, and Impl::legs
 * maps a leg's NUA handle back to it. Inbound INVITEs must pass the address list and the optional
 * digest check, then wait in a queue until a slot takes them or their time runs out. MESSAGE
 * requests go to a bounded inbox that TakeMessage drains.
 */
#include "lines/sip/sip_stack.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sofia-sip/msg_addr.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/su_tag_io.h>
#include <sofia-sip/su_wait.h>

#include <cstdarg>
#include <cstdio>

#include <map>
#include <optional>

#include "base/clock.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "lines/sip/sdp.h"
#include "lines/sip/sip_call.h"

namespace hv {

namespace {

// After a final REGISTER failure, the next attempt starts this long later.
constexpr int64_t kRegisterRetryMs = 30000;
// Once this many messages are unread, further MESSAGE requests are answered 486 and dropped.
constexpr size_t kInboxLimit = 256;
// How long an inbound call waits for a line whose script is not yet back in
// WaitRing (a line between two calls) before the caller hears busy.
constexpr int64_t kLineWaitMs = 4000;

std::string HostOf(std::string_view hostPort) {
  std::string_view h = hostPort;
  if (h.substr(0, 4) == "sip:") h.remove_prefix(4);
  const size_t at = h.find('@');
  if (at != std::string_view::npos) h.remove_prefix(at + 1);
  const size_t end = h.find_first_of(":;>");
  return std::string(h.substr(0, end));
}

// The IPv4 addresses of a host name (or dotted address).
std::vector<uint32_t> Resolve(const std::string& host) {
  std::vector<uint32_t> out;
  // Returns empty for an empty name or a failed lookup.
  if (host.empty()) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    // Converted to host byte order, so the top byte is the first dotted part.
    out.push_back(ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
  }
  freeaddrinfo(res);
  return out;
}

// The user part of the URL, or the host when the URL has no user.
std::string UserOf(const sip_addr_t* a) {
  if (!a) return {};
  if (a->a_url->url_user) return a->a_url->url_user;
  return a->a_url->url_host ? a->a_url->url_host : "";
}

// The body bytes as given by pl_len; empty when the message or its payload is absent.
std::string Payload(const sip_t* sip) {
  if (!sip || !sip->sip_payload || !sip->sip_payload->pl_data) return {};
  return std::string(sip->sip_payload->pl_data, sip->sip_payload->pl_len);
}

}  // namespace

// The caller holds mu; this wakes the slot's call, if it has one.
void SipSlot::NotifyLocked() {
  if (call) call->wake.Notify();
}

// Appends received keys and keeps only the newest 1024 characters, so an endless key stream stays
// bounded; with 1030 characters the oldest 6 are dropped.
void SipSlot::AddKeys(std::string_view k) {
  std::lock_guard lk(mu);
  keys.append(k);
  if (keys.size() > 1024) keys.erase(0, keys.size() - 1024);
  NotifyLocked();
}

// The fields work, wakeFd, startResult and startError cross threads. All other fields are used on
// the SIP thread alone.
struct SipStack::Impl {
  su_home_t home[1] = {};
  su_root_t* root = nullptr;
  nua_t* nua = nullptr;
  int wakeFd = -1;
  su_wait_t wait[1] = {};
  std::mutex mu;  // guards work
  std::vector<std::function<void()>> work;
  // Maps each live NUA handle to its leg, so callbacks, which carry only the handle, can find the
  // call.
  std::map<nua_handle_t*, std::shared_ptr<SipLeg>> legs;
  struct Waiting {
    std::shared_ptr<SipLeg> leg;
    // The TickMs time after which the caller is answered 486.
    int64_t until;
  };
  std::deque<Waiting> waiting;  // inbound calls without a line yet
  nua_handle_t* reg = nullptr;
  int regTries = 0;
  // The TickMs time of the next REGISTER, or -1 when none is due; 0 means at once.
  int64_t regRetryAt = -1;
  bool shutdownDone = false;
  std::atomic<int> startResult{0};  // 0 pending, 1 ok, -1 failed
  std::string startError;
};

SipStack::SipStack(SipSettings s, std::vector<std::shared_ptr<SipSlot>> slots)
    : settings_(std::move(s)), slots_(std::move(slots)), auth_("hvtel", settings_.authUsers), impl_(new Impl) {
  std::vector<std::string> bad;
  std::string allow = settings_.allow;
  if (allow.empty()) {
    allow = "127.0.0.0/8";
    for (const std::string& peer : {settings_.registrar, settings_.proxy}) {
      for (uint32_t a : Resolve(HostOf(peer))) {
        // Turns the host-order address back into dotted form, top byte first.
        allow += StrFormat(",%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
      }
    }
  }
  allow_ = Ipv4AllowList::Parse(allow, &bad);
  for (const std::string& b : bad) WriteRunLogAlwaysF("SIP_ALLOW: ignored '%s'", b.c_str());
  if (settings_.domain.empty())
    settings_.domain = HostOf(!settings_.registrar.empty() ? settings_.registrar : settings_.proxy);
}

SipStack::~SipStack() { Stop(); }

// Creates the eventfd before the thread starts, so Post and the wake handler can use it. It then
// polls every 5 ms until Run reports whether the NUA could be created; on failure Run has already
// returned, and the thread is joined.
bool SipStack::Start(std::string* error) {
  impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
  while (impl_->startResult.load() == 0) SleepMs(5);
  if (impl_->startResult.load() < 0) {
    if (error) *error = impl_->startError;
    thread_.join();
    return false;
  }
  return true;
}

void SipStack::Stop() {
  if (!thread_.joinable()) return;
  // Sets the flag before the wake write, so the loop sees it as soon as su_root_step returns. A
  // second Stop returns at once because the thread is no longer joinable.
  stop_.store(true);
  const uint64_t one = 1;
  (void)!write(impl_->wakeFd, &one, sizeof one);
  thread_.join();
  close(impl_->wakeFd);
  impl_->wakeFd = -1;
}

// Queues the closure under the lock, then bumps the eventfd counter to wake the SIP thread.
// Several posts may share one wake, because Run swaps out the whole queue on each turn.
void SipStack::Post(std::function<void()> w) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->work.push_back(std::move(w));
  }
  const uint64_t one = 1;
  (void)!write(impl_->wakeFd, &one, sizeof one);
}

// Empty without a configured user; the host is "localhost" when no domain is known.
std::string SipStack::AccountAddress() const {
  if (settings_.user.empty()) return {};
  return "sip:" + settings_.user + "@" + (settings_.domain.empty() ? std::string("localhost") : settings_.domain);
}

// Returns -2 when this stack has no registration, or when the name asked for is neither the user
// nor its full address. Otherwise it returns regState_, which a final REGISTER answer sets to 1 on
// success or -1 on failure.
int SipStack::AccountState(std::string_view account) const {
  if (settings_.user.empty() || settings_.registrar.empty()) return -2;
  if (!account.empty() && account != settings_.user && account != AccountAddress()) return -2;
  return regState_.load();
}

std::string SipStack::RouteFor(std::string_view number, std::string_view viaHost) const {
  if (number.substr(0, 4) == "sip:" || number.substr(0, 5) == "sips:") return std::string(number);
  if (number.empty()) return {};
  std::string host(viaHost.empty() ? std::string_view(settings_.proxy) : viaHost);
  if (host.substr(0, 4) == "sip:") host.erase(0, 4);
  if (host.empty()) return {};
  return "sip:" + std::string(number) + "@" + host;
}

std::string SipStack::LocalAddressFor(std::string_view peerIp) const {
  if (!settings_.bind.empty() && settings_.bind != "0.0.0.0") return settings_.bind;
  uint32_t addr = 0;
  std::optional<uint32_t> peer;
  if (ParseIpv4(peerIp, &addr)) {
    peer = addr;
  } else if (const auto all = Resolve(std::string(peerIp)); !all.empty()) {
    peer = all.front();
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string out = "127.0.0.1";
  if (fd >= 0 && peer) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9);
    a.sin_addr.s_addr = htonl(*peer);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      char buf[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf)) out = buf;
    }
  }
  if (fd >= 0) close(fd);
  return out;
}

// Pops the oldest message. Returns false when the inbox is empty, leaving *out untouched.
bool SipStack::TakeMessage(SipImMessage* out) {
  std::lock_guard lk(imMu_);
  if (inbox_.empty()) return false;
  *out = std::move(inbox_.front());
  inbox_.pop_front();
  return true;
}

size_t SipStack::MessagesWaiting() const {
  std::lock_guard lk(imMu_);
  return inbox_.size();
}

// ---------------------------------------------------------------- requests from the lines

void SipStack::Respond(std::shared_ptr<SipLeg> leg, int status, std::string sdp) {
  // Runs on the SIP thread. The phase is set before nua_respond: a 2xx connects the leg and 300 or
  // above ends it. A leg already ended, for example by a CANCEL, gets no response at all.
  Post([this, leg, status, sdp = std::move(sdp)] {
    auto* nh = static_cast<nua_handle_t*>(leg->nh);
    if (!nh) return;
    {
      std::lock_guard lk(leg->mu);
      if (leg->phase == LegPhase::kEnded) return;
      if (status >= 200 && status < 300) leg->phase = LegPhase::kConnected;
      if (status >= 300) leg->phase = LegPhase::kEnded;
    }
    // The SDP type and body are added only when sdp is non-empty.
    nua_respond(nh, status, sip_status_phrase(status), TAG_IF(!sdp.empty(), SIPTAG_CONTENT_TYPE_STR("application/sdp")),
                TAG_IF(!sdp.empty(), SIPTAG_PAYLOAD_STR(sdp.c_str())), TAG_END());
  });
}

// Returns the new outbound leg at once. Its handle is created later on the SIP thread, so nh stays
// null until the posted closure has run. If no handle can be made, the leg ends with status 500
// and the slot is woken to see it.
std::shared_ptr<SipLeg> SipStack::Invite(SipSlot* slot, std::string target, std::string fromUser, std::string sdp) {
  auto leg = std::make_shared<SipLeg>(false);
  {
    std::lock_guard lk(leg->mu);
    leg->dest = target;
    leg->callee = target;
    leg->caller = fromUser;
  }
  Post([this, leg, slot, target = std::move(target), fromUser = std::move(fromUser), sdp = std::move(sdp)] {
    // Without a domain, the From host is the local address used toward loopback.
    const std::string domain = settings_.domain.empty() ? LocalAddressFor("127.0.0.1") : settings_.domain;
    const std::string from = "sip:" + (fromUser.empty() ? std::string("hvtel") : fromUser) + "@" + domain;
    nua_handle_t* nh =
        nua_handle(impl_->nua, nullptr, SIPTAG_TO_STR(target.c_str()), SIPTAG_FROM_STR(from.c_str()), TAG_END());
    if (!nh) {
      std::lock_guard lk(leg->mu);
      leg->phase = LegPhase::kEnded;
      leg->status = 500;
      std::lock_guard sk(slot->mu);
      slot->NotifyLocked();
      return;
    }
    leg->nh = nh;
    // The leg is registered before nua_invite so that responses to the INVITE find it.
    impl_->legs[nh] = leg;
    (void)slot;
    nua_invite(nh, SIPTAG_CONTENT_TYPE_STR("application/sdp"), SIPTAG_PAYLOAD_STR(sdp.c_str()), TAG_END());
  });
  return leg;
}

void SipStack::End(std::shared_ptr<SipLeg> leg) {
  // Hangs up according to the phase seen before it is marked ended. A connected call gets BYE, an
  // unanswered inbound call gets 480, and a ringing outbound call gets CANCEL; an already ended
  // leg gets nothing.
  Post([leg] {
    auto* nh = static_cast<nua_handle_t*>(leg->nh);
    LegPhase phase;
    {
      std::lock_guard lk(leg->mu);
      phase = leg->phase;
      leg->phase = LegPhase::kEnded;
    }
    if (!nh) return;
    if (phase == LegPhase::kConnected) {
      nua_bye(nh, TAG_END());
    } else if (phase != LegPhase::kEnded) {
      if (leg->inbound) {
        nua_respond(nh, 480, sip_480_Temporarily_unavailable, TAG_END());
      } else {
        nua_cancel(nh, TAG_END());
      }
    }
  });
}

// Called when a line is ready again; the queued calls are offered on the SIP thread.
void SipStack::LineFree() {
  Post([this] { OfferCalls(); });
}

// Takes queued inbound calls in order and drops any that have already ended. The head call goes to
// the first slot that has a call, is accepting, and has no offered or active leg, and the caller
// hears 180. The loop stops at the first call that finds no slot and has not timed out, so later
// calls keep their places. A timed-out head call is answered 486, and the next one is tried.
void SipStack::OfferCalls() {
  Impl& m = *impl_;
  const int64_t now = TickMs();
  while (!m.waiting.empty()) {
    Impl::Waiting& w = m.waiting.front();
    auto* nh = static_cast<nua_handle_t*>(w.leg->nh);
    bool gone;
    {
      std::lock_guard lk(w.leg->mu);
      gone = w.leg->phase == LegPhase::kEnded || !nh;
    }
    if (gone) {
      m.waiting.pop_front();
      continue;
    }
    bool given = false;
    for (auto& slot : slots_) {
      std::lock_guard lk(slot->mu);
      if (!slot->call || !slot->accepting || slot->offered || slot->active) continue;
      // The slot stops accepting further offers, and its line is woken to find the leg in offered.
      slot->accepting = false;
      slot->offered = w.leg;
      nua_respond(nh, 180, sip_180_Ringing, TAG_END());
      slot->NotifyLocked();
      given = true;
      break;
    }
    if (given) {
      m.waiting.pop_front();
      continue;
    }
    if (now < w.until) break;
    {
      std::lock_guard lk(w.leg->mu);
      w.leg->phase = LegPhase::kEnded;
    }
    WriteRunLogF("SIP: no free line for a call from %s", w.leg->source.c_str());
    nua_respond(nh, 486, sip_486_Busy_here, TAG_END());
    m.waiting.pop_front();
  }
}

void SipStack::Refer(std::shared_ptr<SipLeg> leg, std::string target) {
  Post([leg, target = std::move(target)] {
    auto* nh = static_cast<nua_handle_t*>(leg->nh);
    // Without a handle the transfer fails at once with 481, so referDone is still set.
    if (!nh) {
      std::lock_guard lk(leg->mu);
      leg->referStatus = 481;
      leg->referDone = true;
      return;
    }
    nua_refer(nh, SIPTAG_REFER_TO_STR(target.c_str()), TAG_END());
  });
}

// Returns 0 once queued, since delivery is not reported back, and -1 only for an empty target.
int SipStack::SendMessage(std::string target, std::string contentType, std::string body) {
  if (target.empty()) return -1;
  Post([this, target = std::move(target), contentType = std::move(contentType), body = std::move(body)] {
    // From is the account address; without a user it is hvtel at the local address used toward
    // loopback.
    const std::string from = AccountAddress().empty() ? "sip:hvtel@" + LocalAddressFor("127.0.0.1") : AccountAddress();
    nua_handle_t* nh =
        nua_handle(impl_->nua, nullptr, SIPTAG_TO_STR(target.c_str()), SIPTAG_FROM_STR(from.c_str()), TAG_END());
    if (!nh) return;
    nua_message(nh, SIPTAG_CONTENT_TYPE_STR(contentType.c_str()), SIPTAG_PAYLOAD_STR(body.c_str()), TAG_END());
    // The handle is destroyed with the response (nua_r_message).
  });
  return 0;
}

// ---------------------------------------------------------------- the SIP thread

// The NUA callback, with everything it needs reached through the stack.
class SipStackEvents {
 public:
  // magic is the SipStack given to nua_create, so this static function forwards each event to that
  // stack's OnEvent.
  static void Callback(nua_event_t event, int status, char const* phrase, nua_t* nua, nua_magic_t* magic,
                       nua_handle_t* nh, nua_hmagic_t*, sip_t const* sip, tagi_t tags[]) {
    static_cast<SipStack*>(magic)->OnEvent(int(event), status, phrase, nua, nh, sip, tags);
  }
};

namespace {
// The stack's own diagnostics go to the run log (errors only; messages are
// never dumped, so no credentials appear there).
void LogToRunLog(void*, char const* fmt, va_list ap) {
  // Formats into 512 bytes, truncating longer text, and strips the trailing line break; empty
  // lines are not written.
  char text[512];
  vsnprintf(text, sizeof text, fmt, ap);
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) WriteRunLogF("sofia-sip: %s", line.c_str());
}
}  // namespace

// The whole sofia-sip lifetime stays on this thread. The NUA listens on bind:port with media, auto
// answer and auto alert turned off, so the code here decides every response. startResult is set
// only after the NUA exists, which releases Start.
void SipStack::Run() {
  Impl& m = *impl_;
  su_init();
  su_log_redirect(nullptr, LogToRunLog, nullptr);
  su_log_set_level(nullptr, 1);
  su_home_init(m.home);
  m.root = su_root_create(nullptr);
  const std::string url =
      StrFormat("sip:%s:%d", settings_.bind.empty() ? "0.0.0.0" : settings_.bind.c_str(), settings_.port);
  std::string proxy = settings_.proxy;
  if (!proxy.empty() && proxy.substr(0, 4) != "sip:") proxy = "sip:" + proxy;
  if (m.root) {
    m.nua = nua_create(m.root, &SipStackEvents::Callback, this, NUTAG_URL(url.c_str()), NUTAG_MEDIA_ENABLE(0),
                       NUTAG_AUTOANSWER(0), NUTAG_AUTOALERT(0), NUTAG_ENABLEMESSAGE(1), NUTAG_APPL_METHOD("MESSAGE"),
                       NUTAG_ALLOW("INFO, REFER, MESSAGE"), SIPTAG_USER_AGENT_STR("hvtel"),
                       NUTAG_OUTBOUND("no-options-keepalive, no-validate"),
                       TAG_IF(!proxy.empty(), NUTAG_PROXY(proxy.c_str())), TAG_END());
  }
  // Undoes the initialisation in reverse order and reports the failure; Start then joins this
  // thread.
  if (!m.nua) {
    m.startError = StrFormat("cannot listen on %s", url.c_str());
    if (m.root) su_root_destroy(m.root);
    su_home_deinit(m.home);
    su_deinit();
    m.startResult.store(-1);
    return;
  }
  // The eventfd becomes a root wait, so a write from Post or Stop ends su_root_step early. The
  // handler only drains the counter.
  su_wait_create(m.wait, m.wakeFd, SU_WAIT_IN);
  su_root_register(
      m.root, m.wait,
      [](su_root_magic_t*, su_wait_t*, su_wakeup_arg_t* arg) -> int {
        auto* self = reinterpret_cast<SipStack*>(arg);
        uint64_t n = 0;
        (void)!read(self->impl_->wakeFd, &n, sizeof n);
        return 0;
      },
      reinterpret_cast<su_wakeup_arg_t*>(this), 0);
  m.startResult.store(1);
  WriteRunLogAlwaysF("SIP: listening on %s", url.c_str());
  // A regRetryAt of 0 makes the first loop turn register.
  if (!settings_.registrar.empty() && !settings_.user.empty()) m.regRetryAt = 0;

  // Each turn runs the posted work and offers waiting calls again, so their timeouts are noticed.
  // It starts a registration if one is due, then handles stack events for up to 100 ms.
  while (!stop_.load()) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lk(m.mu);
      work.swap(m.work);
    }
    for (auto& w : work) w();
    if (!m.waiting.empty()) OfferCalls();
    if (m.regRetryAt >= 0 && TickMs() >= m.regRetryAt) {
      m.regRetryAt = -1;
      StartRegister();
    }
    su_root_step(m.root, 100);
  }
  // Shutdown: every call ends, the registration is removed.
  {
    // Work posted before the stop still runs, so an End from a line still sends its BYE or CANCEL
    // before shutdown.
    std::lock_guard lk(m.mu);
    for (auto& w : m.work) w();
    m.work.clear();
  }
  // nua_shutdown closes the calls and the registration. Up to 3 seconds are allowed for
  // nua_r_shutdown, and the NUA is destroyed after that in any case.
  nua_shutdown(m.nua);
  const int64_t until = TickMs() + 3000;
  while (!m.shutdownDone && TickMs() < until) su_root_step(m.root, 50);
  // The handles go away with the NUA, so legs still held by lines lose their handle pointer first.
  for (auto& [nh, leg] : m.legs) leg->nh = nullptr;
  m.legs.clear();
  nua_destroy(m.nua);
  m.nua = nullptr;
  su_root_unregister(m.root, m.wait, nullptr, reinterpret_cast<su_wakeup_arg_t*>(this));
  su_root_destroy(m.root);
  m.root = nullptr;
  su_home_deinit(m.home);
  su_deinit();
}

// Reuses one registration handle across retries and resets regTries, so each attempt may answer
// two challenges.
void SipStack::StartRegister() {
  Impl& m = *impl_;
  const std::string aor = AccountAddress();
  std::string registrar = settings_.registrar;
  if (registrar.substr(0, 4) != "sip:") registrar = "sip:" + registrar;
  if (!m.reg) m.reg = nua_handle(m.nua, nullptr, SIPTAG_TO_STR(aor.c_str()), SIPTAG_FROM_STR(aor.c_str()), TAG_END());
  m.regTries = 0;
  const std::string expires = std::to_string(settings_.regExpires);
  nua_register(m.reg, NUTAG_REGISTRAR(registrar.c_str()), NUTAG_M_USERNAME(settings_.user.c_str()),
               SIPTAG_EXPIRES_STR(expires.c_str()), TAG_END());
}

// A challenge answered with the configured account (twice at most).
bool SipStack::Authenticate(void* nhPtr, const void* sipPtr, int* tries) {
  auto* nh = static_cast<nua_handle_t*>(nhPtr);
  const auto* sip = static_cast<const sip_t*>(sipPtr);
  // Gives up when there is no message, no configured user, or this is the third try, so a wrong
  // password cannot loop. The credential string is scheme:realm:user:password, with the realm as
  // found in the challenge, or "" when it has none.
  if (!sip || settings_.user.empty() || ++*tries > 2) return false;
  const msg_auth_t* au = sip->sip_www_authenticate ? sip->sip_www_authenticate : sip->sip_proxy_authenticate;
  if (!au || !au->au_scheme) return false;
  const char* realm = msg_params_find(au->au_params, "realm=");
  const std::string cred = StrFormat("%s:%s:%s:%s", au->au_scheme, realm ? realm : "\"\"", settings_.user.c_str(),
                                     settings_.password.c_str());
  nua_authenticate(nh, NUTAG_AUTH(cred.c_str()), TAG_END());
  return true;
}

void SipStack::OnEvent(int eventCode, int status, const char* phrase, void* nuaPtr, void* nhPtr, const void* sipPtr,
                       void* tagsPtr) {
  // Runs on the SIP thread for every NUA event; the leg, if any, is found through its handle.
  Impl& m = *impl_;
  const auto event = nua_event_t(eventCode);
  auto* nua = static_cast<nua_t*>(nuaPtr);
  auto* nh = static_cast<nua_handle_t*>(nhPtr);
  const auto* sip = static_cast<const sip_t*>(sipPtr);
  auto* tags = static_cast<tagi_t*>(tagsPtr);
  (void)phrase;

  std::shared_ptr<SipLeg> leg;
  if (nh) {
    auto it = m.legs.find(nh);
    if (it != m.legs.end()) leg = it->second;
  }
  // Wakes the line of a leg.
  auto notify = [this](const std::shared_ptr<SipLeg>& l) {
    for (auto& slot : slots_) {
      std::lock_guard lk(slot->mu);
      if (slot->active == l || slot->offered == l) {
        slot->NotifyLocked();
        return slot.get();
      }
    }
    return static_cast<SipSlot*>(nullptr);
  };
  // A connected call ended by the far end: the line's call state becomes 2.
  auto ended = [&](const std::shared_ptr<SipLeg>& l) {
    {
      std::lock_guard lk(l->mu);
      l->phase = LegPhase::kEnded;
    }
    for (auto& slot : slots_) {
      std::lock_guard lk(slot->mu);
      if (slot->offered == l) {
        slot->offered.reset();
        slot->accepting = true;
        slot->NotifyLocked();
      }
      if (slot->active == l) {
        if (slot->call) slot->call->OnRemoteEnd();
        slot->NotifyLocked();
      }
    }
  };

  switch (event) {
    case nua_i_invite: {
      if (leg) {  // a re-INVITE: take the new description, keep the call
        const std::string sdp = Payload(sip);
        // An offer without a G.711 audio stream (a gateway switching a fax
        // to T.38) is refused, so that the peer keeps the call's audio: the
        // lines fax over G.711.
        const auto audio = sdp.empty() ? std::nullopt : ParseSdp(sdp);
        if (!sdp.empty() && (!audio || audio->port == 0)) {
          nua_respond(nh, SIP_488_NOT_ACCEPTABLE, NUTAG_WITH_THIS(nua), TAG_END());
          return;
        }
        // An empty re-INVITE keeps the current description. Otherwise sdpGen is bumped so the line
        // notices the new remote SDP.
        if (!sdp.empty()) {
          std::lock_guard lk(leg->mu);
          leg->remoteSdp = sdp;
          ++leg->sdpGen;
        }
        nua_respond(nh, 200, sip_200_OK, NUTAG_WITH_THIS(nua), TAG_END());
        return;
      }
      OnInvite(nua, nh, sip);
      return;
    }
    // A CANCEL or BYE from the far end ends the leg; its handle is destroyed when the terminated
    // state arrives.
    case nua_i_cancel:
    case nua_i_bye:
      if (leg) ended(leg);
      return;
    case nua_i_state: {
      int callstate = 0;
      tl_gets(tags, NUTAG_CALLSTATE_REF(callstate), TAG_END());
      // On termination the leg loses its handle and leaves the map before the handle is destroyed,
      // so nothing later reaches a freed handle.
      if (callstate == nua_callstate_terminated && nh) {
        if (leg) {
          ended(leg);
          leg->nh = nullptr;
          m.legs.erase(nh);
        }
        nua_handle_destroy(nh);
      }
      return;
    }
    case nua_r_invite: {
      if (!leg) return;
      // A 401 or 407 is answered again with credentials and changes no state; any other answer
      // updates the leg.
      if ((status == 401 || status == 407) && Authenticate(nh, sip, &leg->authTries)) return;
      const std::string sdp = Payload(sip);
      {
        std::lock_guard lk(leg->mu);
        if (!sdp.empty()) {
          leg->remoteSdp = sdp;
          ++leg->sdpGen;
        }
        // An 18x marks the leg as ringing and moves an offered leg to early. A 2xx connects it
        // unless the line has already ended it. A 300 or above ends it and records the status.
        if (status >= 180 && status < 200) {
          leg->alerting = true;
          if (leg->phase == LegPhase::kOffered) leg->phase = LegPhase::kEarly;
        } else if (status >= 200 && status < 300) {
          if (leg->phase != LegPhase::kEnded) leg->phase = LegPhase::kConnected;
          leg->status = status;
        } else if (status >= 300) {
          leg->phase = LegPhase::kEnded;
          leg->status = status;
        }
      }
      notify(leg);
      return;
    }
    case nua_r_refer:
      // referAccepted keeps the final answer to the REFER. A failure also finishes the transfer,
      // while a success waits for a NOTIFY to report the outcome.
      if (leg && status >= 200) {
        std::lock_guard lk(leg->mu);
        leg->referAccepted = status;
        if (status >= 300) {
          leg->referStatus = status;
          leg->referDone = true;
        }
      }
      if (leg) notify(leg);
      return;
    case nua_i_notify:
      if (leg && sip && sip->sip_payload && sip->sip_content_type && sip->sip_content_type->c_type &&
          std::string_view(sip->sip_content_type->c_type).find("sipfrag") != std::string_view::npos) {
        const std::string frag = Payload(sip);
        int code = 0;
        // The status line of the sipfrag: "SIP/2.0 200 OK" gives 200, since atoi stops at the
        // space. Codes below 200 only wake the line.
        if (frag.size() >= 11 && frag.compare(0, 8, "SIP/2.0 ") == 0) code = std::atoi(frag.c_str() + 8);
        if (code >= 200) {
          std::lock_guard lk(leg->mu);
          leg->referStatus = code;
          leg->referDone = true;
        }
        notify(leg);
      }
      return;
    case nua_i_info:
      if (leg && sip) {
        // Keys as SIP INFO: "Signal=5" (dtmf-relay) or the key alone (dtmf).
        const std::string body = Payload(sip);
        std::string keys;
        const size_t at = body.find("Signal=");
        if (at != std::string::npos) {
          size_t v = at + 7;
          while (v < body.size() && body[v] == ' ') ++v;
          if (v < body.size()) keys.push_back(body[v]);
        } else if (!body.empty() && body.size() <= 2) {
          keys.push_back(body[0]);
        }
        if (!keys.empty()) {
          // Keys go only to the slot whose active leg this is. The slot lock is released before
          // AddKeys takes it again.
          for (auto& slot : slots_) {
            bool mine;
            {
              std::lock_guard lk(slot->mu);
              mine = slot->active == leg;
            }
            if (mine) slot->AddKeys(keys);
          }
        }
      }
      return;
    case nua_i_message: OnMessage(nua, nh, sip); return;
    case nua_r_message:
      // The answer to a MESSAGE from SendMessage; that handle belongs to no leg and is freed here.
      if (nh && !leg) nua_handle_destroy(nh);
      return;
    case nua_r_register:
      // Only answers on the account's registration handle count.
      if (nh != m.reg) return;
      if ((status == 401 || status == 407) && Authenticate(nh, sip, &m.regTries)) return;
      if (status >= 200) {
        regStatus_.store(status);
        const int newState = status < 300 ? 1 : -1;
        // A run log line is written only when the state changes, so repeated failures on each
        // retry are logged once.
        if (regState_.exchange(newState) != newState) {
          WriteRunLogAlwaysF("SIP: registration of %s: %d", AccountAddress().c_str(), status);
        }
        // A failure schedules the next attempt kRegisterRetryMs later.
        if (status >= 300) m.regRetryAt = TickMs() + kRegisterRetryMs;
        m.regTries = 0;
      }
      return;
    case nua_r_shutdown:
      if (status >= 200) m.shutdownDone = true;
      return;
    default: return;
  }
}

// The address of the request being handled ("?" when unknown) and whether
// SIP_ALLOW admits it; a request from elsewhere gets 403 and is counted.
bool SipStack::Admit(void* nuaPtr, void* nhPtr, const char* method, std::string* source) {
  // source becomes the sender's ip:port from the request's transport address. A sender that is not
  // IPv4, or is unknown, keeps "?" and leaves ip empty for the allow check.
  auto* nua = static_cast<nua_t*>(nuaPtr);
  auto* nh = static_cast<nua_handle_t*>(nhPtr);
  msg_t* msg = nua_current_request(nua);
  std::string ip;
  *source = "?";
  if (su_addrinfo_t* ai = msg ? msg_addrinfo(msg) : nullptr; ai && ai->ai_family == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    char buf[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof buf);
    ip = buf;
    *source = StrFormat("%s:%d", buf, int(ntohs(sa->sin_port)));
  }
  if (allow_.Allows(ip)) return true;
  rejects_.Note(StrFormat("%s (address not allowed)", method), *source);
  // A refused request is answered 403 and its handle destroyed here, so a caller seeing false must
  // not touch nh again.
  nua_respond(nh, 403, sip_403_Forbidden, NUTAG_WITH_THIS(nua), TAG_END());
  nua_handle_destroy(nh);
  return false;
}

void SipStack::OnInvite(void* nuaPtr, void* nhPtr, const void* sipPtr) {
  auto* nua = static_cast<nua_t*>(nuaPtr);
  auto* nh = static_cast<nua_handle_t*>(nhPtr);
  const auto* sip = static_cast<const sip_t*>(sipPtr);
  msg_t* msg = nua_current_request(nua);
  std::string source;
  if (!Admit(nua, nh, "INVITE", &source)) return;
  // With users configured, the Authorization header is turned back into text for DigestAuth. A
  // missing or wrong header gets a 401 with a fresh challenge and the handle is destroyed; only
  // wrong credentials are counted as rejects.
  if (auth_.Enabled()) {
    std::string authz;
    if (sip && sip->sip_authorization) {
      char* s = sip_header_as_string(impl_->home, reinterpret_cast<const sip_header_t*>(sip->sip_authorization));
      if (s) authz = s;
      su_free(impl_->home, s);
    }
    std::string user;
    // Challenge and Check both take whole seconds of TickMs, so nonces are measured on the same
    // clock.
    if (authz.empty() || !auth_.Check(authz, "INVITE", TickMs() / 1000 + 0, &user)) {
      if (!authz.empty()) rejects_.Note(StrFormat("INVITE (bad credentials for '%s')", user.c_str()), source);
      const std::string challenge = auth_.Challenge(TickMs() / 1000);
      nua_respond(nh, 401, sip_401_Unauthorized, SIPTAG_WWW_AUTHENTICATE_STR(challenge.c_str()), NUTAG_WITH_THIS(nua),
                  TAG_END());
      nua_handle_destroy(nh);
      return;
    }
  }
  auto leg = std::make_shared<SipLeg>(true);
  leg->nh = nh;
  {
    std::lock_guard lk(leg->mu);
    leg->caller = UserOf(sip ? sip->sip_from : nullptr);
    leg->callee = UserOf(sip ? sip->sip_to : nullptr);
    if (sip && sip->sip_request) {
      char* u = url_as_string(impl_->home, sip->sip_request->rq_url);
      if (u) leg->dest = u;
      su_free(impl_->home, u);
    }
    leg->remoteSdp = Payload(sip);
    // sdpGen starts at 1 only when the INVITE carried an offer.
    leg->sdpGen = leg->remoteSdp.empty() ? 0 : 1;
    leg->source = source;
    if (msg) {
      size_t len = 0;
      // The whole request text is kept on the leg.
      char* text = msg_as_string(impl_->home, msg, nullptr, 0, &len);
      if (text) leg->requestText.assign(text, len);
      su_free(impl_->home, text);
    }
  }
  WriteRunLogF("SIP: INVITE from %s to %s", source.c_str(), leg->dest.c_str());
  // The first line whose script waits for a call takes it; without one the
  // call waits a little for a line to come back.
  impl_->legs[nh] = leg;
  // The call waits up to kLineWaitMs for a line, then OfferCalls answers 486.
  impl_->waiting.push_back(Impl::Waiting{leg, TickMs() + kLineWaitMs});
  OfferCalls();
}

// Copies an admitted MESSAGE into a SipImMessage for TakeMessage. It is answered 200 when queued,
// or 486 when the inbox is full, and the handle is destroyed in both cases.
void SipStack::OnMessage(void* nuaPtr, void* nhPtr, const void* sipPtr) {
  auto* nua = static_cast<nua_t*>(nuaPtr);
  auto* nh = static_cast<nua_handle_t*>(nhPtr);
  const auto* sip = static_cast<const sip_t*>(sipPtr);
  std::string source;
  if (!Admit(nua, nh, "MESSAGE", &source)) return;
  SipImMessage im;
  if (sip) {
    char* from = sip->sip_from ? url_as_string(impl_->home, sip->sip_from->a_url) : nullptr;
    char* to = sip->sip_to ? url_as_string(impl_->home, sip->sip_to->a_url) : nullptr;
    if (from) im.from = from;
    if (to) im.to = to;
    su_free(impl_->home, from);
    su_free(impl_->home, to);
    if (sip->sip_content_type && sip->sip_content_type->c_type) im.contentType = sip->sip_content_type->c_type;
    im.body = Payload(sip);
  }
  bool full;
  {
    std::lock_guard lk(imMu_);
    full = inbox_.size() >= kInboxLimit;
    if (!full) inbox_.push_back(std::move(im));
  }
  if (full) {
    nua_respond(nh, 486, sip_486_Busy_here, NUTAG_WITH_THIS(nua), TAG_END());
  } else {
    nua_respond(nh, 200, sip_200_OK, NUTAG_WITH_THIS(nua), TAG_END());
  }
  nua_handle_destroy(nh);
}

}  // namespace hv
