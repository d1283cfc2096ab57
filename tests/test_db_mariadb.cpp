// The MySQL client back-end and the ODBC back-end on a real MariaDB server
// started by the test: a server that goes away between two statements and
// comes back, refused logins, the debug modes and the log file, the character
// set key, stored procedures called through ODBC.
#include <gtest/gtest.h>

#include "base/runcfg.h"
#include "base/text.h"
#include "services/db_backends.h"
#include "services/db_pool.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace hv::testing {
namespace {

class MariaDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = MariaDbServer::Shared();
    if (!server_) GTEST_SKIP() << MariaDbServer::SkipReason();
    db_ = server_->CreateDatabase("unit");
  }
  DbParams Params(std::string p4 = "") const {
    return DbParams{server_->HostPort(), MariaDbServer::kUser, MariaDbServer::kPassword, std::move(p4)};
  }
  // The first cell of a query's first row.
  static std::string First(TagDataSet& ds, const std::string& sql) {
    std::string v;
    if (ds.Exec(sql) < 0) return "(error)";
    ds.GetVar(v, 0, 1);
    return v;
  }

  TempDir dir_;
  MariaDbServer* server_ = nullptr;
  std::string db_;
};

TEST_F(MariaDbTest, AServerThatGoesAwayAndComesBack) {
  // A server of its own, stopped in the middle of the test.
  MariaDbServer own;
  std::string why;
  ASSERT_TRUE(own.Start(&why)) << why;
  const std::string db = own.CreateDatabase("away");
  ASSERT_TRUE(own.Sql("CREATE TABLE " + db + ".t(v INT); INSERT INTO " + db + ".t VALUES(5);"));
  const DbParams p{own.HostPort(), MariaDbServer::kUser, MariaDbServer::kPassword, ""};
  auto mysql = MakeMySqlData(p);
  auto odbc = MakeAdoData(own.OdbcConnection(db), "");
  SetDbMaxConn(1);
  auto pooled = std::make_unique<TagLocalData>(TheDbPool(), kDbTypeMySql, p);
  ASSERT_EQ(mysql->status, 0);
  ASSERT_EQ(odbc->status, 0);
  ASSERT_GE(pooled->status, 0);
  ASSERT_EQ(mysql->Exec("USE " + db + ";"), 0);
  ASSERT_EQ(pooled->Exec("USE " + db), 1);
  EXPECT_EQ(First(*mysql, "SELECT v FROM t"), "5");

  own.Stop();
  mysql->SetDebug(2);
  EXPECT_LT(mysql->Exec("SELECT v FROM t"), 0);
  EXPECT_NE(mysql->lastMessage, "");
  std::string v = "old";
  EXPECT_EQ(mysql->GetVar(v, 0, 1), -1);
  EXPECT_EQ(v, "");
  EXPECT_LT(odbc->Exec("SELECT v FROM t"), 0);
  EXPECT_LT(pooled->Exec("SELECT v FROM t"), 0);
  EXPECT_LT(MakeMySqlData(p)->status, 0);
  // A line that attaches to the pool meanwhile gets a connection that failed to open.
  auto late = std::make_unique<TagLocalData>(TheDbPool(), kDbTypeMySql, p);
  EXPECT_LT(late->Exec("SELECT 1"), 0);

  ASSERT_TRUE(own.Restart(&why)) << why;
  // Each reconnects by itself, to the database chosen before.
  EXPECT_EQ(First(*mysql, "SELECT v FROM t"), "5");
  EXPECT_EQ(First(*mysql, "SELECT DATABASE()"), db);
  EXPECT_EQ(First(*odbc, "SELECT v FROM t"), "5");
  EXPECT_EQ(First(*pooled, "SELECT v FROM t"), "5");
  EXPECT_EQ(MakeMySqlData(p)->status, 0);
  EXPECT_EQ(First(*late, "SELECT 7"), "7");
  late.reset();
  pooled.reset();
  SetDbMaxConn(0);
  DestroyDbPool();
}

TEST_F(MariaDbTest, RefusedOpensLeaveTheirReasonInTheLog) {
  struct Case {
    const char* what;
    DbParams p;
  };
  const Case cases[] = {
      {"wrong password", {server_->HostPort(), MariaDbServer::kUser, "wrong", "refused"}},
      {"no such user", {server_->HostPort(), "nobody", "x", "refused"}},
      {"nothing listening", {"127.0.0.1:1", MariaDbServer::kUser, MariaDbServer::kPassword, "refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ds = MakeMySqlData(c.p);
    EXPECT_EQ(ds->status, -1);
    EXPECT_EQ(ds->lastMessage, "Open:Connect Err");
    EXPECT_EQ(ds->Exec("SELECT 1"), -1);
  }
  const std::string log = ReadFile("refused.log");
  EXPECT_NE(log.find("Failed to connect to database: Error: Access denied"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to connect to database: Error: Can't connect"), std::string::npos) << log;
  auto odbc = MakeAdoData(server_->OdbcConnection(db_) + ";PWD=wrong", "");
  EXPECT_EQ(odbc->status, -1);
  EXPECT_NE(odbc->lastMessage.find("Access denied"), std::string::npos) << odbc->lastMessage;
}

TEST_F(MariaDbTest, DebugModesChooseBetweenTheLogAndTheMessage) {
  auto ds = MakeMySqlData(Params("calls"));
  ASSERT_EQ(ds->Exec("USE " + db_), 0);
  ds->SetDebug(0);
  EXPECT_EQ(ds->Exec("SELECT nothing"), -1);
  EXPECT_EQ(ds->lastMessage, "");
  ds->SetDebug(1);
  EXPECT_EQ(ds->Exec("SELECT 1"), 0);
  ds->SetDebug(2);
  EXPECT_EQ(ds->Exec("SELECT nosuch"), -1);
  EXPECT_EQ(ds->lastMessage.rfind("Error: Unknown column 'nosuch'", 0), 0u) << ds->lastMessage;
  ds.reset();
  const std::string log = ReadFile("calls.log");
  // "[YYYYMMDD HH:MM:SS.mmm] text": Start., the statement and its error
  // (mode 0), the statement before it runs (mode 1), End.
  std::vector<std::string> texts;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    ASSERT_GE(line.size(), 25u) << line;
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line.substr(9, 1), " ");
    EXPECT_EQ(line.substr(22, 2), "] ") << line;
    texts.push_back(line.substr(24, 31));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Start.", "SELECT nothing", "Error: Unknown column 'nothing'", "SELECT 1",
                                             "End."}));
}

TEST_F(MariaDbTest, TheCharacterSetKeyChoosesTheTextOfTheConnection) {
  ASSERT_TRUE(server_->Sql("CREATE TABLE " + db_ + ".t(v VARCHAR(10)); INSERT INTO " + db_ + ".t VALUES('" +
                           "\xe4\xb8\xad\xe6\x96\x87" + "');"));
  auto gbk = MakeMySqlData(Params());
  gbk->Exec("USE " + db_);
  EXPECT_EQ(First(*gbk, "SELECT v FROM t"), GbkFromUtf8("中文"));
  const std::string saved = TheRunCfg().db_charset;
  TheRunCfg().db_charset = "utf8mb4";
  auto utf8 = MakeMySqlData(Params());
  TheRunCfg().db_charset = saved;
  utf8->Exec("USE " + db_);
  EXPECT_EQ(First(*utf8, "SELECT v FROM t"), "中文");
}

TEST_F(MariaDbTest, OdbcCallsStoredProcedures) {
  ASSERT_TRUE(server_->Sql("USE " + db_ +
                           "; CREATE PROCEDURE twice(IN a VARCHAR(10), IN n INT) SELECT CONCAT(a, n * 2) AS r, n;"));
  auto ds = MakeAdoData(server_->OdbcConnection(db_), "");
  ASSERT_EQ(ds->status, 0);
  std::string v;
  // "exec", the name, a quoted text, a comma and a number: two input parameters.
  for (const char* call : {"exec twice 'a', 5", "EXEC twice 'a',5", "twice a, 5"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(ds->Exec(call), 0);
    EXPECT_EQ(ds->GetRows(), 1);
    EXPECT_EQ(ds->GetVar(v, 0, 1), 3);
    EXPECT_EQ(v, "a10");
  }
  // An argument whose text is also part of the name.
  EXPECT_EQ(ds->Exec("exec twice t, 1"), 0);
  EXPECT_EQ(ds->GetVar(v, 0, 1), 2);
  EXPECT_EQ(v, "t2");
  EXPECT_EQ(ds->Exec("exec nosuch 1"), -3);
  // A query written in lower case is still a query.
  EXPECT_EQ(ds->Exec("select 1 AS one"), 0);
  EXPECT_EQ(ds->GetRows(), 1);
}

}  // namespace
}  // namespace hv::testing
