// The database access layer: the dataset interface every back-end implements
// (TagDataSet), the copied result set of a pooled dataset (TagLocalData) and
// the back-end factory. Rows are numbered from 1 and columns from 0; values
// are text (GBK bytes).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class TagLocalData;
class TagDbConnectionsCtrl;

// Back-end types of DbOpen.
inline constexpr int kDbTypeDbf = 0;     // dBASE III file, read and written directly
inline constexpr int kDbTypeSybase = 1;  // SQL Server through DB-Library
inline constexpr int kDbTypeAdo = 4;     // connection string (ODBC)
inline constexpr int kDbTypeMySql = 5;   // MySQL / MariaDB client library
inline constexpr int kDbTypeOrn = 7;     // the maker's database library

// The four text parameters of DbOpen.
struct DbParams {
  std::string p1, p2, p3, p4;
};

// One dataset of a back-end: a connection (or a file) and its current result.
class TagDataSet {
 public:
  TagDataSet() = default;
  virtual ~TagDataSet() = default;
  TagDataSet(const TagDataSet&) = delete;
  TagDataSet& operator=(const TagDataSet&) = delete;

  // Runs sql and copies its whole result set into `to`; the default copies
  // nothing and returns 0.
  virtual int ExecTo(std::string_view sql, TagLocalData& to);
  // >= 0 success (a count of the back-end's own), < 0 failure.
  virtual int Exec(std::string_view sql) = 0;
  virtual int GetRows() = 0;
  virtual int GetCols() = 0;
  // The column's name into out: the column, or -1 for a column outside 0..cols-1.
  virtual int GetColName(int col, std::string& out) = 0;
  // The column of that name (letter case ignored), or a negative value.
  virtual int GetColIndex(std::string_view name) = 0;
  // GetVar of the named column; -1 when no column has the name.
  virtual int GetVarByName(std::string& out, std::string_view name, int row);
  // The cell's text into out (cleared first): >= 0, or negative for a bad
  // column or row.
  virtual int GetVar(std::string& out, int col, int row) = 0;
  // Writes a cell; only the dBASE back-end writes, the others return 0.
  virtual int SetVarByName(std::string_view value, std::string_view name, int row);
  virtual int SetVar(std::string_view value, int col, int row);
  virtual void Close() = 0;
  // Stores the debug mode and returns it.
  virtual int SetDebug(int mode);

  int status = 0;     // >= 0 open, < 0 failed
  int type = 0;       // the DbOpen type
  int debugMode = 0;  // SetDebug (meaning per back-end)
  std::string lastMessage;
  std::atomic<uint8_t> busy{0};  // pool: lent to a request
  uint8_t useDone = 0;           // pool: a USE statement has run on it
  std::string logName;           // base name of the back-end's log, "" for none

 protected:
  // ExecTo's steps, the same for every back-end that copies: empty `to`,
  // Exec, then columns (name and ColumnWidth, capped) and every cell.
  int CopyResultTo(std::string_view sql, TagLocalData& to);
  // The declared width of a column in bytes, or -1 when it cannot be described.
  virtual int ColumnWidth(int /*col*/) { return -1; }
};

// One column of a copied result set.
struct TagField {
  std::string name;
  int32_t offset = 0;  // of the cell within a row
  int32_t width = 0;   // bytes of the cell
};

struct TagFields {
  std::vector<TagField> fields;
  int32_t rowSize = 0;  // sum of the widths
  void Add(std::string_view name, int32_t width);
  void Clear() {
    fields.clear();
    rowSize = 0;
  }
};

// A line's pooled dataset: each Exec borrows a connection of its pool key,
// which copies the whole result set here and goes back to the pool before
// the script reads a row.
class TagLocalData final : public TagDataSet {
 public:
  // Attaches to the pool key of (type, p1, p2, p3); status is the key's index
  // or -1 when the pool does not serve the type.
  TagLocalData(std::shared_ptr<TagDbConnectionsCtrl> pool, int type, DbParams params);
  ~TagLocalData() override;

  int Exec(std::string_view sql) override;
  int GetRows() override { return rows_; }
  int GetCols() override { return int(columns_.fields.size()); }
  int GetColName(int col, std::string& out) override;
  int GetColIndex(std::string_view name) override;
  int GetVar(std::string& out, int col, int row) override;
  void Close() override;

  // ---- filled by a connection's ExecTo
  void Clear();
  void AddColumn(std::string_view name, int width) { columns_.Add(name, width); }
  // Zero-filled cells for `rows` rows: 0, or -3 when they cannot be allocated.
  int Allocate(int rows);
  // Copies at most the cell's width of value into cell (row, col).
  void SetCell(int row, int col, std::string_view value);

  const TagFields& Columns() const { return columns_; }
  int KeyIndex() const { return keyIndex_; }

 private:
  std::shared_ptr<TagDbConnectionsCtrl> pool_;
  DbParams params_;
  std::string database_;  // of the last pooled USE statement
  int keyIndex_ = -1;
  TagFields columns_;
  int rows_ = 0;
  std::vector<char> data_;
};

// A new back-end dataset of the type (DbOpen with the pool off), or null for
// a type no back-end serves. Its status tells whether it opened.
std::unique_ptr<TagDataSet> MakeDbBackEnd(int type, const DbParams& p);

// Column names compare without regard to ASCII letter case.
bool SameColumnName(std::string_view a, std::string_view b);
// Text without spaces and tabs at both ends.
std::string_view TrimBlanks(std::string_view s);
// True when s starts with prefix, ASCII letter case ignored.
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
// The database a "USE name" statement names: the rest of the text without
// blanks, trailing semicolons and quotes ("USE `a`;" names a).
std::string UseTarget(std::string_view sql);
// A pooled cell's width for a declared width: the declared width, or the
// cell cap (DB_CELL_SIZE) when it is larger or unknown.
int CappedCellWidth(int declared);

}  // namespace hv
