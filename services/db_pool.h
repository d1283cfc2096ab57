// The process-wide database connection pool (DB_MAX_CONN > 0). Lines that
// open the same database share at most DB_MAX_CONN real connections: one pool
// key per (type, p1, p2, p3, database), where the database is the one a
// pooled USE statement chose ("" before any). A request borrows a free
// connection, copies the whole result set into the line's TagLocalData and
// gives the connection back; waiting requests are served in arrival order,
// looking for a free connection every 50 ms and whenever one comes back.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/wake_event.h"
#include "services/db_layer.h"

namespace hv {

// Creates a pool key's back-end connection (MakeDbBackEnd unless a test
// hands in another).
using DbBackEndFactory = std::function<std::unique_ptr<TagDataSet>(int type, const DbParams& p)>;

// Results of pooled requests.
inline constexpr int kPoolBadKey = -10;         // key index outside the pool
inline constexpr int kPoolNoConnection = -100;  // the key has no connection
inline constexpr int kPoolTimedOut = -200;      // no connection free within 200 x 50 ms

// One waiting request: the connection lent to it (none until assigned).
struct TagDbReq {
  TagDataSet* lent = nullptr;
};

// One pool key: the connections of one database as many lines see it.
class TagDbConnection {
 public:
  TagDbConnection(int type, const DbParams& p, std::string database, const DbBackEndFactory& make);
  ~TagDbConnection();

  // One more user; a connection is added while users <= DB_MAX_CONN. The
  // users before this one, or -1 for a type the pool does not serve.
  int AddUser(const DbParams& p);
  // A pooled Exec: the ExecTo result, or -100 / -200.
  int Execute(std::string_view sql, TagLocalData& to);
  // One user less; the last connection goes when users drop below the
  // connections. Remaining users, or -1 when there were none.
  int RemoveUser();

  bool Matches(int type, const DbParams& p, std::string_view database) const;
  int Connections();
  int Users();

 private:
  struct Slot {
    std::unique_ptr<TagDataSet> conn;
    bool retiring = false;  // being removed: never lent again
  };
  // Lends free connections to the head of the waiting list (under mu_).
  void LendFree();
  // Borrows connection `conn` for this thread outside the waiting list (the
  // USE statement); false when it is gone or stays busy too long.
  bool Borrow(TagDataSet* conn);
  int RunUse(std::string_view sql, TagLocalData& to);
  // The connections the key should have: one per user, at most DB_MAX_CONN (under mu_).
  size_t Wanted() const;
  // No connection, and none being opened (under mu_).
  bool NoConnection() const { return slots_.empty() && pending_ == 0; }
  // Runs sql on a connection this thread holds, after the key's USE
  // statement when the connection has not run it yet; gives it back.
  int RunOn(TagDataSet& conn, std::string_view sql, TagLocalData& to);
  // Clears the busy byte (without the lock) and wakes the waiting.
  void GiveBack(TagDataSet& conn);

  const int type_;
  const std::string p1_, p2_, p3_;
  const std::string database_;
  const DbBackEndFactory& make_;
  std::mutex mu_;
  DbParams params_;           // of the last AddUser that added a connection
  std::string useStatement_;  // the first USE statement run on the key
  std::vector<Slot> slots_;
  std::deque<TagDbReq*> waiting_;
  int users_ = 0;
  int pending_ = 0;  // connections being opened for new users
  WakeEvent freed_;  // a connection came back or joined
};

class TagDbConnectionsCtrl {
 public:
  explicit TagDbConnectionsCtrl(DbBackEndFactory make = MakeDbBackEnd);
  ~TagDbConnectionsCtrl();
  TagDbConnectionsCtrl(const TagDbConnectionsCtrl&) = delete;
  TagDbConnectionsCtrl& operator=(const TagDbConnectionsCtrl&) = delete;

  // The index of the key of (type, p1, p2, p3, database), created when new;
  // -1 for a type other than 0, 1, 4, 5.
  int Attach(int type, const DbParams& p, std::string_view database = {});
  // A request on key `index`; -10 for an index outside the pool.
  int Run(int index, std::string_view sql, TagLocalData& to);
  // Remaining users of the key; -10 for a bad index.
  int Detach(int index);

  int KeyCount();
  // The key of an index, or null (keys are never removed).
  TagDbConnection* Key(int index);

 private:
  DbBackEndFactory make_;
  std::mutex mu_;
  std::vector<std::unique_ptr<TagDbConnection>> keys_;
};

// The process-wide pool, created on first use; the datasets attached to it
// keep it alive.
std::shared_ptr<TagDbConnectionsCtrl> TheDbPool();
// Lets go of the process-wide pool (the close sequence): its connections
// close once the last dataset attached to it is gone.
void DestroyDbPool();

}  // namespace hv
