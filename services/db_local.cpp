// TagLocalData: a line's pooled dataset. Its rows are a copy in fixed-width
// cells, read without locks by the line that owns it.
#include <algorithm>
#include <cstring>
#include <new>

#include "services/db_layer.h"
#include "services/db_pool.h"

namespace hv {

TagLocalData::TagLocalData(std::shared_ptr<TagDbConnectionsCtrl> pool, int dbType, DbParams params)
    : pool_(std::move(pool)), params_(std::move(params)) {
  type = dbType;
  keyIndex_ = pool_ ? pool_->Attach(dbType, params_) : -1;
  status = keyIndex_;
}

TagLocalData::~TagLocalData() { Close(); }

int TagLocalData::Exec(std::string_view sql) {
  if (keyIndex_ < 0) return kPoolBadKey;
  if (StartsWithNoCase(TrimBlanks(sql), "USE ")) {
    // Each database is a key of its own, so that lines on two databases of
    // one server never share a connection that another line switched.
    std::string database = UseTarget(sql);
    if (database != database_) {
      const int index = pool_->Attach(type, params_, database);
      if (index < 0) return index;
      pool_->Detach(keyIndex_);
      keyIndex_ = index;
      status = index;
      database_ = std::move(database);
    }
  }
  return pool_->Run(keyIndex_, sql, *this);
}

int TagLocalData::GetColName(int col, std::string& out) {
  out.clear();
  if (col < 0 || col >= GetCols()) return -1;
  out = columns_.fields[size_t(col)].name;
  return col;
}

int TagLocalData::GetColIndex(std::string_view name) {
  for (size_t i = 0; i < columns_.fields.size(); ++i) {
    if (SameColumnName(columns_.fields[i].name, name)) return int(i);
  }
  return -1;
}

int TagLocalData::GetVar(std::string& out, int col, int row) {
  out.clear();
  if (col < 0 || col >= GetCols()) return -1;
  if (row < 1 || row > rows_) return -2;
  const TagField& f = columns_.fields[size_t(col)];
  const char* cell = data_.data() + size_t(row - 1) * size_t(columns_.rowSize) + size_t(f.offset);
  // A full cell has no terminating zero.
  const size_t n = strnlen(cell, size_t(f.width));
  out.assign(cell, n);
  return int(n);
}

void TagLocalData::Close() {
  Clear();
  if (pool_ && keyIndex_ >= 0) pool_->Detach(keyIndex_);
  keyIndex_ = -1;
  pool_.reset();
}

void TagLocalData::Clear() {
  columns_.Clear();
  rows_ = 0;
  // A small buffer is kept for the next result; a large one is given back.
  if (data_.capacity() > (size_t(1) << 20)) {
    std::vector<char>().swap(data_);
  } else {
    data_.clear();
  }
}

int TagLocalData::Allocate(int rows) {
  const size_t rowSize = size_t(columns_.rowSize);
  if (rows <= 0 || rowSize == 0 || size_t(rows) > SIZE_MAX / rowSize) return -3;
  try {
    data_.assign(size_t(rows) * rowSize, 0);
  } catch (const std::bad_alloc&) {
    Clear();
    return -3;
  } catch (const std::length_error&) {
    Clear();
    return -3;
  }
  rows_ = rows;
  return 0;
}

void TagLocalData::SetCell(int row, int col, std::string_view value) {
  if (row < 1 || row > rows_ || col < 0 || col >= GetCols()) return;
  const TagField& f = columns_.fields[size_t(col)];
  char* cell = data_.data() + size_t(row - 1) * size_t(columns_.rowSize) + size_t(f.offset);
  std::memcpy(cell, value.data(), std::min(value.size(), size_t(f.width)));
}

}  // namespace hv
