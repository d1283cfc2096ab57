// The database built-ins as operations, over the line's table of datasets.
#include "services/db_builtins.h"

#include "base/host_ui.h"
#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "script/builtin_oper.h"
#include "script/lex_messages.h"
#include "services/db_backends.h"
#include "services/db_pool.h"

namespace hv {

// ---------------------------------------------------------------- the table

TagDataSet* TagDbSlots::Find(int handle, int* error) {
  // A handle is checked against the table itself: closing a lower handle
  // never makes a higher one unusable.
  if (handle < 0 || handle >= kSlots) {
    *error = -1;
    return nullptr;
  }
  TagDataSet* ds = slots_[size_t(handle)].get();
  *error = ds ? 0 : -2;
  return ds;
}

int TagDbSlots::FreeSlot() const {
  for (int i = 0; i < kSlots; ++i) {
    if (!slots_[size_t(i)]) return i;
  }
  return -1;
}

void TagDbSlots::Put(int slot, std::unique_ptr<TagDataSet> ds) {
  slots_[size_t(slot)] = std::move(ds);
  ++dbCount;
}

void TagDbSlots::CloseSlot(int slot) {
  if (!slots_[size_t(slot)]) return;
  slots_[size_t(slot)].reset();
  --dbCount;
}

void TagDbSlots::CloseAll() {
  for (auto& s : slots_) s.reset();
  dbCount = 0;
}

std::string DbErrInfo(TagTelBasic& body) {
  const auto* slots = static_cast<const TagDbSlots*>(body.FindFamily(LineFamily::kDatabase));
  return slots ? slots->lastMessage : std::string();
}

namespace {

constexpr int kMaxOpen = 1023;  // datasets a line may hold at once

TagDbSlots& Slots(TagTelBasic& body) { return body.Family<TagDbSlots>(LineFamily::kDatabase); }

// A runtime error: a message box (none for a child script).
void RuntimeError(TagTelBasic& body, std::string_view message, std::string_view second) {
  if (body.Root().isChild) return;
  TheHostUi().MessageBox(lexmsg::ErrorBoxTitle(),
                         StrFormat("%4d: %s,\r%s", 0, std::string(message).c_str(), std::string(second).c_str()));
}

// The operations that take a handle first find its dataset.
class DbOper : public BuiltinOper {
 public:
  using BuiltinOper::BuiltinOper;

 protected:
  TagDbSlots& Table() { return Slots(Body()); }
  // The dataset of argument 0, or null with *error set.
  TagDataSet* Dataset(int* error) { return Table().Find(Arg(0).ToInt(), error); }
};

// DbOpen(type, p1, p2, p3, p4, out handle).
HV_BUILTIN_OF(DbOper, DbOpen) {
  TagDbSlots& t = Table();
  const int slot = t.FreeSlot();
  if (slot < 0 || t.dbCount + 1 > kMaxOpen) {
    RuntimeError(Body(), HV_GBK("打开的数据库太多"), HV_GBK("运行错误"));
    return -1;
  }
  const int type = Arg(0).ToInt();
  const DbParams p{Arg(1).ToText(), Arg(2).ToText(), Arg(3).ToText(), Arg(4).ToText()};
  std::unique_ptr<TagDataSet> ds;
  if (type == kDbTypeDbf) {
    ds = MakeDbfData(p.p1);  // files are never pooled
  } else if (DbMaxConn() > 0) {
    ds = std::make_unique<TagLocalData>(TheDbPool(), type, p);
  } else {
    ds = MakeDbBackEnd(type, p);
    if (!ds) RuntimeError(Body(), "Invalid data type", "Runtime Error");
  }
  int result = -2;
  if (ds && ds->status >= 0) {
    ds->type = type;
    t.Put(slot, std::move(ds));
    result = slot;
  }
  Arg(5).SetInt(result);
  return result;
}

// DbExec(handle, sql).
HV_BUILTIN_OF(DbOper, DbExec) {
  TagDbSlots& t = Table();
  int error = 0;
  const int handle = Arg(0).ToInt();
  TagDataSet* ds = t.Find(handle, &error);
  if (!ds) {
    WriteRunLogF("DbExec: ret=%d, i=%d, dbCount=%d", error, handle, t.dbCount);
    return error;
  }
  const int r = ds->Exec(Arg(1).ToText());
  t.lastMessage = ds->lastMessage;
  if (r < 0) WriteRunLogF("DbExec: ret=%d, i=%d, dbCount=%d", r, handle, t.dbCount);
  return r;
}

// DbRows(handle, out rows).
HV_BUILTIN_OF(DbOper, DbRows) {
  int error = 0;
  TagDataSet* ds = Dataset(&error);
  if (!ds) return error;
  const int rows = ds->GetRows();
  Arg(1).SetInt(rows);
  return rows;
}

// DbGetField(handle, column name or index, row, out value).
HV_BUILTIN_OF(DbOper, DbGetField) {
  int error = 0;
  TagDataSet* ds = Dataset(&error);
  if (!ds) return error;
  std::string value;
  const TagVar& column = Arg(1);
  const int row = Arg(2).ToInt();
  const int r =
      column.kind == kVarString ? ds->GetVarByName(value, column.Bytes(), row) : ds->GetVar(value, column.ToInt(), row);
  Arg(3).SetBytes(value);
  return r;
}

// DbSetField(handle, column name or index, row, value).
HV_BUILTIN_OF(DbOper, DbSetField) {
  int error = 0;
  TagDataSet* ds = Dataset(&error);
  if (!ds) return error;
  const TagVar& column = Arg(1);
  const int row = Arg(2).ToInt();
  const std::string value = Arg(3).ToText();
  return column.kind == kVarString ? ds->SetVarByName(value, column.Bytes(), row)
                                   : ds->SetVar(value, column.ToInt(), row);
}

// DbClose(handle).
HV_BUILTIN_OF(DbOper, DbClose) {
  const int handle = Arg(0).ToInt();
  if (handle < 0 || handle >= TagDbSlots::kSlots) return -1;
  TagDbSlots& t = Table();
  if (t.dbCount > 0) {
    int error = 0;
    if (!t.Find(handle, &error)) return error;
    t.CloseSlot(handle);
  }
  return 0;
}

// DbCloseAll().
HV_BUILTIN_OF(DbOper, DbCloseAll) {
  Table().CloseAll();
  return 0;
}

// DbSetDebug(handle, mode).
HV_BUILTIN_OF(DbOper, DbSetDebug) {
  int error = 0;
  TagDataSet* ds = Dataset(&error);
  if (!ds) return error;
  ds->SetDebug(Arg(1).ToInt());
  return 0;
}

// DbExecMap(handle, sql, map out, name mode, key column): one map per row,
// keyed by the key column's value (or the row number), each holding the
// row's values (trimmed) under column numbers or names.
HV_BUILTIN_OF(DbOper, DbExecMap) {
  TagDbSlots& t = Table();
  int error = 0;
  TagDataSet* ds = t.Find(Arg(0).ToInt(), &error);
  if (!ds) return error;
  const int r = ds->Exec(Arg(1).ToText());
  t.lastMessage = ds->lastMessage;
  if (r < 0) return r;
  TagVar& out = Arg(2);
  out.SetInt(0);
  const int rows = ds->GetRows();
  if (rows < 1) return rows;
  const int cols = std::max(ds->GetCols(), 0);
  const TagVar& keyArg = Arg(4);
  int key = 0;
  if (keyArg.kind == kVarString) {
    key = keyArg.Bytes().empty() ? -1 : ds->GetColIndex(keyArg.Bytes());
  } else {
    key = keyArg.ToInt();
  }
  const bool byRowNumber = key < 0 || key >= cols;
  const int nameMode = Arg(3).ToInt();
  std::vector<TagVar> colKeys(static_cast<size_t>(cols));
  std::string text;
  for (int c = 0; c < cols; ++c) {
    if (nameMode == 0) {
      colKeys[size_t(c)].SetInt(c);
      continue;
    }
    ds->GetColName(c, text);
    for (char& ch : text) ch = nameMode == 2 ? AsciiUpper(ch) : nameMode == 3 ? AsciiLower(ch) : ch;
    colKeys[size_t(c)].SetBytes(text);
  }
  TagVar rowKey;
  for (int row = 1; row <= rows; ++row) {
    TagVar rowMap;
    for (int c = 0; c < cols; ++c) {
      ds->GetVar(text, c, row);
      const std::string_view value = TrimBlanks(text);
      rowMap.Element(colKeys[size_t(c)]).SetBytes(value);
      if (c == key) rowKey.SetBytes(value);
    }
    if (byRowNumber) rowKey.SetInt(row);
    out.Element(rowKey).Assign(rowMap);
  }
  return rows;
}

}  // namespace

void RegisterDatabaseBuiltins(BuiltinRegistry& r) {
  static const BuiltinEntry kTable[] = {
      {"DbOpen(", &MakeBuiltin<TagDbOpen>},         {"DbExec(", &MakeBuiltin<TagDbExec>},
      {"DbRows(", &MakeBuiltin<TagDbRows>},         {"DbGetField(", &MakeBuiltin<TagDbGetField>},
      {"DbSetField(", &MakeBuiltin<TagDbSetField>}, {"DbClose(", &MakeBuiltin<TagDbClose>},
      {"DbCloseAll(", &MakeBuiltin<TagDbCloseAll>}, {"DbSetDebug(", &MakeBuiltin<TagDbSetDebug>},
      {"DbExecMap(", &MakeBuiltin<TagDbExecMap>},
  };
  r.Register(kTable);
}

}  // namespace hv
