/*
 * Shows the grid model's copy of the status records in a QTableView, with a CellPainter drawing
 * each cell and rows of one fixed height. Layout rebuilds the model's rows and columns and then
 * applies the first group's widths to every group, using GridMap::RecordColumn to map each grid
 * column back to its record column. Refresh works out which rows and columns are on screen and has
 * the model copy colours and then at most a budget of changed cells. Keys typed into a keys cell
 * edit that line's text in the status records and recopy the line; other keys go to QTableView.
 */
#include "host/gui/line_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>

#include "base/keys_cell.h"
#include "base/status.h"
#include "host/gui/cell_painter.h"
#include "host/gui/gui_text.h"
#include "script/run_hooks.h"

namespace hv {

namespace {

// Minimum row height; the constructor raises it to the font height plus 4 when that is larger.
constexpr int kDesignedRowHeight = 16;

// Bytes of the last character of a GBK text (a lead byte 0x81..0xFE starts a
// two-byte character).
size_t LastGbkCharLength(const std::string& text) {
  // Scans forward from the start, because a trail byte can fall in the lead range and only a
  // forward pass shows where the last character begins. Example: "a" followed by 0xB0 0xA1 gives
  // last=0, then last=1 with i jumping to 3, so 3-1=2 bytes are returned.
  size_t i = 0, last = 0;
  while (i < text.size()) {
    last = i;
    const auto b = static_cast<unsigned char>(text[i]);
    // A lead byte with no byte after it counts as a one-byte character.
    i += (b >= 0x81 && b <= 0xFE && i + 1 < text.size()) ? 2 : 1;
  }
  return text.size() - last;
}

// Keys such as arrows or Shift give empty text, so they are not printable and fall through to the
// table.
bool Printable(const QString& text) {
  if (text.isEmpty()) return false;
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

}  // namespace

// Example: 1600 pixels, 2 groups, dispSente on gives groupWidth 800, runInfo 20 and user
// (800-46-20-8)/3 = 242, so {16,10,10,10,20,242,242,242}. A groups value of zero or less counts as
// one, and a negative user width becomes 10.
std::array<int, kGridGroupColumns> FullScreenGridWidths(int windowWidth, int groups, bool dispSente) {
  const int groupWidth = windowWidth / std::max(groups, 1);
  const int runInfo = dispSente ? 20 : 1;
  int user = (groupWidth - 46 - (dispSente ? 20 : 0) - 8) / 3;
  if (user < 0) user = 10;
  return {16, 10, 10, 10, runInfo, user, user, user};
}

LineGrid::LineGrid(QWidget* parent) : QTableView(parent) {
  setModel(&model_);
  setItemDelegate(new CellPainter(this));
  setObjectName("LineGrid");
  verticalHeader()->hide();
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setMinimumSectionSize(1);  // saved and full-screen widths may be narrow
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);  // the header row selects nothing
  setShowGrid(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  // Rows are fixed at this height, so a large font cannot clip the text.
  const int rowHeight = std::max(kDesignedRowHeight, fontMetrics().height() + 4);
  verticalHeader()->setMinimumSectionSize(rowHeight);
  verticalHeader()->setDefaultSectionSize(rowHeight);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void LineGrid::Layout(int lines, int groups, const std::array<QString, kGridGroupColumns>& headings) {
  // The model is laid out first so that columnCount already includes the new groups when the
  // widths are applied.
  model_.Layout(lines, groups, headings);
  ApplyWidths();
}

std::array<int, kGridGroupColumns> LineGrid::FirstGroupWidths() const {
  std::array<int, kGridGroupColumns> w = widths_;
  // Once a group exists, the live column widths are read, so the operator's drags are kept; before
  // that, the stored widths are returned.
  if (model_.columnCount() >= kGridGroupColumns) {
    for (int c = 0; c < kGridGroupColumns; ++c) w[size_t(c)] = columnWidth(c);
  }
  return w;
}

void LineGrid::SetFirstGroupWidths(const std::array<int, kGridGroupColumns>& widths) {
  widths_ = widths;
  ApplyWidths();
}

void LineGrid::ApplyWidths() {
  for (int c = 0; c < model_.columnCount(); ++c) setColumnWidth(c, widths_[size_t(GridMap::RecordColumn(c))]);
}

// Grid rows are shifted up by one from view rows, while columns keep the view's numbering. An
// empty model, or a viewport with no cell at its top-left, returns the default area.
GridArea LineGrid::VisibleArea() const {
  GridArea area;
  const int rows = model_.rowCount();
  const int columns = model_.columnCount();
  if (rows == 0 || columns == 0) return area;
  const int top = rowAt(0);
  const int left = columnAt(0);
  if (top < 0 || left < 0) return area;
  int bottom = rowAt(viewport()->height() - 1);
  int right = columnAt(viewport()->width() - 1);
  // The viewport reaches past the last row or column: the area ends at that last row or column.
  if (bottom < 0) bottom = rows - 1;
  if (right < 0) right = columns - 1;
  area.firstRow = top + 1;
  area.lastRow = bottom + 1;
  area.firstColumn = left;
  area.lastColumn = right;
  return area;
}

// Colours are refreshed first; the budget applies only to the copy of changed cells.
bool LineGrid::Refresh(TagMonitor& monitor, int budget) {
  const GridArea area = VisibleArea();
  model_.RefreshColors(monitor, area);
  return model_.CopyChangedCells(monitor, area, budget);
}

int LineGrid::SelectedLine() const {
  // Without status records no line counts as selected, whatever the current index.
  if (!TheLineStatus()) return -1;
  return model_.LineOf(currentIndex());
}

void LineGrid::keyboardSearch(const QString&) {
  // Typing selects nothing: in a keys cell it types keys, elsewhere it is ignored.
}

void LineGrid::keyPressEvent(QKeyEvent* event) {
  // The keys cell is tried first, so its printable keys never reach QTableView's navigation.
  if (TypeIntoKeysCell(event)) {
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

bool LineGrid::TypeIntoKeysCell(QKeyEvent* event) {
  const QModelIndex current = currentIndex();
  const int line = model_.LineOf(current);
  // This applies only to a line's keys column and only while the host is not busy.
  if (line < 0 || GridMap::RecordColumn(current.column()) != kColKeys || HostBusy()) return false;
  TagMonitor* monitor = TheLineStatus();
  if (!monitor) return false;
  // Ctrl, Alt and Meta combinations are left to shortcuts and the table.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  bool typed = false;
  if (event->key() == Qt::Key_Backspace) {
    monitor->EditCellText(line, kColKeys, [](std::string& t) {
      // An empty cell has nothing to remove.
      if (t.empty()) return false;
      t.resize(t.size() - LastGbkCharLength(t));
      return true;
    });
    typed = true;
  } else if (event->key() == Qt::Key_Delete) {
    ClearKeysCell(line);
    typed = true;
  } else if (Printable(event->text())) {
    typed = TypeKeys(line, GbkFromQt(event->text()));
  }
  // The line is recopied at once, so the typed keys show without waiting for the refresh tick.
  if (typed) model_.CopyLine(*monitor, line);
  return typed;
}

}  // namespace hv
