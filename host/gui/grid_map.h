// Where each line sits in the line grid. COL_GROUP_NUM lines are shown side by
// side on one grid row, each in a group of eight columns (one per record
// column). Row 0 is the header row; line n is in row n / groups + 1, group
// n % groups.
#pragma once

namespace hv {

inline constexpr int kGridGroupColumns = 8;
inline constexpr int kMaxColumnGroups = 10;

class GridMap {
 public:
  GridMap() = default;
  // groups is clamped to 1..10, lines to 0 or more.
  GridMap(int lines, int groups);

  int Lines() const { return lines_; }
  int Groups() const { return groups_; }
  int Columns() const { return groups_ * kGridGroupColumns; }
  // Grid rows, the header row included.
  int Rows() const { return (lines_ + groups_ - 1) / groups_ + 1; }

  // The line a cell belongs to (row >= 1), or -1 for the header row, a cell
  // outside the grid, or an unused cell at the end of the last row.
  int LineOfCell(int column, int row) const;
  // The record column a grid column shows.
  static int RecordColumn(int column) { return column % kGridGroupColumns; }
  int RowOfLine(int line) const { return line / groups_ + 1; }
  int FirstColumnOfLine(int line) const { return (line % groups_) * kGridGroupColumns; }

 private:
  int lines_ = 0;
  int groups_ = 1;
};

}  // namespace hv
