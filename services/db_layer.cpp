// The dataset interface's defaults, the copy of a result set shared by the
// back-ends, and the back-end factory.
#include "services/db_layer.h"

#include <new>

#include "base/runcfg.h"
#include "base/runlog.h"
#include "base/text.h"
#include "services/db_backends.h"

namespace hv {

int TagDataSet::ExecTo(std::string_view, TagLocalData&) { return 0; }

// out is cleared first, so an unknown name leaves it empty with the result -1.
int TagDataSet::GetVarByName(std::string& out, std::string_view name, int row) {
  out.clear();
  const int col = GetColIndex(name);
  if (col < 0) return -1;
  return GetVar(out, col, row);
}

int TagDataSet::SetVarByName(std::string_view, std::string_view, int) { return 0; }
int TagDataSet::SetVar(std::string_view, int, int) { return 0; }

int TagDataSet::SetDebug(int mode) {
  debugMode = mode;
  return mode;
}

// Returns Exec's negative result, 0 or a negative count when there are no rows or columns, -4 when
// a column cannot be described, -3 when the cells cannot be allocated, otherwise the row count;
// lastMessage is copied even when Exec fails.
int TagDataSet::CopyResultTo(std::string_view sql, TagLocalData& to) {
  to.Clear();
  const int r = Exec(sql);
  to.lastMessage = lastMessage;
  if (r < 0) return r;
  const int rows = GetRows();
  if (rows <= 0) return rows;
  const int cols = GetCols();
  if (cols <= 0) return cols;
  std::string text;
  for (int c = 0; c < cols; ++c) {
    const int declared = ColumnWidth(c);
    if (declared < 0 || GetColName(c, text) < 0) {
      to.Clear();
      return -4;
    }
    // Example: with a cell cap of 256, a column declared 8000 bytes wide gets 256 bytes, and
    // SetCell cuts longer values to that width.
    to.AddColumn(text, CappedCellWidth(declared));
  }
  if (to.Allocate(rows) != 0) {
    WriteRunLogAlways(" new err!");
    return -3;
  }
  for (int r = 1; r <= rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Failing or empty cells are skipped and stay zero-filled from Allocate.
      if (GetVar(text, c, r) >= 0 && !text.empty()) to.SetCell(r, c, text);
    }
  }
  return rows;
}

void TagFields::Add(std::string_view name, int32_t width) {
  // The offset is the running row size: widths 10 and 4 give offsets 0 and 10 and a rowSize of 14.
  fields.push_back(TagField{std::string(name), rowSize, width});
  rowSize += width;
}

std::unique_ptr<TagDataSet> MakeDbBackEnd(int type, const DbParams& p) {
  switch (type) {
    case kDbTypeDbf: return MakeDbfData(p.p1);
    case kDbTypeSybase: return MakeSybData(p);
    case kDbTypeAdo: return MakeAdoData(p.p1, p.p4);
    case kDbTypeMySql: return MakeMySqlData(p);
    case kDbTypeOrn: return MakeOrnDbData(p);
    // Types without a case (2, 3, 6 and any other) yield null.
    default: return nullptr;
  }
}

bool SameColumnName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameColumnName(s.substr(0, prefix.size()), prefix);
}

// Example: "use [shop] ;\r\n" drops "use", strip removes blanks, CR, LF and ';' from both ends to
// leave "[shop]", and the brackets go to give "shop"; text without USE is used whole.
std::string UseTarget(std::string_view sql) {
  std::string_view s = TrimBlanks(sql);
  if (StartsWithNoCase(s, "USE")) s.remove_prefix(3);
  auto strip = [&s] {
    bool changed = true;
    while (changed && !s.empty()) {
      changed = false;
      const char b = s.back();
      if (b == ';' || b == ' ' || b == '\t' || b == '\r' || b == '\n') {
        s.remove_suffix(1);
        changed = true;
      }
      const char f = s.empty() ? 0 : s.front();
      if (f == ' ' || f == '\t' || f == '\r' || f == '\n') {
        s.remove_prefix(1);
        changed = true;
      }
    }
  };
  strip();
  // The two ends need not match: "`a]" also loses both characters.
  if (s.size() >= 2 && (s.front() == '`' || s.front() == '"' || s.front() == '[') &&
      (s.back() == '`' || s.back() == '"' || s.back() == ']')) {
    s = s.substr(1, s.size() - 2);
  }
  return std::string(s);
}

int CappedCellWidth(int declared) {
  const int cap = TheRunCfg().db_cell_size;
  // A zero or negative declared width means unknown and takes the cap.
  return (declared <= 0 || declared > cap) ? cap : declared;
}

}  // namespace hv
