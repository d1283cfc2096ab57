// The connection-string back-end (type 4), through the ODBC driver manager:
// "DRIVER=SQLite3;Database=calls.db" is an embedded database with no server,
// "DRIVER=MariaDB Unicode;SERVER=...;DATABASE=..." a MariaDB server. A
// statement is classified by its first word: a query keeps its whole result
// set in memory (rows are then read in any order), a command gives the rows
// it changed, anything else calls a stored procedure.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <mutex>

#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "services/db_backends.h"
#include "services/db_layer.h"
#include "services/db_log.h"

namespace hv {
namespace {

// Set as SQL_ATTR_LOGIN_TIMEOUT, so that SQLDriverConnect waits at most this many seconds.
constexpr SQLULEN kLoginTimeoutS = 10;
constexpr int kMaxWidth = 2048;  // widest declared cell of a copied result

// One environment for the process (the driver manager is thread-safe).
SQLHENV OdbcEnv() {
  // Built on first use, thread-safely under the static initialization rule. A failed allocation is
  // kept as null, and Connect then reports that the driver manager is unavailable.
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQLHENV(SQL_NULL_HENV);
    // ODBC 3 behaviour has to be declared on the environment before connection handles are
    // allocated from it.
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  return env;
}

// The shared log "log\sqlapp.log", open while a dataset that asked for it lives.
std::shared_ptr<DbLog> SharedLog() { return DbLog::Open("log/sqlapp.log"); }

// The diagnostics of a handle as one text ("[SQLSTATE] message; ...") and
// the first SQLSTATE.
std::string Diagnostics(SQLSMALLINT kind, SQLHANDLE h, std::string* state = nullptr) {
  std::string text;
  SQLCHAR st[6] = {};
  SQLCHAR msg[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  // Records are numbered from 1, and the loop ends at the first that is not SQL_SUCCESS, including
  // SQL_NO_DATA after the last. Two records give "[S1] m1; [S2] m2".
  for (SQLSMALLINT i = 1; SQLGetDiagRec(kind, h, i, st, &native, msg, sizeof msg, &len) == SQL_SUCCESS; ++i) {
    // Only the first record's SQLSTATE is returned. Exec uses it to tell a lost connection from a
    // lock conflict.
    if (i == 1 && state) *state = reinterpret_cast<char*>(st);
    if (!text.empty()) text += "; ";
    text += StrFormat("[%s] %s", reinterpret_cast<char*>(st), reinterpret_cast<char*>(msg));
  }
  return text;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first word of a statement, upper-cased.
std::string FirstWord(std::string_view s) {
  std::string w;
  for (char c : s) {
    // Stops at blanks, '(' and ';', so "select(1)" gives SELECT and "commit;" gives COMMIT.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ';') break;
    w.push_back(AsciiUpper(c));
  }
  return w;
}

enum class StatementKind { kQuery, kCommand, kProcedure };

// An unknown or empty first word falls through to kProcedure, so any statement outside both lists
// is sent as a stored-procedure call.
StatementKind Classify(std::string_view s) {
  const std::string w = FirstWord(s);
  static constexpr std::string_view kQueries[] = {"SELECT",  "WITH",     "SHOW", "PRAGMA",
                                                  "EXPLAIN", "DESCRIBE", "DESC", "VALUES"};
  static constexpr std::string_view kCommands[] = {
      "UPDATE",   "DELETE", "INSERT", "CREATE",   "DROP",   "ALTER",   "USE",    "SET",    "REPLACE",
      "TRUNCATE", "BEGIN",  "COMMIT", "ROLLBACK", "START",  "GRANT",   "REVOKE", "RENAME", "SAVEPOINT",
      "RELEASE",  "LOCK",   "UNLOCK", "ANALYZE",  "VACUUM", "REINDEX", "ATTACH", "DETACH", "MERGE"};
  for (auto q : kQueries) {
    if (w == q) return StatementKind::kQuery;
  }
  for (auto c : kCommands) {
    if (w == c) return StatementKind::kCommand;
  }
  return StatementKind::kProcedure;
}

// A procedure call "[exec] name [arg1][, arg2 ...]": the name and the
// arguments (trimmed; a quoted one loses its first and last characters).
struct ProcedureCall {
  std::string name;
  std::vector<std::string> args;
};

// Trace: "exec up_add 'a b', 3" splits into the pieces "exec up_add 'a b'" and " 3". The words
// give the name up_add. The first argument is the rest of piece one from "'a", so "'a b'" becomes
// a b. The second argument is 3.
ProcedureCall ParseProcedure(std::string_view s) {
  ProcedureCall call;
  std::vector<std::string_view> pieces;
  for (size_t start = 0;;) {
    const size_t comma = s.find(',', start);
    // With no comma the whole statement is one piece, so pieces[0] always exists.
    pieces.push_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::vector<std::string_view> words;
  std::string_view first = TrimBlanks(pieces[0]);
  while (!first.empty()) {
    const size_t sp = first.find_first_of(" \t");
    words.push_back(first.substr(0, sp));
    if (sp == std::string_view::npos) break;
    first = TrimBlanks(first.substr(sp));
  }
  size_t w = 0;
  if (w < words.size() && (words[w] == "exec" || words[w] == "EXEC")) ++w;
  if (w < words.size()) call.name = words[w++];
  std::vector<std::string_view> args;
  if (w < words.size()) {
    // The first argument is the rest of the first piece after the name.
    const size_t at = size_t(words[w].data() - pieces[0].data());
    args.push_back(TrimBlanks(pieces[0].substr(at)));
  }
  for (size_t i = 1; i < pieces.size(); ++i) args.push_back(TrimBlanks(pieces[i]));
  for (std::string_view a : args) {
    if (!a.empty() && a.front() == '\'') a = a.size() >= 2 ? a.substr(1, a.size() - 2) : std::string_view();
    call.args.emplace_back(a);
  }
  return call;
}

// The connection string as given, with the character set of MariaDB and
// MySQL drivers added when it names none.
std::string WithCharset(const std::string& connection) {
  std::string upper;
  for (char c : connection) upper.push_back(AsciiUpper(c));
  // Matched on an upper-cased copy, so "Driver=MariaDB" and "charset=utf8" count too.
  // "DRIVER=MariaDB Unicode;SERVER=h" gains ";CHARSET=" followed by the configured db_charset.
  if ((Contains(upper, "MARIADB") || Contains(upper, "MYSQL")) && !Contains(upper, "CHARSET=")) {
    std::string s = connection;
    if (!s.empty() && s.back() != ';') s.push_back(';');
    return s + "CHARSET=" + TheRunCfg().db_charset;
  }
  return connection;
}

// One described column of the held result. ReadRows fills it, and GetColName, GetColIndex and
// ColumnWidth read it.
struct Column {
  std::string name;
  SQLSMALLINT type = 0;
  int width = 0;  // declared, in bytes
};

// Holds the connection and, after each query, the whole result copied into cells_, so that GetVar
// reads any row and column without going back to the driver.
class TagAdoData final : public TagDataSet {
 public:
  // A non-empty p4 only switches on the shared log. Its text is kept as logName but is not used as
  // a file name.
  TagAdoData(const std::string& connection, const std::string& p4) : connection_(WithCharset(connection)) {
    type = kDbTypeAdo;
    logName = p4;
    if (!p4.empty()) {
      log_ = SharedLog();
      LogLine(log_, "Start.");
    }
    // 0, -1 (driver refused) or -2 (no driver manager). Exec does not check it, because RunOnce
    // connects again whenever connected_ is false.
    status = Connect();
  }
  ~TagAdoData() override {
    Close();
    LogLine(log_, "End.");
  }

  int Exec(std::string_view sql) override;
  int ExecTo(std::string_view sql, TagLocalData& to) override {
    // The target's debug mode replaces this dataset's own, for this statement and later ones.
    debugMode = to.debugMode;
    return CopyResultTo(sql, to);
  }
  // hasResult_ is set only by ReadResult, so commands and failed statements report 0 rows and 0
  // columns.
  int GetRows() override { return hasResult_ ? rows_ : 0; }
  int GetCols() override { return hasResult_ ? int(columns_.size()) : 0; }
  int GetColName(int col, std::string& out) override {
    out.clear();
    if (col < 0 || col >= GetCols()) return -1;
    out = columns_[size_t(col)].name;
    return col;
  }
  int GetColIndex(std::string_view name) override {
    for (int c = 0; c < GetCols(); ++c) {
      if (SameColumnName(columns_[size_t(c)].name, name)) return c;
    }
    return -1;
  }
  int GetVar(std::string& out, int col, int row) override {
    out.clear();
    if (col < 0 || col >= GetCols()) return -1;
    if (row < 1 || row > rows_) return -2;
    // Row-major order: row 2, column 1 of a 3-column result is cells_[1 * 3 + 1], which is
    // cells_[4].
    out = cells_[size_t(row - 1) * columns_.size() + size_t(col)];
    return int(out.size());
  }
  void Close() override { Disconnect(); }

 protected:
  int ColumnWidth(int col) override {
    if (col < 0 || col >= GetCols()) return -1;
    // A declared 65535-byte text column reports 2048.
    return std::min(columns_[size_t(col)].width, kMaxWidth);
  }

 private:
  int Connect();
  void Disconnect();
  // One attempt: the result, and the error text and SQLSTATE of a failure.
  int RunOnce(std::string_view sql, std::string& error, std::string& state);
  int ReadResult(SQLHSTMT st);
  int ReadRows(SQLHSTMT st, SQLSMALLINT cols);

  std::string connection_;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  // Outside Connect, this is true exactly when dbc_ holds a live connection.
  bool connected_ = false;
  std::shared_ptr<DbLog> log_;
  bool hasResult_ = false;
  int rows_ = 0;
  std::vector<Column> columns_;
  std::vector<std::string> cells_;  // rows x columns
};

int TagAdoData::Connect() {
  SQLHENV env = OdbcEnv();
  // Reset to null so that Disconnect later finds nothing to free.
  if (env == SQL_NULL_HENV || !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_))) {
    dbc_ = SQL_NULL_HDBC;
    lastMessage = "ODBC driver manager not available";
    WriteRunLogAlways("TagAdoData::Open() Err.");
    return -2;
  }
  // Set before SQLDriverConnect, the call that the timeout governs.
  SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutS), 0);
  SQLCHAR out[1024];
  SQLSMALLINT outLen = 0;
  // With NOPROMPT, an incomplete connection string fails instead of asking the user. The completed
  // string written to out is not used.
  const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(connection_.data()),
                                        SQLSMALLINT(connection_.size()), out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    lastMessage = Diagnostics(SQL_HANDLE_DBC, dbc_);
    LogLine(log_, lastMessage);
    WriteRunLogAlwaysF("TagAdoData::Open() Err. %s", lastMessage.c_str());
    // Freed on failure, so the next attempt allocates a fresh handle.
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = SQL_NULL_HDBC;
    return -1;
  }
  connected_ = true;
  return 0;
}

void TagAdoData::Disconnect() {
  if (dbc_ == SQL_NULL_HDBC) return;
  if (connected_) SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = SQL_NULL_HDBC;
  connected_ = false;
}

int TagAdoData::ReadRows(SQLHSTMT st, SQLSMALLINT cols) {
  // ODBC numbers columns from 1; they are stored here from 0.
  columns_.assign(size_t(cols), Column{});
  for (SQLSMALLINT c = 1; c <= cols; ++c) {
    SQLCHAR name[256];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(st, c, name, sizeof name, &nameLen, &type, &size, &digits, &nullable))) {
      return -4;
    }
    Column& col = columns_[size_t(c - 1)];
    // nameLen gives the full length even when the name was cut to fit, hence the clamp to 255.
    col.name.assign(reinterpret_cast<char*>(name), size_t(std::clamp<SQLSMALLINT>(nameLen, 0, 255)));
    col.type = type;
    SQLLEN octets = 0, display = 0;
    SQLColAttribute(st, SQLUSMALLINT(c), SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets);
    SQLColAttribute(st, SQLUSMALLINT(c), SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display);
    const bool isText = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
                        type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR;
    // Text: its bytes in the connection's character set; others: the width
    // of their text form.
    const SQLLEN declared = isText ? std::max<SQLLEN>(SQLLEN(size), octets) : std::max<SQLLEN>(display, 1);
    col.width = int(std::clamp<SQLLEN>(declared, 0, 0x7FFFFFFF));
  }
  // Read once per result, not once per cell.
  const bool bitsAsDigits = DbBitfieldIsDigit();
  // Small pieces: some drivers fill the whole buffer for every value.
  std::vector<char> buf(256);
  while (true) {
    const SQLRETURN f = SQLFetch(st);
    if (f == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(f)) return -5;
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      std::string& cell = cells_.emplace_back();
      // A BIT value is written as 1/0 or True/False depending on configuration. A NULL bit leaves
      // the cell empty.
      if (columns_[size_t(c - 1)].type == SQL_BIT) {
        unsigned char bit = 0;
        SQLLEN ind = 0;
        if (SQL_SUCCEEDED(SQLGetData(st, SQLUSMALLINT(c), SQL_C_BIT, &bit, 1, &ind)) && ind != SQL_NULL_DATA) {
          cell = bitsAsDigits ? (bit ? "1" : "0") : (bit ? "True" : "False");
        }
        continue;
      }
      // Long values arrive in pieces, each ending with a zero byte.
      for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN g = SQLGetData(st, SQLUSMALLINT(c), SQL_C_CHAR, buf.data(), SQLLEN(buf.size()), &ind);
        // On NULL or a failure the cell keeps what it has so far. It was already added, so the row
        // still has one cell per column.
        if (g == SQL_NO_DATA || !SQL_SUCCEEDED(g) || ind == SQL_NULL_DATA) break;
        const size_t room = buf.size() - 1;
        // A 256-byte piece holds at most 255 bytes plus the terminator. A 600-byte value arrives
        // as 255, 255 and 90, and only the last call returns SQL_SUCCESS.
        const size_t got = (ind == SQL_NO_TOTAL || size_t(ind) > room) ? room : size_t(ind);
        cell.append(buf.data(), got);
        if (g == SQL_SUCCESS) break;
      }
    }
    // Counts completed rows only. A fetch error returns -5 with the earlier rows still in cells_.
    ++rows_;
  }
  return 0;
}

int TagAdoData::ReadResult(SQLHSTMT st) {
  // The first result set that has columns (a procedure may first report counts).
  SQLSMALLINT cols = 0;
  // Skips result sets without columns. If SQLMoreResults fails, cols stays 0 and no rows are read.
  while (SQL_SUCCEEDED(SQLNumResultCols(st, &cols)) && cols == 0) {
    if (!SQL_SUCCEEDED(SQLMoreResults(st))) break;
  }
  // Set even when there are no columns, so an empty query still reads as a result with 0 rows.
  hasResult_ = true;
  if (cols <= 0) return 0;
  return ReadRows(st, cols);
}

int TagAdoData::RunOnce(std::string_view sql, std::string& error, std::string& state) {
  // Cleared first, so a failed attempt leaves no earlier result visible.
  hasResult_ = false;
  rows_ = 0;
  columns_.clear();
  cells_.clear();
  if (!connected_ && Connect() != 0) {
    error = lastMessage;
    // A connection-class state, which Exec treats as a lost connection and retries after
    // reconnecting.
    state = "08001";
    return -3;
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st))) {
    error = Diagnostics(SQL_HANDLE_DBC, dbc_, &state);
    return -4;
  }
  const StatementKind kind = Classify(sql);
  std::string text(sql);
  ProcedureCall call;
  if (kind == StatementKind::kProcedure) {
    call = ParseProcedure(sql);
    // "up_add a, 3" becomes "{call up_add(?,?)}", with two VARCHAR input parameters bound to the
    // parsed strings.
    text = "{call " + call.name;
    if (!call.args.empty()) {
      text += "(";
      for (size_t i = 0; i < call.args.size(); ++i) text += i ? ",?" : "?";
      text += ")";
    }
    text += "}";
    // The bound parameters point into call.args and lengths, and both live until this function
    // returns, after SQLExecDirect has used them.
    std::vector<SQLLEN> lengths(call.args.size());
    for (size_t i = 0; i < call.args.size(); ++i) {
      lengths[i] = SQLLEN(call.args[i].size());
      SQLBindParameter(st, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                       std::max<SQLULEN>(call.args[i].size(), 1), 0, call.args[i].data(), lengths[i], &lengths[i]);
    }
    const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQLINTEGER(text.size()));
    int r = 0;
    // SQL_NO_DATA counts as success, e.g. a searched command that touched no rows.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      error = Diagnostics(SQL_HANDLE_STMT, st, &state);
      r = -3;
    } else if (ReadResult(st) < 0) {
      error = Diagnostics(SQL_HANDLE_STMT, st, &state);
      r = -5;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return r;
  }
  const SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(text.data()), SQLINTEGER(text.size()));
  int r = 0;
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    error = Diagnostics(SQL_HANDLE_STMT, st, &state);
    r = -3;
  } else if (kind == StatementKind::kQuery) {
    const int read = ReadResult(st);
    if (read < 0) {
      error = Diagnostics(SQL_HANDLE_STMT, st, &state);
      r = read;
    }
  } else {
    SQLLEN changed = 0;
    // The number of changed rows, capped at INT_MAX. It is 0 when no rows changed or the driver
    // reports an unknown count.
    if (rc != SQL_NO_DATA && SQL_SUCCEEDED(SQLRowCount(st, &changed)) && changed > 0) {
      r = int(std::min<SQLLEN>(changed, 0x7FFFFFFF));
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return r;
}

int TagAdoData::Exec(std::string_view sql) {
  const std::string_view text = TrimBlanks(sql);
  // In mode 2, lastMessage then holds only this statement's error.
  if (debugMode == 2) lastMessage.clear();
  if (debugMode == 1) LogLine(log_, text);
  int r = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string error, state;
    r = RunOnce(text, error, state);
    if (r >= 0) break;
    // A failure whose message contains this phrase counts as success with no rows.
    if (Contains(error, "return a result set")) {
      r = 0;
      break;
    }
    ReportDbError(*this, log_, text, error);
    if (attempt > 0) break;
    // Any 08 state counts as lost, and so does a message about connecting, a vanished server, or
    // the GBK text for a failed connection.
    const bool lost = state.rfind("08", 0) == 0 || Contains(error, "Connect") || Contains(error, "gone away") ||
                      Contains(error, HV_GBK("连接失败"));
    // Lock conflicts are retried once on the same connection, with no pause.
    const bool locked =
        state == "40001" || Contains(error, "Lock") || Contains(error, "deadlock") || Contains(error, HV_GBK("死锁"));
    if (lost) {
      LogLine(log_, HV_GBK("重连step1..."));
      Disconnect();
      // The result is ignored. If the connection fails again, RunOnce on the retry reports 08001.
      Connect();
      LogLine(log_, HV_GBK("重连."));
    } else if (!locked) {
      // Any other error is final after one attempt.
      break;
    }
  }
  return r;
}

}  // namespace

// The connection string goes through WithCharset, and p4 only switches on the shared log.
std::unique_ptr<TagDataSet> MakeAdoData(const std::string& connection, const std::string& p4) {
  return std::make_unique<TagAdoData>(connection, p4);
}

}  // namespace hv
