// The back-end of the maker's database library (type 7): a shared library
// named by DB_ORN_LIBRARY with the entry points of services/orndb_api.h.
// Without the library every open fails.
#include <atomic>
#include <mutex>

#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "services/db_backends.h"
#include "services/db_layer.h"
#include "services/db_libs.h"
#include "services/db_log.h"
#include "services/orndb_api.h"

namespace hv {
namespace {

// Used when p1 has no colon. atoi turns "h:2100" into 2100, and a non-numeric tail into 0.
constexpr int kDefaultPort = 2013;
constexpr int kErrorTextSize = 512;
// Starting buffer for a cell. Value retries once with a larger buffer when the library reports a
// longer value.
constexpr int kValueSize = 4096;

// Bound by Load. Datasets call through the pointer that Acquire returns into api_.
struct OrnDbApi {
  OrnDbInitFn init = nullptr;
  OrnDbOpenFn open = nullptr;
  OrnDbCloseFn close = nullptr;
  OrnDbExecFn exec = nullptr;
  OrnDbRowsFn rows = nullptr;
  OrnDbColsFn cols = nullptr;
  OrnDbGetColInfoByIndexFn colInfoByIndex = nullptr;
  OrnDbGetColInfoByNameFn colInfoByName = nullptr;
  OrnDbGotoRecFn gotoRec = nullptr;
  OrnDbNextFn next = nullptr;
  OrnDbGetValByIndexFn valByIndex = nullptr;
  OrnDbGetValByNameFn valByName = nullptr;
  OrnDbFreeFn free = nullptr;
};

// An entry point by its plain name, else by its decorated one.
template <class F>
bool Find(const DynLibrary& lib, F*& fn, const char* name) {
  if (lib.Bind(fn, name)) return true;
  // For example, "OrnDbInit" is then tried as "_OrnDbInit@8".
  if (lib.Bind(fn, StrFormat("_%s@8", name).c_str())) return true;
  WriteRunLogAlwaysF("GetProcAddress('%s') : NULL.", name);
  return false;
}

bool Load(DynLibrary& lib, OrnDbApi& a) {
  const std::string name = TheRunCfg().db_orn_library;
  if (!lib.Open({name})) {
    WriteRunLogAlwaysF("LoadLibrary('%s') : -1.", name.c_str());
    return false;
  }
  WriteRunLogAlwaysF("LoadLibrary('%s') : 0, OK.", name.c_str());
  // The && chain stops at the first entry point that is missing. Only that name is logged, and the
  // entry points after it stay null.
  const bool all =
      Find(lib, a.init, "OrnDbInit") && Find(lib, a.open, "OrnDbOpen") && Find(lib, a.close, "OrnDbClose") &&
      Find(lib, a.exec, "OrnDbExec") && Find(lib, a.rows, "OrnDbRows") && Find(lib, a.cols, "OrnDbCols") &&
      Find(lib, a.colInfoByIndex, "OrnDbGetColInfoByIndex") && Find(lib, a.colInfoByName, "OrnDbGetColInfoByName") &&
      Find(lib, a.gotoRec, "OrnDbGotoRec") && Find(lib, a.next, "OrnDbNext") &&
      Find(lib, a.valByIndex, "OrnDbGetValByIndex") && Find(lib, a.valByName, "OrnDbGetValByName");
  if (!all) return false;
  Find(lib, a.free, "OrnDbFree");  // looked up, never called
  // Init runs only after every required entry point is bound. A negative return makes Load fail.
  if (a.init() < 0) {
    WriteRunLogAlways("_OrnDbInit() : Error!");
    return false;
  }
  return true;
}

ClientLibrary<OrnDbApi>& Lib() {
  // Allocated once and never deleted. Load is the loader, and no end-of-library hook is passed.
  static auto* l = new ClientLibrary<OrnDbApi>(&Load, nullptr);
  return *l;
}

class TagOrnDbData final : public TagDataSet {
 public:
  // p1 is "host[:port]", p2 the user, p3 the password and p4 the log name. The log is opened as p4
  // + ".log" only when p4 is not empty.
  explicit TagOrnDbData(const DbParams& p) : user_(p.p2), password_(p.p3) {
    type = kDbTypeOrn;
    logName = p.p4;
    const size_t colon = p.p1.find(':');
    host_ = p.p1.substr(0, colon);
    // With no colon, substr(0, npos) keeps all of p1 as the host.
    port_ = colon == std::string::npos ? kDefaultPort : std::atoi(p.p1.c_str() + colon + 1);
    if (!p.p4.empty()) log_ = DbLog::Open(p.p4 + ".log");
    LogLine(log_, "Start.");
    // When Acquire gives null, status stays -1, and every Exec then returns it.
    api_ = Lib().Acquire();
    if (!api_) {
      status = -1;
      lastMessage = "Open:Connect Err";
      LogLine(log_, StrFormat("Load %s fail!", TheRunCfg().db_orn_library.c_str()));
      return;
    }
    // A failed first open leaves status -1, so Exec returns -1 without trying to connect again.
    status = Open(nullptr);
  }
  ~TagOrnDbData() override {
    Close();
    LogLine(log_, "End.");
    if (api_) Lib().Release();
  }

  int Exec(std::string_view sql) override;
  int ExecTo(std::string_view sql, TagLocalData& to) override { return CopyResultTo(sql, to); }
  // Negative counts from the library read as 0.
  int GetRows() override { return handle_ ? std::max(api_->rows(handle_), 0) : 0; }
  int GetCols() override { return handle_ ? std::max(api_->cols(handle_), 0) : 0; }
  int GetColName(int col, std::string& out) override {
    out.clear();
    // GetCols is 0 without a handle, so this check also keeps colInfoByIndex within the result.
    if (!handle_ || col < 0 || col >= GetCols()) return -1;
    char name[256] = {};
    int colType = 0, width = 0;
    if (api_->colInfoByIndex(handle_, col, name, sizeof name, &colType, &width) < 0) return -1;
    out = name;
    return col;
  }
  int GetColIndex(std::string_view name) override {
    if (!handle_) return -1;
    int colType = 0, width = 0;
    // The library's answer is passed through unchanged, negative values included.
    return api_->colInfoByName(handle_, std::string(name).c_str(), &colType, &width);
  }
  int GetVarByName(std::string& out, std::string_view name, int row) override {
    out.clear();
    if (!handle_) return -1;
    // -2 marks a row that could not be positioned, as distinct from a missing handle (-1).
    if (!Goto(row)) return -2;
    const std::string n(name);
    return Value(out, [&](char* buf, int size) { return api_->valByName(handle_, n.c_str(), buf, size); });
  }
  int GetVar(std::string& out, int col, int row) override {
    out.clear();
    if (!handle_) return -1;
    if (!Goto(row)) return -2;
    return Value(out, [&](char* buf, int size) { return api_->valByIndex(handle_, col, buf, size); });
  }
  void Close() override {
    if (handle_) api_->close(handle_);
    // With no handle, no row counts as positioned, so the next Goto starts again with gotoRec.
    handle_ = 0;
    current_ = 0;
  }

 protected:
  int ColumnWidth(int col) override {
    if (!handle_) return -1;
    char name[256] = {};
    int colType = 0, width = 0;
    if (api_->colInfoByIndex(handle_, col, name, sizeof name, &colType, &width) < 0) return -1;
    return width;
  }

 private:
  int Open(const char* options) {
    handle_ = api_->open(host_.c_str(), port_, options, user_.c_str(), password_.c_str());
    current_ = 0;
    if (handle_) return 0;
    lastMessage = "Open:Connect Err";
    // Logs "host:port", e.g. "...Error: db1:2013" when p1 was "db1".
    if (log_) log_->Line(StrFormat("Failed to connect to database: Error: %s:%d", host_.c_str(), port_));
    return -1;
  }
  // Positions row: the next row by OrnDbNext, any other by OrnDbGotoRec.
  bool Goto(int row) {
    // Row 0 never counts as positioned, because current_ 0 means none.
    if (row == current_ && row > 0) return true;
    // Trace: with current_ 3, row 4 calls next and row 3 returns at once. Row 7, or row 1 when
    // nothing is positioned, calls gotoRec with that row.
    const int r = (row == current_ + 1 && current_ > 0) ? api_->next(handle_) : api_->gotoRec(handle_, row);
    // After a failure nothing counts as positioned, so the next call repositions through gotoRec.
    current_ = r < 0 ? 0 : row;
    return r >= 0;
  }
  template <class Get>
  int Value(std::string& out, Get get) {
    std::string buf(kValueSize, '\0');
    // get returns the full length of the value. A length at or above the buffer size means it did
    // not fit: 5000 against 4096 regrows the buffer to 5001 (room for the terminator) and reads
    // again.
    int n = get(buf.data(), int(buf.size()));
    if (n >= int(buf.size())) {
      buf.assign(size_t(n) + 1, '\0');
      n = get(buf.data(), int(buf.size()));
    }
    if (n < 0) return -1;
    // Clamped to size - 1 in case the second read reports more bytes than fit.
    out.assign(buf.data(), std::min<size_t>(size_t(n), buf.size() - 1));
    return int(out.size());
  }
  const OrnDbApi* api_ = nullptr;
  OrnDbHandle handle_ = 0;
  int current_ = 0;  // the positioned row, 0 for none
  std::string host_, user_, password_;
  int port_ = kDefaultPort;
  std::shared_ptr<DbLog> log_;
};

// Each attempt opens a missing handle with empty options and runs the statement. A negative
// retCode with r >= 0 is returned as the statement's result. Only a negative r closes the handle,
// reopens it and tries once more.
int TagOrnDbData::Exec(std::string_view sql) {
  if (status < 0) return status;
  if (debugMode == 1) LogLine(log_, sql);
  const std::string text(sql);
  int r = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!handle_) Open("");
    if (!handle_) return -1;
    // A new statement replaces the result, so no row stays positioned.
    current_ = 0;
    int retCode = 0;
    char error[kErrorTextSize] = {};
    r = api_->exec(handle_, text.c_str(), &retCode, error, sizeof error);
    // Success needs both the call result and the statement's return code to be non-negative.
    if (r >= 0 && retCode >= 0) return r;
    LogLine(log_, StrFormat("OrnDbExec[%s]: ret=%d, retCode=%d", text.c_str(), r, retCode));
    ReportDbError(*this, log_, text, StrFormat("Error: %s", error));
    // The call itself went through, so the statement's own code is returned without reconnecting.
    if (r >= 0) return retCode;
    if (attempt > 0) break;
    LogLine(log_, "Reconnecting...");
    Close();
    // If this Open leaves no handle, the next attempt tries Open("") once more at the top of the
    // loop, then returns -1.
    LogLine(log_, StrFormat("Open() is %d.", Open("")));
  }
  return r;
}

}  // namespace

// Each dataset acquires the shared library when it is built and releases it when it is destroyed.
std::unique_ptr<TagDataSet> MakeOrnDbData(const DbParams& p) { return std::make_unique<TagOrnDbData>(p); }

void LoadOrnDbLibrary() { Lib().Load(); }

bool UnloadOrnDbLibrary() { return Lib().Unload(); }

}  // namespace hv
