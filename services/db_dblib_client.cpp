// The DB-Library client (FreeTDS libsybdb), loaded at run time: its entry
// points fill the back-end's table of calls.
#include <sybdb.h>

#include <atomic>
#include <mutex>

#include "base/runlog.h"
#include "services/db_backends.h"
#include "services/db_dblib.h"
#include "services/db_libs.h"

namespace hv {
namespace {

// The syb constants are spelled out in the back-end's header, and their values are passed straight
// through the table; these checks stop the build if sybdb.h disagrees with any of them.
static_assert(syb::kSucceed == SUCCEED && syb::kFail == FAIL && syb::kNoMoreResults == NO_MORE_RESULTS);
static_assert(syb::kRegRow == REG_ROW && syb::kNoMoreRows == NO_MORE_ROWS && syb::kIntCancel == INT_CANCEL);
static_assert(syb::kNtbStringBind == NTBSTRINGBIND && syb::kSetUser == DBSETUSER && syb::kSetPassword == DBSETPWD &&
              syb::kSetApp == DBSETAPP);
static_assert(syb::kText == SYBTEXT && syb::kImage == SYBIMAGE && syb::kVarBinary == SYBVARBINARY &&
              syb::kVarChar == SYBVARCHAR && syb::kBinary == SYBBINARY && syb::kChar == SYBCHAR);
static_assert(syb::kInt1 == SYBINT1 && syb::kBit == SYBBIT && syb::kInt2 == SYBINT2 && syb::kInt4 == SYBINT4 &&
              syb::kMoney == SYBMONEY && syb::kDateTime == SYBDATETIME && syb::kFloat8 == SYBFLT8);

// Set once in Load through dbsetlogintime, so it bounds every later login made through this
// library.
constexpr int kLoginTimeoutS = 10;

// The library's own entry points.
struct Entry {
  // Each member takes the exact type of the sybdb.h declaration, so DynLibrary::Bind casts the
  // dlsym result to the matching pointer; init, exit and setlogintime are used only by Load and
  // the unload callback and are not exposed in SybApi.
  decltype(&dbinit) init;
  decltype(&dbexit) exit;
  decltype(&dblogin) login;
  decltype(&dbsetlname) setlname;
  decltype(&dbloginfree) loginfree;
  decltype(&tdsdbopen) open;
  decltype(&dbclose) close;
  decltype(&dbdead) dead;
  decltype(&dbcmd) cmd;
  decltype(&dbsqlsend) sqlsend;
  decltype(&dbsqlok) sqlok;
  decltype(&dbresults) results;
  decltype(&dbnumcols) numcols;
  decltype(&dbcolname) colname;
  decltype(&dbcoltype) coltype;
  decltype(&dbcollen) collen;
  decltype(&dbbind) bind;
  decltype(&dbnextrow) nextrow;
  decltype(&dbhasretstat) hasretstat;
  decltype(&dbretstatus) retstatus;
  decltype(&dberrhandle) errhandle;
  decltype(&dbmsghandle) msghandle;
  decltype(&dbsetlogintime) setlogintime;
};

// The library's entry points, and the back-end's table of calls over them.
struct SybTables {
  Entry e{};
  // Copied from kApi only after every symbol is bound and dbinit succeeded, so it stays all-null
  // when loading fails.
  SybApi api{};
};

// Declared ahead because E and the lambdas of kApi call it before its definition below.
ClientLibrary<SybTables>& Lib();

// The lambdas of kApi reach the entry points through this on every call, so they capture nothing.
const Entry& E() { return Lib().Table().e; }

DBPROCESS* Proc(void* p) { return static_cast<DBPROCESS*>(p); }

// Adapts the library's callback signature (DBPROCESS pointer, mutable text) to the back-end's
// handler; the handler's answer is returned to the library unchanged.
int ErrThunk(DBPROCESS* p, int severity, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  return SybErrorHandler(p, severity, dberr, oserr, dberrstr, oserrstr);
}

int MsgThunk(DBPROCESS* p, DBINT msgno, int msgstate, int severity, char* msgtext, char* srvname, char* procname,
             int line) {
  return SybMessageHandler(p, long(msgno), msgstate, severity, msgtext, srvname, procname, line);
}

// Aggregate initialisation is positional, so the lambdas must follow SybApi's member order; being
// captureless, each converts to the plain function pointer the member needs.
const SybApi kApi = {
    [] { return static_cast<void*>(E().login()); },
    [](void* l, const char* v, int which) { return int(E().setlname(static_cast<LOGINREC*>(l), v, which)); },
    [](void* l) { E().loginfree(static_cast<LOGINREC*>(l)); },
    [](void* l, const char* server) { return static_cast<void*>(E().open(static_cast<LOGINREC*>(l), server, 1)); },
    [](void* p) { E().close(Proc(p)); },
    [](void* p) { return int(E().dead(Proc(p))); },
    [](void* p, const char* text) { return int(E().cmd(Proc(p), text)); },
    [](void* p) { return int(E().sqlsend(Proc(p))); },
    [](void* p) { return int(E().sqlok(Proc(p))); },
    [](void* p) { return int(E().results(Proc(p))); },
    [](void* p) { return E().numcols(Proc(p)); },
    [](void* p, int c) { return static_cast<const char*>(E().colname(Proc(p), c)); },
    [](void* p, int c) { return E().coltype(Proc(p), c); },
    [](void* p, int c) { return int(E().collen(Proc(p), c)); },
    [](void* p, int c, int t, int len, unsigned char* addr) { return int(E().bind(Proc(p), c, t, len, addr)); },
    [](void* p) { return int(E().nextrow(Proc(p))); },
    [](void* p) { return int(E().hasretstat(Proc(p))); },
    [](void* p) { return int(E().retstatus(Proc(p))); },
    [] {
      E().errhandle(&ErrThunk);
      E().msghandle(&MsgThunk);
    },
};

// The && chain stops at the first missing symbol and leaves later members as they were; a false
// result makes Load fail, and ClientLibrary then closes the library.
bool BindAll(const DynLibrary& l, Entry& e) {
  return l.Bind(e.init, "dbinit") && l.Bind(e.exit, "dbexit") && l.Bind(e.login, "dblogin") &&
         l.Bind(e.setlname, "dbsetlname") && l.Bind(e.loginfree, "dbloginfree") && l.Bind(e.open, "tdsdbopen") &&
         l.Bind(e.close, "dbclose") && l.Bind(e.dead, "dbdead") && l.Bind(e.cmd, "dbcmd") &&
         l.Bind(e.sqlsend, "dbsqlsend") && l.Bind(e.sqlok, "dbsqlok") && l.Bind(e.results, "dbresults") &&
         l.Bind(e.numcols, "dbnumcols") && l.Bind(e.colname, "dbcolname") && l.Bind(e.coltype, "dbcoltype") &&
         l.Bind(e.collen, "dbcollen") && l.Bind(e.bind, "dbbind") && l.Bind(e.nextrow, "dbnextrow") &&
         l.Bind(e.hasretstat, "dbhasretstat") && l.Bind(e.retstatus, "dbretstatus") &&
         l.Bind(e.errhandle, "dberrhandle") && l.Bind(e.msghandle, "dbmsghandle") &&
         l.Bind(e.setlogintime, "dbsetlogintime");
}

bool Load(DynLibrary& lib, SybTables& t) {
  // A failed open returns without a message here; LoadSybLibrary writes the log line for it.
  if (!lib.Open({"libsybdb.so.5", "libsybdb.so"})) return false;
  // dbinit runs only once every entry point is bound, and must succeed before any other call.
  if (!BindAll(lib, t.e) || t.e.init() != SUCCEED) {
    WriteRunLogAlwaysF("%s: not a usable DB-Library client", lib.Name().c_str());
    return false;
  }
  t.e.setlogintime(kLoginTimeoutS);
  t.api = kApi;
  return true;
}

ClientLibrary<SybTables>& Lib() {
  // Allocated and never deleted, so it survives static destruction; the unload callback calls
  // dbexit before the library is closed.
  static auto* l = new ClientLibrary<SybTables>(&Load, [](SybTables& t) { t.e.exit(); });
  return *l;
}

}  // namespace

// Null when the library cannot load; each non-null result must be matched by one ReleaseSybApi.
const SybApi* AcquireSybApi() {
  const SybTables* t = Lib().Acquire();
  return t ? &t->api : nullptr;
}

void ReleaseSybApi() { Lib().Release(); }

void LoadSybLibrary() {
  // A failed attempt is remembered by ClientLibrary, so later AcquireSybApi calls return null
  // without retrying until UnloadSybLibrary resets it.
  if (!Lib().Load()) WriteRunLogAlways("Load libsybdb.so.5 fail, Must install FreeTDS (libsybdb5) first.");
}

// False, with the library left loaded, while any dataset still holds the table.
bool UnloadSybLibrary() { return Lib().Unload(); }

}  // namespace hv
