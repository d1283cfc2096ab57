// The SQL Server back-end (type 1) over DB-Library: every statement is sent
// on a connection checked first (a dead one is reopened and its USE
// statement sent again), and the rows of its last result set are buffered
// as zero-terminated text cells.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/runlog.h"
#include "base/strfmt.h"
#include "services/db_backends.h"
#include "services/db_dblib.h"
#include "services/db_log.h"

namespace hv {
namespace {

// Longer server names are cut to this many bytes before connecting.
constexpr size_t kServerNameMax = 64;
// Upper bound on a column's buffered text, whatever width its type reports.
constexpr int kMaxCellWidth = 2048;

// The log shared by every DB-Library connection of the process: opened by
// the first connection with a log name, closed by the last connection.
struct SybShared {
  std::mutex mu;
  std::shared_ptr<DbLog> log;
  int live = 0;  // open connections
  // Set when a connection installs the handlers; the error handler uses it to ask whether a
  // connection is dead.
  const SybApi* handlerApi = nullptr;
};

SybShared& Shared() {
  static auto* s = new SybShared;
  return *s;
}

std::shared_ptr<DbLog> SharedLog() {
  SybShared& s = Shared();
  std::lock_guard lock(s.mu);
  // The pointer is returned as a copy, so callers write outside the lock and the log stays alive
  // even if the last connection resets it meanwhile.
  return s.log;
}

void SharedRaw(std::string_view text) {
  if (auto log = SharedLog()) log->Raw(text);
}

// The width of a column's text.
int TextWidth(int type, int length) {
  // Binary types take two text characters per byte, and char types take a fixed 256 whatever their
  // length. For example, a 10-byte binary column gets 20, a 4000-byte image gets 8000 clamped to
  // 2048, and a zero length becomes 1.
  int w = length;
  switch (type) {
    case syb::kBinary:
    case syb::kVarBinary:
    case syb::kImage: w = 2 * length; break;
    case syb::kChar:
    case syb::kVarChar: w = 256; break;
    case syb::kInt1:
    case syb::kBit: w = 3; break;
    case syb::kInt2: w = 6; break;
    case syb::kInt4: w = 11; break;
    case syb::kMoney: w = 26; break;
    case syb::kDateTime: w = 27; break;
    case syb::kFloat8: w = 20; break;
    default: break;
  }
  return std::clamp(w, 1, kMaxCellWidth);
}

class TagSybData final : public TagDataSet {
 public:
  // acquired_ means the destructor releases the library. Status is -2 when no library was given
  // and -1 when the login or the connection fails.
  TagSybData(const SybApi* api, const DbParams& p, bool acquired) : api_(api), acquired_(acquired) {
    type = kDbTypeSybase;
    logName = p.p4;
    server_ = p.p1.substr(0, kServerNameMax);
    if (!api_) {
      status = -2;
      LogLibraryMissing(p.p4);
      return;
    }
    login_ = api_->login();
    if (login_) {
      api_->setLoginName(login_, p.p2.c_str(), syb::kSetUser);
      api_->setLoginName(login_, p.p3.c_str(), syb::kSetPassword);
      api_->setLoginName(login_, p.p4.c_str(), syb::kSetApp);
      proc_ = api_->open(login_, server_.c_str());
    }
    if (!proc_) {
      status = -1;
      lastMessage = "Open:Connect Err";
      WriteRunLogAlwaysF("DB-Library: cannot open server '%s' as '%s'", server_.c_str(), p.p2.c_str());
      return;
    }
    Opened(p.p4);
  }
  // Close runs first because it still calls through api_; the library is released last.
  ~TagSybData() override {
    Close();
    if (login_) api_->loginFree(login_);
    if (acquired_) ReleaseSybApi();
  }

  int Exec(std::string_view sql) override;
  int ExecTo(std::string_view sql, TagLocalData& to) override { return CopyResultTo(sql, to); }
  int GetRows() override { return status < 0 ? -1 : rows_; }
  int GetCols() override { return status < 0 ? -1 : int(columns_.size()); }
  int GetColName(int col, std::string& out) override {
    out.clear();
    if (status < 0) return -1;
    if (col < 0 || col >= GetCols()) return -2;
    out = columns_[size_t(col)].name;
    return col;
  }
  int GetColIndex(std::string_view name) override {
    if (status < 0) return -1;
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (SameColumnName(columns_[i].name, name)) return int(i);
    }
    return -2;
  }
  int GetVarByName(std::string& out, std::string_view name, int row) override {
    out.clear();
    if (status < 0) return -1;
    const int col = GetColIndex(name);
    // An unknown name yields 0 with out left empty, not the -2 of GetColIndex.
    return col < 0 ? 0 : GetVar(out, col, row);
  }
  int GetVar(std::string& out, int col, int row) override {
    out.clear();
    if (status < 0) return -1;
    // Rows are numbered from 1; any out-of-range cell yields 0 rather than an error code.
    if (col < 0 || col >= GetCols() || row < 1 || row > rows_) return 0;
    const Column& c = columns_[size_t(col)];
    // Rows sit back to back in data_; for example, rowSize_ 269, row 3 and offset 12 give byte
    // 2*269+12 = 550.
    const char* cell = data_.data() + size_t(row - 1) * rowSize_ + c.offset;
    out.assign(cell, strnlen(cell, size_t(c.width)));
    return 1;
  }
  void Close() override;

 protected:
  int ColumnWidth(int col) override { return col >= 0 && col < GetCols() ? columns_[size_t(col)].width : -1; }

 private:
  struct Column {
    std::string name;
    size_t offset = 0;
    int width = 0;  // text bytes, without the terminating zero
  };
  void LogLibraryMissing(const std::string& p4);
  void Opened(const std::string& p4);
  bool Send(std::string_view sql);
  // The connection is alive, or reopened (with its USE statement sent again).
  bool CheckConnection();
  int ReadResults();
  void Debug(std::string_view text) {
    if (debugMode != 0) SharedRaw(text);
  }

  const SybApi* api_;
  bool acquired_;
  void* login_ = nullptr;
  void* proc_ = nullptr;
  // Keeps the live count right when Close runs twice, once explicitly and once from the
  // destructor.
  bool counted_ = false;  // counted among the live connections
  std::string server_;
  // The first USE statement executed, replayed on every reconnect so the new connection works in
  // the same database.
  std::string useStatement_;
  int retStatus_ = 0;
  std::vector<Column> columns_;
  size_t rowSize_ = 0;
  int rows_ = 0;
  std::vector<char> data_;
};

void TagSybData::LogLibraryMissing(const std::string& p4) {
  if (p4.empty()) return;
  if (auto log = DbLog::Open(p4 + ".log")) {
    log->Raw(
        StrFormat("[%s] Load libsybdb.so.5 fail, Must install FreeTDS (libsybdb5) first.\n", DbLog::Stamp().c_str()));
  }
}

void TagSybData::Opened(const std::string& p4) {
  SybShared& s = Shared();
  std::lock_guard lock(s.mu);
  ++s.live;
  counted_ = true;
  // Only the first connection with a log name opens the shared log; later connections write to it
  // whatever name they give.
  if (!s.log && !p4.empty()) {
    s.log = DbLog::Open(p4 + ".log");
    if (s.log) s.log->Line("RiDozOzezoz Started.");
  }
  if (s.log) {
    s.log->Raw(StrFormat("Start SqlServer[%d] ...\n", s.live));
    s.handlerApi = api_;
    api_->installHandlers();
  }
}

void TagSybData::Close() {
  if (proc_) api_->close(proc_);
  proc_ = nullptr;
  if (!counted_) return;
  counted_ = false;
  SybShared& s = Shared();
  std::lock_guard lock(s.mu);
  // The last counted connection closes the log, so the next connection to open reopens it under
  // its own name.
  if (--s.live == 0 && s.log) {
    s.log->Line("RiDozOzezoz Closed.");
    s.log.reset();
  }
}

bool TagSybData::Send(std::string_view sql) {
  const std::string text(sql);
  // cmd buffers the text and sqlSend sends it; a failed cmd skips the send.
  return api_->cmd(proc_, text.c_str()) == syb::kSucceed && api_->sqlSend(proc_) == syb::kSucceed;
}

bool TagSybData::CheckConnection() {
  if (proc_ && !api_->dead(proc_)) return true;
  if (proc_) api_->close(proc_);
  proc_ = login_ ? api_->open(login_, server_.c_str()) : nullptr;
  SharedRaw(StrFormat("[%s] ReConnect %s\n", DbLog::Stamp().c_str(), proc_ ? "OK" : "Failed"));
  // The replayed USE statement's results are read off here, before the caller sends its own
  // statement; reading them may replace the buffered rows.
  if (proc_ && !useStatement_.empty() && Send(useStatement_)) ReadResults();
  return proc_ != nullptr;
}

int TagSybData::Exec(std::string_view sql) {
  if (status < 0) return -1;
  // The codes are: -100 when there is no connection, -1 for a failed dataset or a send that fails
  // without a reopened connection, and -2 when a resend or its results fail. Otherwise the result
  // is the row count of the last result set.
  if (!CheckConnection()) return -100;
  if (!Send(sql)) {
    SharedRaw(StrFormat("Err: [%s]\n", std::string(sql).c_str()));
    if (!api_->dead(proc_) || !CheckConnection()) return -1;
    if (!Send(sql)) return -2;
  }
  Debug(StrFormat("[%s] --> [%s]\n", DbLog::Stamp().c_str(), std::string(sql).c_str()));
  // The statement is remembered before its results are read, and only when no USE was recorded
  // yet; the prefix check ignores letter case.
  if (useStatement_.empty() && StartsWithNoCase(sql, "USE ")) useStatement_ = sql;
  const int r = ReadResults();
  if (r < 0) {
    SharedRaw(StrFormat("[%s] '%s' Err!\n", DbLog::Stamp().c_str(), std::string(sql).c_str()));
    return -2;
  }
  return r;
}

int TagSybData::ReadResults() {
  if (api_->sqlOk(proc_) != syb::kSucceed) return -1;
  for (;;) {
    const int rc = api_->results(proc_);
    if (rc == syb::kNoMoreResults) {
      // The return status is kept when the batch produced one, and the row count of the last
      // result set is returned.
      if (api_->hasRetStat(proc_)) retStatus_ = api_->retStatus(proc_);
      return rows_;
    }
    if (rc != syb::kSucceed) {
      Debug(StrFormat("[%s] _dbresults Err!\n", DbLog::Stamp().c_str()));
      return -1;
    }
    // Only the last result set of a batch stays.
    columns_.clear();
    data_.clear();
    rows_ = 0;
    rowSize_ = 0;
    const int cols = api_->numCols(proc_);
    for (int c = 1; c <= cols; ++c) {
      const char* name = api_->colName(proc_, c);
      // Each cell gets its width plus a terminating zero; for example, widths 11 and 256 give
      // offsets 0 and 12 and a rowSize_ of 269.
      Column col{name ? name : "", rowSize_, TextWidth(api_->colType(proc_, c), api_->colLen(proc_, c))};
      rowSize_ += size_t(col.width) + 1;
      columns_.push_back(std::move(col));
    }
    // One row buffer is bound once; each fetched row lands in it and is then appended to data_.
    std::vector<char> row(rowSize_, '\0');
    for (int c = 1; c <= cols; ++c) {
      const Column& col = columns_[size_t(c - 1)];
      api_->bind(proc_, c, syb::kNtbStringBind, col.width + 1,
                 reinterpret_cast<unsigned char*>(row.data()) + col.offset);
    }
    for (;;) {
      const int s = api_->nextRow(proc_);
      // A failed fetch ends this result set's rows quietly, keeping those already appended.
      if (s == syb::kNoMoreRows || s == syb::kFail) break;
      if (s != syb::kRegRow) continue;  // compute rows are not kept
      data_.insert(data_.end(), row.begin(), row.end());
      ++rows_;
    }
  }
}

}  // namespace

std::unique_ptr<TagDataSet> MakeSybDataWith(const SybApi* api, const DbParams& p) {
  return std::make_unique<TagSybData>(api, p, false);
}

std::unique_ptr<TagDataSet> MakeSybData(const DbParams& p) {
  // A null library still yields a dataset, with status -2, so callers check the status rather than
  // the pointer.
  const SybApi* api = AcquireSybApi();
  return std::make_unique<TagSybData>(api, p, api != nullptr);
}

int SybErrorHandler(void* proc, int, int, int oserr, const char* dberrstr, const char* oserrstr) {
  const SybApi* api = nullptr;
  {
    SybShared& s = Shared();
    std::lock_guard lock(s.mu);
    // The library pointer is read under the lock and then used outside it, because the log write
    // takes the same lock again.
    api = s.handlerApi;
  }
  if (proc && api && api->dead(proc)) {
    SharedRaw(StrFormat("[%s] DB-Connection status : DEAD!\n", DbLog::Stamp().c_str()));
  } else {
    std::string text = StrFormat("[%s] DB-Library error:\n\t%s\n", DbLog::Stamp().c_str(), dberrstr ? dberrstr : "");
    if (oserr != -1 && oserrstr && *oserrstr) text += StrFormat("Operating-system error:\n\t%s\n", oserrstr);
    SharedRaw(text);
  }
  return syb::kIntCancel;
}

// Formats each server message as one entry, adding server, procedure and line only when given, and
// always returns 0.
int SybMessageHandler(void*, long msgno, int msgstate, int severity, const char* msgtext, const char* srvname,
                      const char* procname, int line) {
  std::string text =
      StrFormat("[%s] Msg %ld, Level %d, State %d : ", DbLog::Stamp().c_str(), msgno, severity, msgstate);
  if (srvname && *srvname) text += StrFormat("Server '%s', ", srvname);
  if (procname && *procname) text += StrFormat("Procedure '%s', ", procname);
  if (line > 0) text += StrFormat("Line %d", line);
  text += StrFormat("\n\t%s\n\n", msgtext ? msgtext : "");
  SharedRaw(text);
  return 0;
}

}  // namespace hv
