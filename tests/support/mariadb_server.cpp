/*
 * Runs a private MariaDB server for tests, with its data, socket, pid file and log in a temporary
 * directory of its own. Start checks that the programs exist, initialises the data directory,
 * launches the server and creates the test user. Launch forks mariadbd on a port taken from
 * FreePort and polls until a query over the socket succeeds. Sql and CreateDatabase drive the
 * mariadb client through that socket, while OdbcConnection points clients at the TCP port. Shared
 * keeps a single started server for the whole process, and Stop together with the destructor ends
 * it and removes the directory.
 */
#include "support/mariadb_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace hv::testing {
namespace {

namespace fs = std::filesystem;

// A port that was free a moment ago.
int FreePort() {
  // The socket is closed on return, so the port is only known to have been free; Start retries
  // Launch if something else takes it first.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

std::string UserName() {
  const passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "root";
}

}  // namespace

// A new directory of its own, in shared memory when there is some.
static fs::path MakeServerDir() {
  // /dev/shm is tried before the system temporary directory; mkdtemp replaces the XXXXXX. If
  // neither can be used, the path is empty and Start reports it.
  for (const std::string& base : {std::string("/dev/shm"), fs::temp_directory_path().string()}) {
    std::string name = base + "/hvtel_mariadb_XXXXXX";
    if (::access(base.c_str(), W_OK) == 0 && mkdtemp(name.data())) return name;
  }
  return {};
}

MariaDbServer::MariaDbServer() : dir_(MakeServerDir()), socket_((dir_ / "mariadb.sock").string()) {}

MariaDbServer::~MariaDbServer() {
  Stop();
  std::error_code ec;
  // The error_code form of remove_all keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

MariaDbServer* MariaDbServer::Shared() {
  // The server is built and started on the first call only; after a failed start every call
  // returns null, and callers get their message from SkipReason since why is dropped here.
  static std::unique_ptr<MariaDbServer> server = [] {
    auto s = std::make_unique<MariaDbServer>();
    std::string why;
    if (!s->Start(&why)) return std::unique_ptr<MariaDbServer>();
    return s;
  }();
  return server.get();
}

std::string MariaDbServer::SkipReason() {
  if (FindProgram("mariadbd").empty()) return "no MariaDB server here (mariadbd is missing: run tools/install-deps)";
  if (FindProgram("mariadb-install-db").empty()) return "mariadb-install-db is missing: run tools/install-deps";
  if (FindProgram("mariadb").empty()) return "the mariadb client is missing: run tools/install-deps";
  return "the private MariaDB server did not start (see its log in the test's temporary directory)";
}

bool MariaDbServer::Start(std::string* why) {
  const std::string install = FindProgram("mariadb-install-db");
  if (install.empty() || FindProgram("mariadbd").empty() || FindProgram("mariadb").empty()) {
    *why = SkipReason();
    return false;
  }
  std::string out;
  if (dir_.empty()) {
    *why = "no temporary directory for the server";
    return false;
  }
  const std::string data = (dir_ / "data").string();
  if (RunProgram({install, "--no-defaults", "--datadir=" + data, "--auth-root-authentication-method=normal",
                  "--skip-test-db", "--innodb-log-file-size=8M", "--user=" + UserName()},
                 &out) != 0) {
    *why = "mariadb-install-db failed: " + out;
    return false;
  }
  // Three tries, each on a fresh port. Stop ends a server that a timed-out Launch left running;
  // one that ended at start already has pid_ -1.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    if (Launch(why)) break;
    Stop();
  }
  if (!Running()) return false;
  std::string users;
  // The user is created for both host patterns, so it can log in whether the connection is matched
  // as '%' or as 'localhost'.
  for (const char* host : {"%", "localhost"}) {
    users += std::string("CREATE USER '") + kUser + "'@'" + host + "' IDENTIFIED BY '" + kPassword + "';";
    users += std::string("GRANT ALL ON *.* TO '") + kUser + "'@'" + host + "';";
  }
  if (!Sql(users, &out)) {
    *why = "creating the test user failed: " + out;
    return false;
  }
  return true;
}

// A restart reuses the existing data directory and port_, so it follows a Stop and does not run
// Start's setup again.
bool MariaDbServer::Restart(std::string* why) { return Launch(why); }

bool MariaDbServer::Launch(std::string* why) {
  const std::string server = FindProgram("mariadbd");
  const fs::path& d = dir_;
  std::vector<std::string> argv = {server,
                                   "--no-defaults",
                                   "--datadir=" + (d / "data").string(),
                                   "--socket=" + socket_,
                                   "--pid-file=" + (d / "mariadb.pid").string(),
                                   "--port=" + std::to_string(port_),
                                   "--bind-address=127.0.0.1",
                                   "--skip-name-resolve",
                                   "--innodb-buffer-pool-size=16M",
                                   "--innodb-log-file-size=8M",
                                   "--innodb-flush-log-at-trx-commit=0",  // a test server: speed over durability
                                   "--character-set-server=utf8mb4",
                                   "--log-error=" + (d / "mariadb.err").string(),
                                   "--user=" + UserName()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    *why = "fork failed";
    return false;
  }
  if (pid == 0) {
    // The server ends with the test process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    const int devnull = ::open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // The argv strings live in the parent's memory, which the forked child has its own copy of, so
    // args stays valid until execv.
    execv(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A server that exited before answering is reaped here, and its error log becomes the reason.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *why = "mariadbd ended at start: " + ReadFile(d / "mariadb.err");
      return false;
    }
    // The socket file can appear before the server accepts queries, so readiness is a successful
    // SELECT 1.
    if (fs::exists(socket_) && Sql("SELECT 1")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *why = "mariadbd did not answer within 60 s";
  return false;
}

void MariaDbServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // SIGTERM gets up to 30 s, checked every 20 ms, before SIGKILL and a blocking wait.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

std::string MariaDbServer::OdbcConnection(std::string_view database) const {
  // The connection goes over TCP to port_, while Sql uses the Unix socket; for port 3307 and
  // database "t_1" this gives "...;PORT=3307;DATABASE=t_1;UID=...".
  return "DRIVER=MariaDB Unicode;SERVER=127.0.0.1;PORT=" + std::to_string(port_) +
         ";DATABASE=" + std::string(database) + ";UID=" + kUser + ";PWD=" + kPassword;
}

bool MariaDbServer::Sql(std::string_view sql, std::string* out) const {
  std::string text;
  // The root login over the socket is used, with batch output and no column names so that out
  // holds only the values.
  const int rc = RunProgram({FindProgram("mariadb"), "--no-defaults", "--socket=" + socket_, "--user=root", "--batch",
                             "--skip-column-names", "--default-character-set=utf8mb4", "-e", std::string(sql)},
                            &text);
  if (out) *out = text;
  return rc == 0;
}

std::string MariaDbServer::CreateDatabase(std::string_view prefix) {
  // Names come from a per-server counter: prefix "calls" gives "calls_1", then "calls_2". A failed
  // CREATE is not reported, since the Sql result is ignored.
  const std::string name = std::string(prefix) + "_" + std::to_string(++databases_);
  Sql("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
  return name;
}

}  // namespace hv::testing
