// A private MariaDB server for tests: a data directory made by
// mariadb-install-db in a temporary directory, and mariadbd on 127.0.0.1 and
// a free port with its own socket and pid file (all in a fresh directory,
// under /dev/shm when the machine has it). It is stopped (and its
// directory removed) when the object ends, and killed with the test process
// if that dies first. Tests skip with SkipReason() when no server is
// installed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/programs.h"
#include "support/temp_dir.h"

namespace hv::testing {

class MariaDbServer {
 public:
  static constexpr char kUser[] = "hvtel";
  static constexpr char kPassword[] = "hvtel-test";

  MariaDbServer();
  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  // The server of this test process, started on first use; null when it
  // cannot run (SkipReason() says why).
  static MariaDbServer* Shared();
  static std::string SkipReason();

  // Installs the data directory and starts the server; false with *why.
  bool Start(std::string* why);
  // Stops the server and waits for its end; the data stays.
  void Stop();
  // Starts the stopped server again on the same port.
  bool Restart(std::string* why);
  bool Running() const { return pid_ > 0; }

  int port() const { return port_; }
  const std::string& socket() const { return socket_; }
  // "127.0.0.1:PORT", the host parameter of the MySQL back-end.
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // A connection string of the MariaDB ODBC driver for a database.
  std::string OdbcConnection(std::string_view database) const;

  // Runs statements as root with the command-line client; false on a
  // failure. *out gets what it printed (tab-separated rows).
  bool Sql(std::string_view sql, std::string* out = nullptr) const;
  // A new empty database (character set utf8mb4) with a unique name.
  std::string CreateDatabase(std::string_view prefix);

 private:
  bool Launch(std::string* why);

  // In shared memory when there is some: the server's many syncs cost
  // nothing there (seconds on a busy disk).
  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
  int port_ = 0;
  int databases_ = 0;
};

}  // namespace hv::testing
