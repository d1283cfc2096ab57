// The SQL Server back-end over a stand-in DB-Library (no SQL Server runs
// here): the calls it makes and their order, the widths of its text cells, a
// dead connection reopened before a statement (with its USE statement sent
// again), the refusals, and the shared log with its handlers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "services/db_backends.h"
#include "services/db_dblib.h"
#include "support/temp_dir.h"

namespace hv::testing {
namespace {

// What the stand-in library answers, and the calls it saw.
struct Server {
  std::vector<std::string> calls;
  bool openFails = false;
  bool dead = false;
  bool reopenFails = false;
  int sendFailures = 0;    // the next n dbsqlsend calls fail
  bool dieOnSend = false;  // and the connection is dead after a failed one
  bool resultsFail = false;
  // The result set of a statement: column names, types and lengths, rows.
  std::vector<std::string> names = {"id", "name", "photo"};
  std::vector<int> types = {syb::kInt4, syb::kVarChar, syb::kImage};
  std::vector<int> lengths = {4, 8000, 5000};
  std::vector<std::vector<std::string>> rows = {{"1", "Ann", "ff"}, {"2", "Bob", "00"}};
  // Bound buffers of the current result set, and the row being fetched.
  std::map<int, unsigned char*> bound;
  std::map<int, int> boundLen;
  size_t next = 0;
  int resultsLeft = 0;
};

// The lambdas capture nothing, so they reach the current test's Server through this pointer; the
// fixture sets it for the length of each test and clears it afterwards.
Server* S = nullptr;
// Only the addresses of these two serve, as the login handle and the connection handle; their
// values are never read.
char kLogin, kProc;

void Call(std::string c) { S->calls.push_back(std::move(c)); }

// The entries are positional and fill the members of SybApi in declaration order, so each lambda's
// place decides which library call it stands for.
const SybApi kStandIn = {
    [] {
      Call("dblogin");
      return static_cast<void*>(&kLogin);
    },
    [](void*, const char* v, int which) {
      Call("dbsetlname " + std::to_string(which) + " " + v);
      return syb::kSucceed;
    },
    [](void*) { Call("dbloginfree"); },
    [](void*, const char* server) -> void* {
      Call(std::string("dbopen ") + server);
      // A first open fails only with openFails; reopenFails only bites while dead is set. A
      // successful open clears dead, which is how a reopen revives the line.
      const bool fail = S->openFails || (S->dead && S->reopenFails);
      if (!fail) S->dead = false;
      return fail ? nullptr : &kProc;
    },
    [](void*) { Call("dbclose"); },
    [](void*) { return int(S->dead); },
    [](void*, const char* text) {
      Call(std::string("dbcmd ") + text);
      return syb::kSucceed;
    },
    [](void*) {
      Call("dbsqlsend");
      // Each failing send uses up one of sendFailures; with dieOnSend it also marks the connection
      // dead, so the back-end takes its reopen path.
      if (S->sendFailures > 0) {
        --S->sendFailures;
        if (S->dieOnSend) S->dead = true;
        return syb::kFail;
      }
      S->resultsLeft = 1;
      return syb::kSucceed;
    },
    [](void*) {
      Call("dbsqlok");
      return syb::kSucceed;
    },
    [](void*) {
      Call("dbresults");
      if (S->resultsFail) return syb::kFail;
      // Post-decrement: a send leaves resultsLeft at 1, so the first dbresults succeeds and the
      // second returns kNoMoreResults, which is why "dbresults" appears twice per statement.
      if (S->resultsLeft-- > 0) {
        S->next = 0;
        return syb::kSucceed;
      }
      return syb::kNoMoreResults;
    },
    [](void*) { return int(S->names.size()); },
    [](void*, int c) { return S->names[size_t(c - 1)].c_str(); },
    [](void*, int c) { return S->types[size_t(c - 1)]; },
    [](void*, int c) { return S->lengths[size_t(c - 1)]; },
    [](void*, int c, int type, int len, unsigned char* addr) {
      Call("dbbind " + std::to_string(c) + " " + std::to_string(type) + " " + std::to_string(len));
      S->bound[c] = addr;
      S->boundLen[c] = len;
      return syb::kSucceed;
    },
    [](void*) {
      // Copies each cell's text into the buffer bound for column c+1 and ends it with a NUL, which
      // is why the back-end binds one byte more than the text width.
      if (S->next >= S->rows.size()) return syb::kNoMoreRows;
      const auto& row = S->rows[S->next++];
      for (size_t c = 0; c < row.size(); ++c) {
        const std::string& v = row[c];
        std::copy(v.begin(), v.end(), S->bound[int(c + 1)]);
        S->bound[int(c + 1)][v.size()] = 0;
      }
      return syb::kRegRow;
    },
    [](void*) { return 1; },
    [](void*) { return 7; },
    [] { Call("handlers"); },
};

class DbLibTest : public ::testing::Test {
 protected:
  DbLibTest() { S = &server_; }
  ~DbLibTest() override { S = nullptr; }
  std::unique_ptr<TagDataSet> Open(std::string p4 = "") {
    // The server name is 70 characters, but the expected dbopen carries 64, so the back-end passes
    // only the first 64.
    return MakeSybDataWith(&kStandIn, DbParams{std::string(70, 's'), "sa", "secret", std::move(p4)});
  }
  // The calls since the last look.
  std::vector<std::string> Calls() {
    std::vector<std::string> c;
    // Swapping empties the record, so each check sees only the calls since the previous one.
    c.swap(server_.calls);
    return c;
  }
  TempDir dir_;
  Server server_;
};

using CallList = std::vector<std::string>;

TEST_F(DbLibTest, OpensAndRunsInTheOrderOfTheLibrary) {
  auto ds = Open("ivr");
  ASSERT_EQ(ds->status, 0);
  EXPECT_EQ(Calls(), (CallList{"dblogin", "dbsetlname 2 sa", "dbsetlname 3 secret", "dbsetlname 5 ivr",
                               "dbopen " + std::string(64, 's'), "handlers"}));
  EXPECT_EQ(ds->Exec("select * from t"), 2);
  // Text widths: int 11, (var)char 256, image twice its length but at most 2048.
  EXPECT_EQ(Calls(), (CallList{"dbcmd select * from t", "dbsqlsend", "dbsqlok", "dbresults", "dbbind 1 2 12",
                               "dbbind 2 2 257", "dbbind 3 2 2049", "dbresults"}));
  std::string v;
  EXPECT_EQ(ds->GetRows(), 2);
  EXPECT_EQ(ds->GetCols(), 3);
  // Columns count from 0 and rows from 1: column 1, row 2 is "Bob". Out-of-range rows, columns or
  // names give 0 or -2 and leave v empty.
  EXPECT_EQ(ds->GetVar(v, 1, 2), 1);
  EXPECT_EQ(v, "Bob");
  // Column names match regardless of case: "NAME" finds "name".
  EXPECT_EQ(ds->GetVarByName(v, "NAME", 1), 1);
  EXPECT_EQ(v, "Ann");
  EXPECT_EQ(ds->GetVar(v, 1, 3), 0);
  EXPECT_EQ(v, "");
  EXPECT_EQ(ds->GetVar(v, 5, 1), 0);
  EXPECT_EQ(ds->GetVarByName(v, "nosuch", 1), 0);
  EXPECT_EQ(ds->GetColIndex("nosuch"), -2);
  EXPECT_EQ(ds->GetColName(3, v), -2);
  EXPECT_EQ(ds->GetColName(2, v), 2);
  EXPECT_EQ(v, "photo");
  // Destroying the data set closes the connection and then frees the login, in that order.
  ds.reset();
  EXPECT_EQ(Calls(), (CallList{"dbclose", "dbloginfree"}));
}

TEST_F(DbLibTest, ADeadConnectionIsReopenedWithItsUseStatement) {
  auto ds = Open();
  ASSERT_EQ(ds->Exec("USE calls"), 2);
  EXPECT_EQ(ds->Exec("USE other"), 2);  // only the first is remembered
  Calls();
  server_.dead = true;
  // The statement finds the connection dead, so the back-end closes it, reopens it and replays
  // "USE calls" before sending "select 1".
  EXPECT_EQ(ds->Exec("select 1"), 2);
  const CallList c = Calls();
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(c[0], "dbclose");
  EXPECT_EQ(c[1], "dbopen " + std::string(64, 's'));
  EXPECT_EQ(c[2], "dbcmd USE calls");
  EXPECT_NE(std::find(c.begin(), c.end(), "dbcmd select 1"), c.end());
}

TEST_F(DbLibTest, RefusalsGiveTheirResults) {
  {
    server_.openFails = true;
    auto ds = Open();
    // After a failed open, status is -1 and every later call refuses with -1.
    EXPECT_EQ(ds->status, -1);
    EXPECT_EQ(ds->Exec("select 1"), -1);
    std::string v;
    EXPECT_EQ(ds->GetVar(v, 0, 1), -1);
    EXPECT_EQ(ds->GetColIndex("id"), -1);
    server_.openFails = false;
  }
  auto ds = Open();
  struct Case {
    const char* what;
    bool dead, reopenFails, dieOnSend, resultsFail;
    int sendFailures, result;
  };
  // Trace of "reopened, sent again": the first send fails and dieOnSend marks the connection dead,
  // the reopen clears dead, and the second send succeeds, so Exec returns 2. With two failures the
  // resend fails too and Exec gives -2.
  const Case cases[] = {
      {"dead, not reopened", true, true, false, false, 0, -100},
      {"dead, reopened", true, false, false, false, 0, 2},
      {"the send fails on a live connection", false, false, false, false, 1, -1},
      {"the send fails, the connection is dead and not reopened", false, true, true, false, 1, -1},
      {"the send fails, reopened, sent again", false, false, true, false, 1, 2},
      {"the send fails, reopened, fails again", false, false, true, false, 2, -2},
      {"the results fail", false, false, false, true, 0, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.dead = c.dead;
    server_.reopenFails = c.reopenFails;
    server_.dieOnSend = c.dieOnSend;
    server_.resultsFail = c.resultsFail;
    server_.sendFailures = c.sendFailures;
    EXPECT_EQ(ds->Exec("select 1"), c.result);
    // Every flag is reset, so "select 2" checks that a failed statement leaves the data set
    // usable.
    server_.dead = server_.reopenFails = server_.dieOnSend = server_.resultsFail = false;
    server_.sendFailures = 0;
    // The line goes on: the next statement runs.
    EXPECT_EQ(ds->Exec("select 2"), 2);
  }
}

TEST_F(DbLibTest, MissingLibraryAndTheSharedLog) {
  // Without a library, status is -2 and the complaint goes to the log named by the fourth
  // parameter, "app.log".
  auto none = MakeSybDataWith(nullptr, DbParams{"srv", "sa", "", "app"});
  EXPECT_EQ(none->status, -2);
  EXPECT_EQ(none->Exec("select 1"), -1);
  EXPECT_NE(ReadFile("app.log").find("] Load libsybdb.so.5 fail, Must install"), std::string::npos);

  // An empty fourth parameter opens no log. b's "other" does not open other.log either: b writes
  // to the already open ivr.log, and the file check below shows it.
  auto quiet = Open();  // no log name: nothing opens the log
  auto a = Open("ivr");
  a->SetDebug(1);
  a->Exec("select 1");
  auto b = Open("other");  // the log is already open: b writes to it too
  // The handlers write to the shared log; the error handler answers kIntCancel.
  EXPECT_EQ(SybErrorHandler(nullptr, 10, 20009, 104, "Unable to connect", "Connection reset"), syb::kIntCancel);
  SybMessageHandler(nullptr, 208, 1, 16, "Invalid object name 't'.", "SRV", "proc", 3);
  SybMessageHandler(nullptr, 5701, 2, 0, "Changed database context.", "", "", 0);
  b.reset();
  a.reset();
  quiet.reset();
  const std::string log = ReadFile("ivr.log");
  EXPECT_FALSE(std::filesystem::exists("other.log"));
  const char* expected[] = {"] RiDozOzezoz Started.\n",
                            "Start SqlServer[2] ...\n",
                            "] --> [select 1]\n",
                            "Start SqlServer[3] ...\n",
                            "] DB-Library error:\n\tUnable to connect\nOperating-system error:\n\tConnection reset\n",
                            "] Msg 208, Level 16, State 1 : Server 'SRV', Procedure 'proc', Line 3\n\tInvalid object "
                            "name 't'.\n\n",
                            "] Msg 5701, Level 0, State 2 : \n\tChanged database context.\n\n",
                            "] RiDozOzezoz Closed.\n"};
  size_t at = 0;
  for (const char* e : expected) {
    // Each search starts where the previous match began, so the fragments must appear in this
    // order.
    const size_t found = log.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << " in\n" << log;
    at = found;
  }
}

// The real client library: with nothing listening, the open fails with status -1 and Exec refuses
// with -1.
TEST(DbLibClient, TheClientLibraryRefusesAServerThatIsNotThere) {
  // FreeTDS itself, loaded at run time: nothing listens on port 1.
  auto ds = MakeSybData(DbParams{"127.0.0.1:1", "sa", "pw", ""});
  EXPECT_EQ(ds->status, -1);
  EXPECT_EQ(ds->Exec("select 1"), -1);
}

}  // namespace
}  // namespace hv::testing
