/*
 * Keeps the line grid's model in step with the status records. Layout sizes the text and colour
 * copies to a new GridMap and empties them; CopyChangedCells and CopyLine pull changed cells
 * through CopyOneLine, and RefreshColors compares each line's colour indexes. Each of these widens
 * one dirty box through MarkDirty and ends with EmitDirty, so a pass sends a single dataChanged
 * covering the rectangle of everything it touched. The Qt interface reads only texts_, colors_ and
 * headings_, mapping model rows back to lines with the header row skipped.
 */
#include "host/gui/grid_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

#include "base/status_palette.h"
#include "host/gui/gui_text.h"

namespace hv {

namespace {

const QString kEmpty;

// The palette value is packed as 0xRRGGBB; 0xFF8000 gives red 255, green 128, blue 0.
QColor PaletteColor(int index) {
  const uint32_t rgb = PaletteRgb(index);
  return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

}  // namespace

LineGridModel::LineGridModel(QObject* parent) : QAbstractTableModel(parent) {}

// The reset brackets the change so views drop their old indexes; the dirty box and resume line are
// cleared because they refer to the old layout.
void LineGridModel::Layout(int lines, int groups, const std::array<QString, kGridGroupColumns>& headings) {
  beginResetModel();
  map_ = GridMap(lines, groups);
  headings_ = headings;
  texts_.assign(size_t(map_.Lines()) * kGridGroupColumns, QString());
  colors_.assign(size_t(map_.Lines()), GridLineColors{});
  resumeLine_ = -1;
  cellsCopied_ = 0;
  dirtyBottom_ = dirtyRight_ = -1;
  endResetModel();
}

int LineGridModel::CopyOneLine(TagMonitor& monitor, int line, uint8_t columns) {
  // The mask returned names the requested columns whose text was put into taken_; 0 means none of
  // them had changed, and nothing is marked.
  const uint8_t taken = monitor.TakeChangedCells(line, columns, taken_);
  if (!taken) return 0;
  int copied = 0;
  // first and last bound the copied columns: mask 0b00010100 gives first 2, last 4 and two cells,
  // and for a line in group 1 the dirty span is grid columns 10 to 12.
  int first = kGridGroupColumns, last = -1;
  for (int c = 0; c < kGridGroupColumns; ++c) {
    if (!(taken & (1u << c))) continue;
    texts_[size_t(line) * kGridGroupColumns + size_t(c)] = QtFromGbk(taken_[size_t(c)]);
    first = std::min(first, c);
    last = c;
    ++copied;
  }
  const int base = map_.FirstColumnOfLine(line);
  // RowOfLine counts the header row, so one is taken off to get the model row.
  MarkDirty(map_.RowOfLine(line) - 1, base + first, base + last);
  cellsCopied_ += copied;
  return copied;
}

bool LineGridModel::CopyChangedCells(TagMonitor& monitor, const GridArea& area, int budget) {
  // The lines of the area with the record columns of each that are on screen.
  struct Visible {
    int line;
    uint8_t columns;
  };
  std::vector<Visible> visible;
  if (!area.Empty()) {
    const int groups = map_.Groups();
    // The area's columns are clipped to the grid before being turned into groups; columns 5 to 20
    // cover groups 0 to 2.
    const int firstGroup = std::max(area.firstColumn, 0) / kGridGroupColumns;
    const int lastGroup = std::min(area.lastColumn, map_.Columns() - 1) / kGridGroupColumns;
    for (int row = std::max(area.firstRow, 1); row <= area.lastRow; ++row) {
      for (int g = firstGroup; g <= lastGroup; ++g) {
        const int line = (row - 1) * groups + g;
        // Later groups of this row only hold higher lines, so the row ends here.
        if (line >= map_.Lines()) break;
        uint8_t columns = 0;
        for (int c = 0; c < kGridGroupColumns; ++c) {
          const int column = g * kGridGroupColumns + c;
          // Only the group's columns inside the area are asked for: group 0 with the area starting
          // at column 5 gives columns 5 to 7, mask 0xE0.
          if (column >= area.firstColumn && column <= area.lastColumn) columns = uint8_t(columns | (1u << c));
        }
        visible.push_back({line, columns});
      }
    }
  }
  // Resume with the line an unfinished copy stopped at, if it is still on
  // screen; go round once.
  size_t start = 0;
  // If the line to resume at has scrolled away, the pass starts from the first visible line.
  for (size_t i = 0; i < visible.size(); ++i) {
    if (visible[i].line == resumeLine_) {
      start = i;
      break;
    }
  }
  resumeLine_ = -1;
  int copied = 0;
  bool done = true;
  for (size_t k = 0; k < visible.size(); ++k) {
    const Visible& v = visible[(start + k) % visible.size()];
    copied += CopyOneLine(monitor, v.line, v.columns);
    // The budget is checked only after a whole line, so a pass can exceed it by up to seven cells.
    // With budget 10 and lines copying 8, 8 and 3 cells, the pass stops after the second line and
    // resumes at the third; stopping after the last line still counts as done.
    if (copied >= budget && k + 1 < visible.size()) {
      resumeLine_ = visible[(start + k + 1) % visible.size()].line;
      done = false;
      break;
    }
  }
  EmitDirty();
  return done;
}

void LineGridModel::RefreshColors(TagMonitor& monitor, const GridArea& area) {
  if (area.Empty()) return;
  const int firstLine = std::max(0, (std::max(area.firstRow, 1) - 1) * map_.Groups());
  const int lastLine = std::min(map_.Lines() - 1, area.lastRow * map_.Groups() - 1);
  for (int line = firstLine; line <= lastLine; ++line) {
    const LineInfo info = monitor.GetLineInfo(line);
    const GridLineColors c{info.line_font, info.line_background, info.user_font, info.user_background};
    GridLineColors& mine = colors_[size_t(line)];
    if (c == mine) continue;
    mine = c;
    const int base = map_.FirstColumnOfLine(line);
    MarkDirty(map_.RowOfLine(line) - 1, base, base + kGridGroupColumns - 1);
  }
  EmitDirty();
}

void LineGridModel::CopyLine(TagMonitor& monitor, int line) {
  if (line < 0 || line >= map_.Lines()) return;
  // All eight record columns are asked for, whether on screen or not.
  CopyOneLine(monitor, line, 0xFF);
  EmitDirty();
}

void LineGridModel::MarkDirty(int modelRow, int firstColumn, int lastColumn) {
  // Bottom below top marks an empty box, so the first mark sets it outright.
  if (dirtyBottom_ < dirtyTop_) {
    dirtyTop_ = dirtyBottom_ = modelRow;
    dirtyLeft_ = firstColumn;
    dirtyRight_ = lastColumn;
    return;
  }
  dirtyTop_ = std::min(dirtyTop_, modelRow);
  dirtyBottom_ = std::max(dirtyBottom_, modelRow);
  dirtyLeft_ = std::min(dirtyLeft_, firstColumn);
  dirtyRight_ = std::max(dirtyRight_, lastColumn);
}

void LineGridModel::EmitDirty() {
  if (dirtyBottom_ < dirtyTop_) return;
  const QModelIndex tl = index(dirtyTop_, dirtyLeft_);
  const QModelIndex br = index(dirtyBottom_, dirtyRight_);
  // The box goes back to empty before the signal is sent.
  dirtyBottom_ = dirtyRight_ = -1;
  dirtyTop_ = dirtyLeft_ = 0;
  emit dataChanged(tl, br, {Qt::DisplayRole, Qt::ForegroundRole, Qt::BackgroundRole});
}

const QString& LineGridModel::Text(int line, int column) const {
  // Out-of-range cells get a static empty string, so the returned reference stays valid.
  if (line < 0 || line >= map_.Lines() || column < 0 || column >= kGridGroupColumns) return kEmpty;
  return texts_[size_t(line) * kGridGroupColumns + size_t(column)];
}

GridLineColors LineGridModel::Colors(int line) const {
  if (line < 0 || line >= map_.Lines()) return {};
  return colors_[size_t(line)];
}

int LineGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : map_.Rows() - 1; }

int LineGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : map_.Columns(); }

int LineGridModel::LineOf(const QModelIndex& index) const {
  if (!index.isValid()) return -1;
  // Model rows leave out the header row, so one is added to get the grid row.
  return map_.LineOfCell(index.column(), index.row() + 1);
}

QVariant LineGridModel::data(const QModelIndex& index, int role) const {
  const int line = LineOf(index);
  if (line < 0) return {};
  const int column = GridMap::RecordColumn(index.column());
  const GridLineColors& c = colors_[size_t(line)];
  // Record columns from kColUser1 on take the user colours, earlier ones the line colours.
  const bool user = column >= kColUser1;
  switch (role) {
    case Qt::DisplayRole: return Text(line, column);
    case Qt::ForegroundRole: return QBrush(PaletteColor(user ? c.userFont : c.lineFont));
    case Qt::BackgroundRole: return QBrush(PaletteColor(user ? c.userBackground : c.lineBackground));
    default: return {};
  }
}

QVariant LineGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // The vertical header numbers the model rows from 1.
  if (orientation == Qt::Vertical) return section + 1;
  if (section < 0 || section >= map_.Columns()) return {};
  // Every group repeats the same eight headings.
  return headings_[size_t(GridMap::RecordColumn(section))];
}

Qt::ItemFlags LineGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace hv
