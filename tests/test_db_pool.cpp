// The connection pool: keys and their connections, requests waiting in
// order, time-outs that give a lent connection back, USE statements that wait
// for a connection in use, the copy of a result set into fixed-width cells;
// then 20 lines (script instances on threads of their own) querying SQLite and
// MariaDB through the pool at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/runcfg.h"
#include "host/script_runner.h"
#include "script/source_cache.h"
#include "services/db_backends.h"
#include "services/db_pool.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace hv::testing {
namespace {

// A back-end that answers every statement with one row; a statement "hold"
// blocks until the test opens the gate. It counts the requests inside it, so
// a connection used by two requests at once shows.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> holding{0};
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    holding.fetch_add(1);
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return open; });
    holding.fetch_sub(1);
  }
};

class StandIn final : public TagDataSet {
 public:
  StandIn(Gate& gate, std::atomic<int>& overlaps, std::vector<std::string>& log, std::mutex& logMu)
      : gate_(gate), overlaps_(overlaps), log_(log), logMu_(logMu) {}
  ~StandIn() override { Close(); }
  int Exec(std::string_view sql) override {
    if (inside_.fetch_add(1) != 0) overlaps_.fetch_add(1);
    {
      std::lock_guard lock(logMu_);
      log_.emplace_back(sql);
    }
    if (sql == "hold") gate_.Wait();
    if (sql == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(2));
    last_ = sql;
    inside_.fetch_sub(1);
    return 0;
  }
  int ExecTo(std::string_view sql, TagLocalData& to) override { return CopyResultTo(sql, to); }
  int GetRows() override { return 1; }
  int GetCols() override { return 2; }
  int GetColName(int col, std::string& out) override {
    out = col == 0 ? "Sql" : "Big";
    return col;
  }
  int GetColIndex(std::string_view) override { return -1; }
  int GetVar(std::string& out, int col, int) override {
    out = col == 0 ? last_ : std::string(10000, 'x');
    return int(out.size());
  }
  void Close() override {}

 protected:
  // "Sql" as wide as declared; "Big" a TEXT column of 2 GB.
  int ColumnWidth(int col) override { return col == 0 ? 8 : INT_MAX; }

 private:
  Gate& gate_;
  std::atomic<int>& overlaps_;
  std::vector<std::string>& log_;
  std::mutex& logMu_;
  std::atomic<int> inside_{0};
  std::string last_;
};

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : pool_(std::make_shared<TagDbConnectionsCtrl>([this](int, const DbParams&) { return Make(); })) {
    SetDbMaxConn(2);
  }
  ~PoolTest() override {
    gate_.Open();
    SetDbMaxConn(0);
  }
  std::unique_ptr<TagDataSet> Make() {
    made_.fetch_add(1);
    return std::make_unique<StandIn>(gate_, overlaps_, log_, logMu_);
  }
  std::unique_ptr<TagLocalData> Open(std::string password = "pw", std::string p4 = "") {
    return std::make_unique<TagLocalData>(pool_, kDbTypeMySql, DbParams{"host", "user", password, p4});
  }
  // Waits (real time, generous) until n requests are held inside a connection.
  void WaitHolding(int n) {
    for (int i = 0; i < 2000 && gate_.holding.load() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(gate_.holding.load(), n);
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  Gate gate_;
  std::atomic<int> overlaps_{0};
  std::atomic<int> made_{0};
  std::mutex logMu_;
  std::vector<std::string> log_;
  std::shared_ptr<TagDbConnectionsCtrl> pool_;
};

TEST_F(PoolTest, LinesOfOneServerShareAtMostMaxConnConnections) {
  std::vector<std::unique_ptr<TagLocalData>> lines;
  for (int i = 0; i < 5; ++i) lines.push_back(Open("pw", "log" + std::to_string(i)));
  EXPECT_EQ(pool_->KeyCount(), 1);
  EXPECT_EQ(pool_->Key(0)->Connections(), 2);
  EXPECT_EQ(pool_->Key(0)->Users(), 5);
  auto other = Open("another password");
  EXPECT_EQ(pool_->KeyCount(), 2);
  EXPECT_EQ(other->KeyIndex(), 1);
  // Connections go when the users drop below them.
  lines.resize(2);
  EXPECT_EQ(pool_->Key(0)->Connections(), 2);
  lines.resize(1);
  EXPECT_EQ(pool_->Key(0)->Connections(), 1);
  lines.clear();
  EXPECT_EQ(pool_->Key(0)->Connections(), 0);
  EXPECT_EQ(made_.load(), 3);
}

TEST_F(PoolTest, AThirdRequestWaitsForAFreeConnection) {
  auto a = Open(), b = Open(), c = Open();
  std::thread ta([&] { EXPECT_EQ(a->Exec("hold"), 1); });
  std::thread tb([&] { EXPECT_EQ(b->Exec("hold"), 1); });
  WaitHolding(2);
  std::atomic<bool> done{false};
  std::thread tc([&] {
    EXPECT_EQ(c->Exec("third"), 1);
    done.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load()) << "the third request ran without a free connection";
  gate_.Open();
  ta.join();
  tb.join();
  tc.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(overlaps_.load(), 0);
  std::string v;
  EXPECT_EQ(c->GetVar(v, 0, 1), 5);
  EXPECT_EQ(v, "third");
}

TEST_F(PoolTest, ARequestWithNoFreeConnectionGivesUpAfterTenSeconds) {
  ManualClock clock(0, /*auto_advance=*/true);  // the ten seconds cost no real time
  ScopedClock scoped(clock);
  auto a = Open(), b = Open(), c = Open();
  std::thread ta([&] { a->Exec("hold"); });
  std::thread tb([&] { b->Exec("hold"); });
  WaitHolding(2);
  const int64_t before = clock.TickMs();
  EXPECT_EQ(c->Exec("select 1"), kPoolTimedOut);
  EXPECT_GE(clock.TickMs() - before, 200 * 50);
  gate_.Open();
  ta.join();
  tb.join();
  // Both connections came back: the withdrawn request holds none.
  EXPECT_EQ(c->Exec("select 2"), 1);
  EXPECT_EQ(a->Exec("select 3"), 1);
}

TEST_F(PoolTest, TimeOutsNeverLeaveAConnectionLent) {
  // Requests time out while others finish and lend the connection on: after
  // the storm the one connection must still be free.
  SetDbMaxConn(1);
  ScaledClock clock(2000);  // ten seconds of waiting take 5 ms
  ScopedClock scoped(clock);
  std::vector<std::unique_ptr<TagLocalData>> lines;
  for (int i = 0; i < 8; ++i) lines.push_back(Open());
  std::vector<std::thread> threads;
  std::atomic<int> timedOut{0};
  for (auto& line : lines) {
    threads.emplace_back([&, l = line.get()] {
      for (int i = 0; i < 40; ++i) {
        if (l->Exec("slow") == kPoolTimedOut) timedOut.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GT(timedOut.load(), 0) << "no request timed out: the storm tests nothing";
  SetDbMaxConn(2);  // (the key keeps its one connection)
  EXPECT_EQ(lines[0]->Exec("after"), 1);
  EXPECT_EQ(overlaps_.load(), 0);
}

TEST_F(PoolTest, UseWaitsForAConnectionInUseAndRunsOncePerConnection) {
  auto a = Open();
  ASSERT_EQ(a->Exec("USE calls"), 1);
  std::thread ta([&] { a->Exec("hold"); });
  WaitHolding(1);
  // d joins the key of "calls": its USE statement waits for a's connection.
  auto d = Open();
  std::atomic<bool> done{false};
  int used = 0;
  std::thread td([&] {
    used = d->Exec("USE calls");
    done.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load()) << "USE went past a connection in use";
  gate_.Open();
  ta.join();
  td.join();
  EXPECT_EQ(used, 2);  // the connections of the key
  EXPECT_EQ(d->Exec("use calls"), 2);
  EXPECT_EQ(overlaps_.load(), 0);
  int uses = 0;
  for (const auto& s : Log()) uses += s == "USE calls" || s == "use calls";
  EXPECT_EQ(uses, 2) << "a connection ran USE twice";
}

TEST_F(PoolTest, EachDatabaseIsAKeyOfItsOwn) {
  auto a = Open(), b = Open(), c = Open();
  EXPECT_EQ(a->Exec("USE a"), 1);
  EXPECT_EQ(b->Exec("USE b;"), 1);
  EXPECT_EQ(pool_->KeyCount(), 3);
  EXPECT_NE(a->KeyIndex(), b->KeyIndex());
  EXPECT_EQ(c->Exec("USE `a`"), 2);
  EXPECT_EQ(c->KeyIndex(), a->KeyIndex());
  // A connection that joins the key between its attach and its USE runs
  // the key's USE before the first request lent to it.
  SetDbMaxConn(3);
  std::thread ta([&] { a->Exec("hold"); });
  std::thread tc([&] { c->Exec("hold"); });
  WaitHolding(2);
  const int index = pool_->Attach(kDbTypeMySql, DbParams{"host", "user", "pw", ""}, "a");
  EXPECT_EQ(index, a->KeyIndex());
  TagLocalData to(nullptr, kDbTypeMySql, DbParams{});
  EXPECT_EQ(pool_->Run(index, "select", to), 1);
  const auto log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "USE a");
  EXPECT_EQ(log.back(), "select");
  gate_.Open();
  ta.join();
  tc.join();
  pool_->Detach(index);
}

TEST_F(PoolTest, ResultCellsAreCappedAndRowsOutsideRefused) {
  auto a = Open();
  ASSERT_EQ(a->Exec("0123456789"), 1);
  ASSERT_EQ(a->Columns().fields.size(), 2u);
  EXPECT_EQ(a->Columns().fields[0].width, 8);
  EXPECT_EQ(a->Columns().fields[1].width, TheRunCfg().db_cell_size);
  std::string v = "old";
  EXPECT_EQ(a->GetVar(v, 0, 1), 8);
  EXPECT_EQ(v, "01234567");
  EXPECT_EQ(a->GetVar(v, 1, 1), 4096);
  EXPECT_EQ(a->GetVarByName(v, "BIG", 1), 4096);
  for (int row : {0, 2, -1}) {
    v = "old";
    EXPECT_EQ(a->GetVar(v, 0, row), -2);
    EXPECT_EQ(v, "");
  }
  EXPECT_EQ(a->GetVar(v, 2, 1), -1);
  EXPECT_EQ(a->GetColIndex("sql"), 0);
}

TEST_F(PoolTest, BadKeysTypesAndKeysWithoutConnections) {
  EXPECT_EQ(pool_->Run(7, "x", *Open()), kPoolBadKey);
  EXPECT_EQ(pool_->Detach(-1), kPoolBadKey);
  auto maker = std::make_unique<TagLocalData>(pool_, kDbTypeOrn, DbParams{"h", "u", "p", ""});
  EXPECT_EQ(maker->status, -1);
  SetDbMaxConn(0);
  auto none = std::make_unique<TagLocalData>(pool_, kDbTypeAdo, DbParams{"cs", "", "", ""});
  EXPECT_EQ(none->Exec("select"), kPoolNoConnection);
}

// ---------------------------------------------------------------- 20 lines

constexpr int kLines = 20;
constexpr int kQueries = 10;

// Each line reads its own rows through the pool and prints how many matched.
std::string LineScript(int type, const std::string& p1, const std::string& p2, const std::string& p3) {
  return "h = 0;\n"
         "r = DbOpen(" +
         std::to_string(type) + ", \"" + p1 + "\", \"" + p2 + "\", \"" + p3 +
         "\", \"\", h);\n"
         "good = 0;\n"
         "i = 0;\n"
         "while (i < " +
         std::to_string(kQueries) +
         ")\n"
         "{\n"
         "  sql = \"SELECT v FROM ext WHERE line = \" + _lineNo + \" AND k = \" + i;\n"
         "  n = DbExec(h, sql);\n"
         "  v = \"\";\n"
         "  DbGetField(h, \"V\", 1, v);\n"
         "  want = \"L\" + _lineNo + \"K\" + i;\n"
         "  if (v == want)\n"
         "    good++;\n"
         "  i++;\n"
         "}\n"
         "DbClose(h);\n"
         "Print(\"good \" + good + \" open \" + r);\n"
         "return(0);\n";
}

std::string FillStatements() {
  std::string sql = "CREATE TABLE ext(line INT, k INT, v VARCHAR(20));";
  for (int line = 0; line < kLines; ++line) {
    for (int k = 0; k < kQueries; ++k) {
      sql += "INSERT INTO ext VALUES(" + std::to_string(line) + ", " + std::to_string(k) + ", 'L" +
             std::to_string(line) + "K" + std::to_string(k) + "');";
    }
  }
  return sql;
}

void RunTwentyLines(const std::string& script) {
  TheScriptCache().ClearCache();
  ASSERT_TRUE(WriteFile("lines.hvs", script));
  std::vector<std::unique_ptr<ScriptRunner>> runners;
  for (int line = 0; line < kLines; ++line) {
    runners.push_back(std::make_unique<ScriptRunner>(line));
    ASSERT_EQ(runners.back()->Compile("lines.hvs"), 0) << ReadFile("errmsg0.txt");
  }
  std::vector<std::thread> threads;
  for (auto& r : runners) threads.emplace_back([&r] { r->Run(); });
  for (auto& t : threads) t.join();
  runners.clear();
  for (int line = 0; line < kLines; ++line) {
    EXPECT_EQ(ReadFile("_stdout" + std::to_string(line) + ".txt"), "good 10 open 0") << "line " << line;
  }
}

class PoolLinesTest : public ::testing::Test {
 protected:
  PoolLinesTest() { SetDbMaxConn(4); }
  ~PoolLinesTest() override {
    SetDbMaxConn(0);
    DestroyDbPool();
  }
  TempDir dir_;
};

TEST_F(PoolLinesTest, TwentyLinesOnSqlite) {
  const std::string conn = "DRIVER=SQLite3;Database=" + dir_ / "lines.db" + ";Timeout=10000";
  auto direct = MakeAdoData(conn, "");
  ASSERT_EQ(direct->status, 0);
  const std::string fill = "BEGIN;" + FillStatements() + "COMMIT;";
  for (size_t start = 0; start < fill.size();) {
    const size_t end = fill.find(';', start);
    ASSERT_GE(direct->Exec(fill.substr(start, end - start)), 0);
    start = end + 1;
  }
  direct.reset();
  RunTwentyLines(LineScript(kDbTypeAdo, conn, "", ""));
  auto pool = TheDbPool();
  ASSERT_EQ(pool->KeyCount(), 1);
  EXPECT_EQ(pool->Key(0)->Connections(), 0);  // every line closed its handle
}

TEST_F(PoolLinesTest, TwentyLinesOnMariaDb) {
  MariaDbServer* server = MariaDbServer::Shared();
  if (!server) GTEST_SKIP() << MariaDbServer::SkipReason();
  const std::string db = server->CreateDatabase("pool");
  ASSERT_TRUE(server->Sql("USE " + db + ";START TRANSACTION;" + FillStatements() + "COMMIT;"));
  // The lines' USE statement: the script opens, then each query names the table of db.
  std::string script = LineScript(kDbTypeMySql, server->HostPort(), MariaDbServer::kUser, MariaDbServer::kPassword);
  const std::string marker = "good = 0;\n";
  script.replace(script.find(marker), marker.size(), marker + "DbExec(h, \"USE " + db + "\");\n");
  RunTwentyLines(script);
}

}  // namespace
}  // namespace hv::testing
