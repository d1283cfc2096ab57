// A maker's database library for the tests: the entry points of
// services/orndb_api.h over SQLite. The host parameter names the database
// file; the whole result set of a statement is kept in memory.
#include <sqlite3.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "services/orndb_api.h"

namespace {

// Holds the result of the last OrnDbExec on a handle. rows keeps one entry per column, and an
// empty optional stands for SQL NULL. current is 1-based.
struct Connection {
  sqlite3* db = nullptr;
  std::vector<std::string> names;
  std::vector<int> widths;
  std::vector<std::vector<std::optional<std::string>>> rows;
  int current = 0;  // the positioned row, 0 for none
};

// A handle is the Connection pointer cast to the API's handle type.
Connection* C(OrnDbHandle h) { return reinterpret_cast<Connection*>(h); }

// Writes at most size-1 bytes plus a terminator and returns the full length, so the caller can
// detect truncation: "hello" with size 3 writes "he" and returns 5. A size of 0 or less writes
// nothing.
int CopyOut(const std::string& text, char* out, int size) {
  if (size > 0) {
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = 0;
  }
  return int(text.size());
}

// Matches names case-insensitively. With duplicate names the first column wins, and a missing name
// gives -1.
int FindColumn(Connection* c, const char* name) {
  for (size_t i = 0; i < c->names.size(); ++i) {
    if (strcasecmp(c->names[i].c_str(), name) == 0) return int(i);
  }
  return -1;
}

// "varchar(20)" is 20 bytes wide; other columns as wide as their longest value.
int DeclaredWidth(const char* decl) {
  if (!decl) return 0;
  const char* open = std::strchr(decl, '(');
  // atoi stops at the first non-digit, so "decimal(10,2)" gives 10.
  return open ? std::atoi(open + 1) : 0;
}

// Returns -1 when no row is positioned or the column is out of range; FindColumn's -1 ends up
// here. NULL is copied out as an empty string.
int Value(Connection* c, int col, char* out, int size) {
  if (c->current < 1 || c->current > int(c->rows.size()) || col < 0 || col >= int(c->names.size())) return -1;
  const auto& v = c->rows[size_t(c->current - 1)][size_t(col)];
  return CopyOut(v ? *v : std::string(), out, size);
}

}  // namespace

extern "C" {

int OrnDbInit(void) { return 0; }

// Only the host argument is used, as the database file, which is created if it is absent. A failed
// open still closes the handle, because sqlite3_open_v2 may allocate one even on failure. It then
// returns 0.
OrnDbHandle OrnDbOpen(const char* host, int, const char*, const char*, const char*) {
  auto* c = new Connection;
  if (sqlite3_open_v2(host, &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(c->db);
    delete c;
    return 0;
  }
  return reinterpret_cast<OrnDbHandle>(c);
}

int OrnDbClose(OrnDbHandle h) {
  if (!h) return -1;
  sqlite3_close(C(h)->db);
  delete C(h);
  return 0;
}

// The previous result is cleared first, so a failed statement leaves an empty result. On failure
// retCode is the negated SQLite code. On success it returns the number of rows.
int OrnDbExec(OrnDbHandle h, const char* sql, int* retCode, char* errText, int errSize) {
  Connection* c = C(h);
  c->names.clear();
  c->widths.clear();
  c->rows.clear();
  c->current = 0;
  *retCode = 0;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(c->db, sql, -1, &st, nullptr) != SQLITE_OK) {
    *retCode = -sqlite3_errcode(c->db);
    CopyOut(sqlite3_errmsg(c->db), errText, errSize);
    return -1;
  }
  const int cols = sqlite3_column_count(st);
  for (int i = 0; i < cols; ++i) {
    c->names.emplace_back(sqlite3_column_name(st, i));
    c->widths.push_back(DeclaredWidth(sqlite3_column_decltype(st, i)));
  }
  int rc = 0;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    auto& row = c->rows.emplace_back();
    for (int i = 0; i < cols; ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      if (text) {
        row.emplace_back(std::string(text, size_t(sqlite3_column_bytes(st, i))));
        // Columns without a parenthesized declared width grow to their longest value in bytes.
        if (!sqlite3_column_decltype(st, i) || !std::strchr(sqlite3_column_decltype(st, i), '(')) {
          c->widths[size_t(i)] = std::max(c->widths[size_t(i)], int(row.back()->size()));
        }
      } else {
        row.emplace_back();
      }
    }
  }
  sqlite3_finalize(st);
  // If a step fails, the rows gathered so far stay in memory, but -1 is returned.
  if (rc != SQLITE_DONE) {
    *retCode = -rc;
    CopyOut(sqlite3_errmsg(c->db), errText, errSize);
    return -1;
  }
  return int(c->rows.size());
}

int OrnDbRows(OrnDbHandle h) { return int(C(h)->rows.size()); }
int OrnDbCols(OrnDbHandle h) { return int(C(h)->names.size()); }

int OrnDbGetColInfoByIndex(OrnDbHandle h, int col, char* name, int nameSize, int* type, int* width) {
  Connection* c = C(h);
  if (col < 0 || col >= int(c->names.size())) return -1;
  CopyOut(c->names[size_t(col)], name, nameSize);
  *type = 0;
  *width = std::max(c->widths[size_t(col)], 1);
  return col;
}

int OrnDbGetColInfoByName(OrnDbHandle h, const char* name, int* type, int* width) {
  Connection* c = C(h);
  const int col = FindColumn(c, name);
  if (col < 0) return -1;
  *type = 0;
  *width = std::max(c->widths[size_t(col)], 1);
  return col;
}

int OrnDbGotoRec(OrnDbHandle h, int row) {
  Connection* c = C(h);
  if (row < 1 || row > int(c->rows.size())) return -1;
  c->current = row;
  return 0;
}

// From no position (0) this moves to row 1. Past the last row it returns -1 and leaves current
// where it was.
int OrnDbNext(OrnDbHandle h) { return OrnDbGotoRec(h, C(h)->current + 1); }

int OrnDbGetValByIndex(OrnDbHandle h, int col, char* out, int outSize) { return Value(C(h), col, out, outSize); }

int OrnDbGetValByName(OrnDbHandle h, const char* name, char* out, int outSize) {
  return Value(C(h), FindColumn(C(h), name), out, outSize);
}

void OrnDbFree(void* p) { std::free(p); }

}  // extern "C"
