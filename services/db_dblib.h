// The SQL Server back-end (type 1) speaks DB-Library through this table of
// calls: the client library (FreeTDS libsybdb, loaded at run time) fills it,
// and a test can hand in a table of its own. Handles are opaque here.
#pragma once

#include <memory>

#include "services/db_layer.h"

namespace hv {

// DB-Library's return codes and the values the back-end passes.
namespace syb {
inline constexpr int kSucceed = 1;
inline constexpr int kFail = 0;
inline constexpr int kNoMoreResults = 2;
inline constexpr int kRegRow = -1;
inline constexpr int kNoMoreRows = -2;
inline constexpr int kIntCancel = 2;      // what the error handler answers
inline constexpr int kNtbStringBind = 2;  // bind as zero-terminated text
inline constexpr int kSetUser = 2;        // dbsetlname: login user
inline constexpr int kSetPassword = 3;
inline constexpr int kSetApp = 5;
// Column types whose text width is fixed.
inline constexpr int kText = 35, kImage = 34, kVarBinary = 37, kVarChar = 39, kBinary = 45, kChar = 47;
inline constexpr int kInt1 = 48, kBit = 50, kInt2 = 52, kInt4 = 56, kMoney = 60, kDateTime = 61, kFloat8 = 62;
}  // namespace syb

struct SybApi {
  void* (*login)();  // dblogin
  int (*setLoginName)(void* login, const char* value, int which);
  void (*loginFree)(void* login);
  void* (*open)(void* login, const char* server);  // dbopen; null on failure
  void (*close)(void* proc);
  int (*dead)(void* proc);  // non-zero when the connection is dead
  int (*cmd)(void* proc, const char* text);
  int (*sqlSend)(void* proc);
  int (*sqlOk)(void* proc);
  int (*results)(void* proc);
  int (*numCols)(void* proc);
  const char* (*colName)(void* proc, int col);  // columns from 1
  int (*colType)(void* proc, int col);
  int (*colLen)(void* proc, int col);
  int (*bind)(void* proc, int col, int varType, int varLen, unsigned char* addr);
  int (*nextRow)(void* proc);
  int (*hasRetStat)(void* proc);
  int (*retStatus)(void* proc);
  // Installs SybErrorHandler and SybMessageHandler as the library's handlers.
  void (*installHandlers)();
};

// A dataset on that table (null: the library is not loaded). Parameters:
// server (64 characters kept), user, password, application and log name.
std::unique_ptr<TagDataSet> MakeSybDataWith(const SybApi* api, const DbParams& p);

// The handlers of the library's errors and server messages: lines in the
// shared log; the error handler answers kIntCancel.
int SybErrorHandler(void* proc, int severity, int dberr, int oserr, const char* dberrstr, const char* oserrstr);
int SybMessageHandler(void* proc, long msgno, int msgstate, int severity, const char* msgtext, const char* srvname,
                      const char* procname, int line);

// The table of the loaded client library, or null; a dataset holds it
// from AcquireSybApi to ReleaseSybApi.
const SybApi* AcquireSybApi();
void ReleaseSybApi();

}  // namespace hv
