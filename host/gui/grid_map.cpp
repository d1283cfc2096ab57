/*
 * Turns a grid cell into a line: row r and column c give line (r − 1) × groups + c / 8.
 */
#include "host/gui/grid_map.h"

#include <algorithm>

namespace hv {

GridMap::GridMap(int lines, int groups)
    : lines_(std::max(lines, 0)), groups_(std::clamp(groups, 1, kMaxColumnGroups)) {}

int GridMap::LineOfCell(int column, int row) const {
  if (row < 1 || column < 0 || column >= Columns()) return -1;
  const int line = (row - 1) * groups_ + column / kGridGroupColumns;
  return line < lines_ ? line : -1;
}

}  // namespace hv
