// The connection pool: keys, their connections, the waiting list and the
// lending of connections to requests.
#include "services/db_pool.h"

#include <algorithm>

#include "base/clock.h"
#include "base/runcfg.h"
#include "base/wake_event.h"

namespace hv {
namespace {

// A waiting request looks for a free connection every 50 ms, and at once
// when one is given back, for 200 x 50 ms.
constexpr int64_t kWaitStepMs = 50;
constexpr int64_t kWaitLimitMs = 200 * kWaitStepMs;
constexpr int64_t kRemoveStepMs = 100;

bool PoolServes(int type) {
  return type == kDbTypeDbf || type == kDbTypeSybase || type == kDbTypeAdo || type == kDbTypeMySql;
}

bool IsUseStatement(std::string_view sql) { return StartsWithNoCase(TrimBlanks(sql), "USE "); }

}  // namespace

// ---------------------------------------------------------------- one key

TagDbConnection::TagDbConnection(int type, const DbParams& p, std::string database, const DbBackEndFactory& make)
    : type_(type), p1_(p.p1), p2_(p.p2), p3_(p.p3), database_(std::move(database)), make_(make) {}

TagDbConnection::~TagDbConnection() = default;

bool TagDbConnection::Matches(int type, const DbParams& p, std::string_view database) const {
  return type_ == type && p1_ == p.p1 && p2_ == p.p2 && p3_ == p.p3 && database_ == database;
}

int TagDbConnection::Connections() {
  std::lock_guard lock(mu_);
  return int(slots_.size());
}

int TagDbConnection::Users() {
  std::lock_guard lock(mu_);
  return users_;
}

int TagDbConnection::AddUser(const DbParams& p) {
  if (!PoolServes(type_)) return -1;
  int before = 0;
  bool add = false;
  {
    std::lock_guard lock(mu_);
    before = users_++;
    add = DbMaxConn() >= users_;
    if (add) {
      params_ = p;
      ++pending_;
    }
  }
  if (!add) return before;
  // Connecting can take seconds: requests on the key go on meanwhile. The
  // connection joins the key whether or not it opened (the back-end
  // reconnects by itself where it can).
  std::unique_ptr<TagDataSet> conn = make_(type_, p);
  {
    std::lock_guard lock(mu_);
    --pending_;
    // The users it was opened for may have left meanwhile.
    if (conn && slots_.size() < Wanted()) {
      conn->type = type_;
      conn->busy.store(0);
      conn->useDone = 0;
      slots_.push_back(Slot{std::move(conn)});
    }
  }
  freed_.Notify();  // a new connection, or none coming for the waiting
  return before;
}

void TagDbConnection::LendFree() {
  for (Slot& s : slots_) {
    if (waiting_.empty()) return;
    if (s.retiring || s.conn->busy.load(std::memory_order_acquire)) continue;
    s.conn->busy.store(1, std::memory_order_relaxed);
    waiting_.front()->lent = s.conn.get();
    waiting_.pop_front();
  }
}

int TagDbConnection::Execute(std::string_view sql, TagLocalData& to) {
  {
    std::lock_guard lock(mu_);
    if (NoConnection()) return kPoolNoConnection;
  }
  if (IsUseStatement(sql)) return RunUse(sql, to);

  TagDbReq req;
  const int64_t deadline = TickMs() + kWaitLimitMs;
  std::unique_lock lock(mu_);
  waiting_.push_back(&req);
  for (;;) {
    const WakeEvent::Ticket ticket = freed_.Take();
    // Whoever looks first serves the head of the list, which may be
    // another line's request.
    LendFree();
    if (TagDataSet* conn = req.lent) {
      lock.unlock();
      return RunOn(*conn, sql, to);
    }
    if (TickMs() >= deadline || NoConnection()) {
      // Lending and withdrawing happen under the same lock, so a request
      // either has its connection or is no longer in the list.
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &req));
      return NoConnection() ? kPoolNoConnection : kPoolTimedOut;
    }
    lock.unlock();
    freed_.WaitUntil(ticket, std::min(deadline, TickMs() + kWaitStepMs));
    lock.lock();
  }
}

int TagDbConnection::RunOn(TagDataSet& conn, std::string_view sql, TagLocalData& to) {
  int r = 0;
  if (!database_.empty() && !conn.useDone) {
    std::string use;
    {
      std::lock_guard lock(mu_);
      use = useStatement_;
    }
    if (!use.empty()) {
      r = conn.ExecTo(use, to);
      if (r >= 0) conn.useDone = 1;
    }
  }
  if (r >= 0) r = conn.ExecTo(sql, to);
  GiveBack(conn);
  return r;
}

void TagDbConnection::GiveBack(TagDataSet& conn) {
  conn.busy.store(0, std::memory_order_release);
  freed_.Notify();
}

bool TagDbConnection::Borrow(TagDataSet* conn) {
  const int64_t deadline = TickMs() + kWaitLimitMs;
  std::unique_lock lock(mu_);
  for (;;) {
    const WakeEvent::Ticket ticket = freed_.Take();
    auto it = std::find_if(slots_.begin(), slots_.end(), [conn](const Slot& s) { return s.conn.get() == conn; });
    if (it == slots_.end() || it->retiring) return false;
    if (!conn->busy.load(std::memory_order_acquire)) {
      conn->busy.store(1, std::memory_order_relaxed);
      return true;
    }
    if (TickMs() >= deadline) return false;
    lock.unlock();
    freed_.WaitUntil(ticket, std::min(deadline, TickMs() + kWaitStepMs));
    lock.lock();
  }
}

int TagDbConnection::RunUse(std::string_view sql, TagLocalData& to) {
  std::vector<TagDataSet*> conns;
  {
    std::lock_guard lock(mu_);
    if (useStatement_.empty()) useStatement_ = sql;
    for (const Slot& s : slots_) conns.push_back(s.conn.get());
  }
  // A connection in use by another request is waited for, never switched
  // under it; one that has run a USE statement ignores later ones.
  int result = int(conns.size());
  for (TagDataSet* conn : conns) {
    if (!Borrow(conn)) continue;
    if (!conn->useDone) {
      const int r = conn->ExecTo(sql, to);
      if (r >= 0) {
        conn->useDone = 1;
      } else if (result >= 0) {
        result = r;
      }
    }
    GiveBack(*conn);
  }
  return result;
}

size_t TagDbConnection::Wanted() const { return size_t(std::max(std::min(users_, DbMaxConn()), 0)); }

int TagDbConnection::RemoveUser() {
  std::vector<std::unique_ptr<TagDataSet>> gone;
  int remaining = 0;
  {
    std::unique_lock lock(mu_);
    if (users_ == 0) return -1;
    remaining = --users_;
    TagDataSet* marked = nullptr;
    auto unmark = [&] {
      for (Slot& s : slots_) {
        if (s.conn.get() == marked) s.retiring = false;
      }
      marked = nullptr;
    };
    // The last connections go (a busy one when its request is done), down
    // to one per user.
    for (;;) {
      const WakeEvent::Ticket ticket = freed_.Take();
      if (slots_.size() <= Wanted()) {
        unmark();
        break;
      }
      Slot& last = slots_.back();
      if (marked != last.conn.get()) unmark();
      last.retiring = true;
      marked = last.conn.get();
      if (!last.conn->busy.load(std::memory_order_acquire)) {
        gone.push_back(std::move(last.conn));
        slots_.pop_back();
        marked = nullptr;
        continue;
      }
      lock.unlock();
      freed_.WaitUntil(ticket, TickMs() + kRemoveStepMs);
      lock.lock();
    }
  }
  gone.clear();  // closes outside the lock
  return remaining;
}

// ---------------------------------------------------------------- the pool

TagDbConnectionsCtrl::TagDbConnectionsCtrl(DbBackEndFactory make) : make_(std::move(make)) {}

TagDbConnectionsCtrl::~TagDbConnectionsCtrl() = default;

int TagDbConnectionsCtrl::Attach(int type, const DbParams& p, std::string_view database) {
  if (!PoolServes(type)) return -1;
  TagDbConnection* key = nullptr;
  int index = 0;
  {
    std::lock_guard lock(mu_);
    for (; index < int(keys_.size()); ++index) {
      if (keys_[size_t(index)]->Matches(type, p, database)) break;
    }
    if (index == int(keys_.size())) {
      keys_.push_back(std::make_unique<TagDbConnection>(type, p, std::string(database), make_));
    }
    key = keys_[size_t(index)].get();
  }
  return key->AddUser(p) < 0 ? -1 : index;
}

TagDbConnection* TagDbConnectionsCtrl::Key(int index) {
  std::lock_guard lock(mu_);
  if (index < 0 || index >= int(keys_.size())) return nullptr;
  return keys_[size_t(index)].get();
}

int TagDbConnectionsCtrl::KeyCount() {
  std::lock_guard lock(mu_);
  return int(keys_.size());
}

int TagDbConnectionsCtrl::Run(int index, std::string_view sql, TagLocalData& to) {
  TagDbConnection* key = Key(index);
  return key ? key->Execute(sql, to) : kPoolBadKey;
}

int TagDbConnectionsCtrl::Detach(int index) {
  TagDbConnection* key = Key(index);
  return key ? key->RemoveUser() : kPoolBadKey;
}

namespace {
// Never destroyed at exit: datasets of lines still running may hold the pool.
std::mutex& PoolMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::shared_ptr<TagDbConnectionsCtrl>& PoolPointer() {
  static auto* p = new std::shared_ptr<TagDbConnectionsCtrl>;
  return *p;
}
}  // namespace

std::shared_ptr<TagDbConnectionsCtrl> TheDbPool() {
  std::lock_guard lock(PoolMutex());
  auto& p = PoolPointer();
  if (!p) p = std::make_shared<TagDbConnectionsCtrl>();
  return p;
}

void DestroyDbPool() {
  std::shared_ptr<TagDbConnectionsCtrl> old;
  {
    std::lock_guard lock(PoolMutex());
    old.swap(PoolPointer());
  }
}

}  // namespace hv
