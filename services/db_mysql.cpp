// The MySQL / MariaDB back-end (type 5), through the client library loaded
// at run time: a missing library gives datasets a negative status, never a
// failed start. Connections use the character set DB_CHARSET (gbk), so the
// system's text reaches the server and comes back byte for byte.
#include <mysql.h>

#include <poll.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "services/db_backends.h"
#include "services/db_layer.h"
#include "services/db_libs.h"
#include "services/db_log.h"

namespace hv {
namespace {

constexpr char kLoadFailed[] = "Load libmariadb.so.3 fail!";
constexpr unsigned kConnectTimeoutS = 10;
// A statement that gets no answer for this long fails instead of holding
// its line for ever.
constexpr unsigned kReadTimeoutS = 120;

// The entry points the back-end calls.
struct MySqlApi {
  decltype(&mysql_server_init) server_init = nullptr;
  decltype(&mysql_server_end) server_end = nullptr;
  decltype(&mysql_init) init = nullptr;
  decltype(&mysql_options) options = nullptr;
  decltype(&mysql_real_connect) real_connect = nullptr;
  decltype(&mysql_real_query) real_query = nullptr;
  decltype(&mysql_store_result) store_result = nullptr;
  decltype(&mysql_free_result) free_result = nullptr;
  decltype(&mysql_num_rows) num_rows = nullptr;
  decltype(&mysql_num_fields) num_fields = nullptr;
  decltype(&mysql_field_count) field_count = nullptr;
  decltype(&mysql_fetch_field_direct) fetch_field_direct = nullptr;
  decltype(&mysql_data_seek) data_seek = nullptr;
  decltype(&mysql_fetch_row) fetch_row = nullptr;
  decltype(&mysql_fetch_lengths) fetch_lengths = nullptr;
  decltype(&mysql_error) error = nullptr;
  decltype(&mysql_errno) errnum = nullptr;
  decltype(&mysql_close) close = nullptr;
  decltype(&mysql_get_socket) get_socket = nullptr;  // optional
};

bool BindAll(const DynLibrary& l, MySqlApi& a) {
  return l.Bind(a.server_init, "mysql_server_init") && l.Bind(a.server_end, "mysql_server_end") &&
         l.Bind(a.init, "mysql_init") && l.Bind(a.options, "mysql_options") &&
         l.Bind(a.real_connect, "mysql_real_connect") && l.Bind(a.real_query, "mysql_real_query") &&
         l.Bind(a.store_result, "mysql_store_result") && l.Bind(a.free_result, "mysql_free_result") &&
         l.Bind(a.num_rows, "mysql_num_rows") && l.Bind(a.num_fields, "mysql_num_fields") &&
         l.Bind(a.field_count, "mysql_field_count") && l.Bind(a.fetch_field_direct, "mysql_fetch_field_direct") &&
         l.Bind(a.data_seek, "mysql_data_seek") && l.Bind(a.fetch_row, "mysql_fetch_row") &&
         l.Bind(a.fetch_lengths, "mysql_fetch_lengths") && l.Bind(a.error, "mysql_error") &&
         l.Bind(a.errnum, "mysql_errno") && l.Bind(a.close, "mysql_close");
}

bool Load(DynLibrary& lib, MySqlApi& api) {
  if (!lib.Open({"libmariadb.so.3", "libmariadb.so", "libmysqlclient.so.21", "libmysqlclient.so"})) return false;
  if (!BindAll(lib, api) || api.server_init(0, nullptr, nullptr) != 0) {
    WriteRunLogAlwaysF("%s: not a usable MySQL client library", lib.Name().c_str());
    return false;
  }
  lib.Bind(api.get_socket, "mysql_get_socket");
  return true;
}

ClientLibrary<MySqlApi>& Lib() {
  static auto* l = new ClientLibrary<MySqlApi>(&Load, [](MySqlApi& api) { api.server_end(); });
  return *l;
}

// The server went away between two statements (CR_SERVER_GONE_ERROR): the
// statement never reached it and can be sent again. A connection lost during
// a statement is not retried: the statement may have run.
bool IsServerGone(unsigned err, std::string_view text) {
  if (err == 2006) return true;
  static constexpr std::string_view kGone = "server has gone away";
  for (size_t i = 0; i + kGone.size() <= text.size(); ++i) {
    if (SameColumnName(text.substr(i, kGone.size()), kGone)) return true;
  }
  return false;
}

class TagMySqlData final : public TagDataSet {
 public:
  explicit TagMySqlData(const DbParams& p) : user_(p.p2), password_(p.p3) {
    type = kDbTypeMySql;
    logName = p.p4;
    SplitHost(p.p1);
    if (!p.p4.empty()) log_ = DbLog::Open(p.p4 + ".log");
    LogLine(log_, "Start.");
    api_ = Lib().Acquire();
    if (!api_) {
      status = -1;
      lastMessage = "Open:Connect Err";
      LogLine(log_, kLoadFailed);
      WriteRunLogAlways("MySQL: the client library (libmariadb) cannot be loaded");
      return;
    }
    status = Connect();
  }
  ~TagMySqlData() override {
    Close();
    LogLine(log_, "End.");
    if (api_) Lib().Release();
  }

  int Exec(std::string_view sql) override;
  int ExecTo(std::string_view sql, TagLocalData& to) override { return CopyResultTo(sql, to); }
  int GetRows() override;
  int GetCols() override { return Ready() ? int(api_->num_fields(result_)) : 0; }
  int GetColName(int col, std::string& out) override;
  int GetColIndex(std::string_view name) override;
  int GetVar(std::string& out, int col, int row) override;
  void Close() override;

 protected:
  int ColumnWidth(int col) override {
    if (!Ready() || col < 0 || col >= GetCols()) return -1;
    const MYSQL_FIELD* f = api_->fetch_field_direct(result_, unsigned(col));
    return f ? int(std::min<unsigned long>(f->length, 0x7FFFFFFF)) : -1;
  }

 private:
  void SplitHost(const std::string& p1);
  int Connect();
  void Disconnect();
  // One attempt: 0, or the negated result of the query; *notSent when there
  // was no connection to send it on.
  int RunOnce(std::string_view sql, bool* notSent);
  // The server has closed the idle connection (it restarted, or ended the
  // session): nothing is ever sent on an idle connection but its end.
  bool Dropped() const;
  bool Ready() const { return conn_ && result_ && lastOk_; }

  const MySqlApi* api_ = nullptr;
  MYSQL* conn_ = nullptr;
  MYSQL_RES* result_ = nullptr;
  bool lastOk_ = false;
  std::string host_, socket_, user_, password_;
  unsigned port_ = 0;
  std::string database_;      // of the last USE statement: reconnects go back to it
  std::string setStatement_;  // the first SET after a USE, run again on reconnecting
  std::shared_ptr<DbLog> log_;
  // The row read last: reading a result in row order walks it once.
  int rowNo_ = 0;
  MYSQL_ROW row_ = nullptr;
  unsigned long* lengths_ = nullptr;
};

void TagMySqlData::SplitHost(const std::string& p1) {
  if (!p1.empty() && p1[0] == '/') {
    socket_ = p1;  // a socket path
    host_ = "localhost";
    return;
  }
  const size_t colon = p1.rfind(':');
  if (colon != std::string::npos && p1.find(':') == colon) {
    host_ = p1.substr(0, colon);
    port_ = unsigned(std::atoi(p1.c_str() + colon + 1));
  } else {
    host_ = p1;
  }
}

int TagMySqlData::Connect() {
  conn_ = api_->init(nullptr);
  if (!conn_) return -1;
  const std::string charset = TheRunCfg().db_charset;
  api_->options(conn_, MYSQL_SET_CHARSET_NAME, charset.c_str());
  api_->options(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutS);
  api_->options(conn_, MYSQL_OPT_READ_TIMEOUT, &kReadTimeoutS);
  api_->options(conn_, MYSQL_OPT_WRITE_TIMEOUT, &kReadTimeoutS);
  if (!api_->real_connect(conn_, host_.empty() ? nullptr : host_.c_str(), user_.c_str(), password_.c_str(),
                          database_.empty() ? nullptr : database_.c_str(), port_,
                          socket_.empty() ? nullptr : socket_.c_str(), 0)) {
    const std::string error = api_->error(conn_);
    lastMessage = "Open:Connect Err";
    if (log_) log_->Line(StrFormat("Failed to connect to database: Error: %s", error.c_str()));
    WriteRunLogAlwaysF("MySQL %s@%s: %s", user_.c_str(), host_.c_str(), error.c_str());
    api_->close(conn_);
    conn_ = nullptr;
    return -1;
  }
  return 0;
}

void TagMySqlData::Disconnect() {
  if (result_) api_->free_result(result_);
  result_ = nullptr;
  row_ = nullptr;
  rowNo_ = 0;
  lastOk_ = false;
  if (conn_) api_->close(conn_);
  conn_ = nullptr;
}

void TagMySqlData::Close() {
  if (api_) Disconnect();
}

bool TagMySqlData::Dropped() const {
  if (!conn_ || !api_->get_socket) return false;
  pollfd p{int(api_->get_socket(conn_)), POLLIN | POLLRDHUP, 0};
  return p.fd >= 0 && poll(&p, 1, 0) > 0;
}

int TagMySqlData::RunOnce(std::string_view sql, bool* notSent) {
  if (result_) api_->free_result(result_);
  result_ = nullptr;
  row_ = nullptr;
  rowNo_ = 0;
  lastOk_ = false;
  *notSent = !conn_ || Dropped();
  if (*notSent) return -1;
  const int rc = api_->real_query(conn_, sql.data(), static_cast<unsigned long>(sql.size()));
  if (rc == 0) {
    result_ = api_->store_result(conn_);
    if (result_ || api_->field_count(conn_) == 0) {
      lastOk_ = true;
      return 0;
    }
  }
  return rc != 0 ? -rc : -1;
}

int TagMySqlData::Exec(std::string_view sql) {
  // A pooled connection that could not open at first tries again (a direct
  // one that fails to open is never kept).
  if (status < 0 && api_ && !conn_) status = Connect();
  if (status < 0) return status;
  if (debugMode == 1) LogLine(log_, sql);
  const std::string_view text = TrimBlanks(sql);
  const bool isUse = StartsWithNoCase(text, "USE ");
  if (!database_.empty() && setStatement_.empty() && StartsWithNoCase(text, "SET ")) setStatement_ = text;
  int r = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool notSent = false;
    r = RunOnce(sql, &notSent);
    if (r == 0) break;
    // A statement that found no open connection was never sent.
    const unsigned err = notSent ? 2006 : api_->errnum(conn_);
    const std::string error = StrFormat("Error: %s", notSent ? "Server has gone away" : api_->error(conn_));
    ReportDbError(*this, log_, sql, error);
    if (attempt > 0 || !IsServerGone(err, error)) {
      // A connection lost during the statement (or ended by the server) is
      // of no further use: the next statement connects again first.
      if (err == 2013 || err == 1927 || err == 2006) Disconnect();
      break;
    }
    LogLine(log_, "Reconnecting...");
    Disconnect();
    const int open = Connect();
    LogLine(log_, StrFormat("Open('%s') is %d.", database_.c_str(), open));
    bool unused = false;
    if (open == 0 && !setStatement_.empty()) RunOnce(setStatement_, &unused);
  }
  // The database stays chosen across reconnects: "USE db;" names db.
  if (r == 0 && isUse) database_ = UseTarget(text);
  return r;
}

int TagMySqlData::GetRows() {
  if (!Ready()) return 0;
  return int(std::min<my_ulonglong>(api_->num_rows(result_), 0x7FFFFFFF));
}

int TagMySqlData::GetColName(int col, std::string& out) {
  out.clear();
  if (!Ready() || col < 0 || col >= GetCols()) return -1;
  const MYSQL_FIELD* f = api_->fetch_field_direct(result_, unsigned(col));
  if (!f) return -1;
  out.assign(f->name, f->name_length);
  return col;
}

int TagMySqlData::GetColIndex(std::string_view name) {
  const int cols = GetCols();
  for (int c = 0; c < cols; ++c) {
    const MYSQL_FIELD* f = api_->fetch_field_direct(result_, unsigned(c));
    if (f && SameColumnName(std::string_view(f->name, f->name_length), name)) return c;
  }
  return -2;
}

int TagMySqlData::GetVar(std::string& out, int col, int row) {
  out.clear();
  if (!Ready() || col < 0 || col >= GetCols() || row < 1 || row > GetRows()) return -1;
  if (row != rowNo_ || !row_) {
    if (row != rowNo_ + 1 || !row_) api_->data_seek(result_, my_ulonglong(row - 1));
    row_ = api_->fetch_row(result_);
    lengths_ = row_ ? api_->fetch_lengths(result_) : nullptr;
    rowNo_ = row_ ? row : 0;
    if (!row_) {
      WriteRunLogF("GetVar() Error: row=%d, colIndex=%d", row, col);
      return -2;
    }
  }
  if (row_[col]) out.assign(row_[col], lengths_ ? lengths_[col] : std::strlen(row_[col]));
  return int(out.size());
}

}  // namespace

std::unique_ptr<TagDataSet> MakeMySqlData(const DbParams& p) { return std::make_unique<TagMySqlData>(p); }

void LoadMySqlLibrary() {
  if (!Lib().Load()) WriteRunLogAlways(kLoadFailed);
}

bool UnloadMySqlLibrary() { return Lib().Unload(); }

}  // namespace hv
