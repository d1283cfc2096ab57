// DbExec and a full read of a 100-row, 5-column result, as a script does it
// (Exec, then GetVar of every cell in row order): SQLite through ODBC and
// MariaDB through its client library and its ODBC driver, each on the line's
// own connection and through the pool (DB_MAX_CONN = 1: the result set is
// copied into cells, the connection goes back, the rows are read from the
// copy). The MariaDB rows need a server: a private one is started
// (mariadb-install-db, mariadbd); without one they are skipped.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/runcfg.h"
#include "services/db_backends.h"
#include "services/db_pool.h"
#include "support/mariadb_server.h"
#include "support/temp_dir.h"

namespace {

using hv::DbParams;
using hv::TagDataSet;
using hv::testing::MariaDbServer;

constexpr int kRows = 100;
constexpr char kQuery[] = "SELECT id, caller, name, secs, note FROM calls ORDER BY id";

std::string FillStatements() {
  std::string sql = "CREATE TABLE calls(id INT, caller VARCHAR(20), name VARCHAR(20), secs INT, note VARCHAR(40));";
  for (int i = 1; i <= kRows; ++i) {
    sql += "INSERT INTO calls VALUES(" + std::to_string(i) + ", '1380000" + std::to_string(1000 + i) + "', 'caller " +
           std::to_string(i) + "', " + std::to_string(i * 7) + ", 'a note of no importance');";
  }
  return sql;
}

struct Fixture {
  hv::testing::TempDir dir{hv::testing::TempDir::kStay, "hvtel_bench_db"};
  std::string sqlite;
  MariaDbServer* server = nullptr;
  std::string database;

  Fixture() {
    sqlite = "DRIVER=SQLite3;Database=" + dir / "calls.db";
    auto ds = hv::MakeAdoData(sqlite, "");
    ds->Exec("BEGIN");
    const std::string fill = FillStatements();
    for (size_t start = 0; start < fill.size();) {
      const size_t end = fill.find(';', start);
      ds->Exec(fill.substr(start, end - start));
      start = end + 1;
    }
    ds->Exec("COMMIT");
    server = MariaDbServer::Shared();
    if (server) {
      database = server->CreateDatabase("bench");
      server->Sql("USE " + database + ";START TRANSACTION;" + FillStatements() + "COMMIT;");
    }
  }
  DbParams MySql() const { return DbParams{server->HostPort(), MariaDbServer::kUser, MariaDbServer::kPassword, ""}; }
};

Fixture& F() {
  static Fixture f;
  return f;
}

enum class Back { kSqlite, kMariaDbClient, kMariaDbOdbc };

std::unique_ptr<TagDataSet> Open(Back back, bool pooled) {
  Fixture& f = F();
  hv::SetDbMaxConn(pooled ? 1 : 0);
  const int type = back == Back::kMariaDbClient ? hv::kDbTypeMySql : hv::kDbTypeAdo;
  DbParams p;
  if (back == Back::kSqlite) p.p1 = f.sqlite;
  if (back == Back::kMariaDbClient) p = f.MySql();
  if (back == Back::kMariaDbOdbc) p.p1 = f.server->OdbcConnection(f.database);
  std::unique_ptr<TagDataSet> ds =
      pooled ? std::make_unique<hv::TagLocalData>(hv::TheDbPool(), type, p) : hv::MakeDbBackEnd(type, p);
  if (back == Back::kMariaDbClient) ds->Exec("USE " + f.database);
  return ds;
}

void ExecAndRead(benchmark::State& state, Back back, bool pooled) {
  if (back != Back::kSqlite && !F().server) {
    state.SkipWithError(MariaDbServer::SkipReason().c_str());
    return;
  }
  auto ds = Open(back, pooled);
  std::string v;
  size_t bytes = 0;
  for (auto _ : state) {
    if (ds->Exec(kQuery) < 0) {
      state.SkipWithError("the query failed");
      break;
    }
    const int rows = ds->GetRows();
    const int cols = ds->GetCols();
    for (int r = 1; r <= rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        ds->GetVar(v, c, r);
        bytes += v.size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  ds.reset();
  hv::SetDbMaxConn(0);
  hv::DestroyDbPool();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteOwn(benchmark::State& s) { ExecAndRead(s, Back::kSqlite, false); }
void BM_SqlitePool(benchmark::State& s) { ExecAndRead(s, Back::kSqlite, true); }
void BM_MariaDbClientOwn(benchmark::State& s) { ExecAndRead(s, Back::kMariaDbClient, false); }
void BM_MariaDbClientPool(benchmark::State& s) { ExecAndRead(s, Back::kMariaDbClient, true); }
void BM_MariaDbOdbcOwn(benchmark::State& s) { ExecAndRead(s, Back::kMariaDbOdbc, false); }
void BM_MariaDbOdbcPool(benchmark::State& s) { ExecAndRead(s, Back::kMariaDbOdbc, true); }

BENCHMARK(BM_SqliteOwn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqlitePool)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MariaDbClientOwn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MariaDbClientPool)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MariaDbOdbcOwn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MariaDbOdbcPool)->Unit(benchmark::kMicrosecond);

}  // namespace
