// What a database script file needs around its run, from its directives
// (lines starting with "//@", beside those of tests/tel_script_env.h):
//
//   //@ mariadb      a private MariaDB server (one per test process) and a new
//                    database on it; the script includes "mariadb.inc", which
//                    defines MY_HOST ("127.0.0.1:PORT"), MY_USER, MY_PASS,
//                    MY_DB and MY_ODBC (a connection string of the MariaDB
//                    ODBC driver for MY_DB). Skipped without a server.
//   //@ dbpool N     DB_MAX_CONN = N for the run (the connection pool)
//   //@ orndb        DB_ORN_LIBRARY names the tests' maker's library (over SQLite)
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/runcfg.h"
#include "script_run_support.h"
#include "services/db_backends.h"
#include "services/db_pool.h"
#include "support/mariadb_server.h"

namespace hv::testing {

class DbScriptEnv {
 public:
  // Takes its directives out of e.other; call in the work dir, before the run.
  explicit DbScriptEnv(ScriptExpectations& e) {
    auto& other = e.other;
    for (auto it = other.begin(); it != other.end();) {
      const std::vector<std::string>& d = *it;
      if (d[0] == "mariadb") {
        StartMariaDb();
      } else if (d[0] == "dbpool" && d.size() > 1) {
        SetDbMaxConn(std::stoi(d[1]));
        pooled_ = true;
      } else if (d[0] == "orndb") {
#ifdef HVTEL_ORNDB_LIBRARY
        orn_ = TheRunCfg().db_orn_library;
        TheRunCfg().db_orn_library = HVTEL_ORNDB_LIBRARY;
        UnloadOrnDbLibrary();
#else
        skip_ = "the tests' maker's library is not built";
#endif
      } else {
        ++it;
        continue;
      }
      it = other.erase(it);
    }
  }
  ~DbScriptEnv() {
    if (pooled_) {
      SetDbMaxConn(0);
      DestroyDbPool();
    }
    if (orn_) {
      UnloadOrnDbLibrary();
      TheRunCfg().db_orn_library = *orn_;
    }
  }

  // Why the case cannot run here ("" when it can).
  const std::string& Skip() const { return skip_; }

 private:
  void StartMariaDb() {
    MariaDbServer* server = MariaDbServer::Shared();
    if (!server) {
      skip_ = MariaDbServer::SkipReason();
      return;
    }
    const std::string db = server->CreateDatabase("script");
    WriteFile("mariadb.inc", "const MY_HOST = \"" + server->HostPort() + "\";\n" + "const MY_USER = \"" +
                                 MariaDbServer::kUser + "\";\n" + "const MY_PASS = \"" + MariaDbServer::kPassword +
                                 "\";\n" + "const MY_DB = \"" + db + "\";\n" + "const MY_ODBC = \"" +
                                 server->OdbcConnection(db) + "\";\n");
  }

  std::string skip_;
  bool pooled_ = false;
  std::optional<std::string> orn_;
};

}  // namespace hv::testing
