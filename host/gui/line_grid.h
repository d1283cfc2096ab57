// LineGrid: the main window's grid of lines. It shows the grid's copy of the
// status records (LineGridModel) in the records' colours, tells which line
// is selected, and passes what the operator types into a keys cell to the
// line's keys cell in the status records (where the line's script reads it).
#pragma once

#include <QTableView>
#include <array>

#include "host/gui/grid_model.h"

namespace hv {

// Designed widths of the eight columns of one group.
inline constexpr std::array<int, kGridGroupColumns> kDefaultGridWidths = {124, 108, 56, 76, 204, 83, 57, 62};

// Column widths of the first group in the full-screen layout (two or more
// groups side by side over a window `windowWidth` pixels wide).
std::array<int, kGridGroupColumns> FullScreenGridWidths(int windowWidth, int groups, bool dispSente);

class LineGrid : public QTableView {
  Q_OBJECT

 public:
  explicit LineGrid(QWidget* parent = nullptr);

  LineGridModel& Model() { return model_; }
  const LineGridModel& Model() const { return model_; }

  // Lays out the grid for the lines (the grid part of DispMonitor): columns
  // and rows for `groups` column groups, the headings of one group, and the
  // first group's widths copied to every further group.
  void Layout(int lines, int groups, const std::array<QString, kGridGroupColumns>& headings);
  // Widths of the first group's columns, and setting them (copied to every
  // further group).
  std::array<int, kGridGroupColumns> FirstGroupWidths() const;
  void SetFirstGroupWidths(const std::array<int, kGridGroupColumns>& widths);

  // The cells on screen, in grid rows and columns.
  GridArea VisibleArea() const;
  // One refresh: colours and changed cells of the visible lines, at most
  // `budget` cells. False when cells are left for another call.
  bool Refresh(TagMonitor& monitor, int budget);
  // The line of the selected cell, or -1 (none, or no status records).
  int SelectedLine() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyboardSearch(const QString& search) override;

 private:
  bool TypeIntoKeysCell(QKeyEvent* event);
  void ApplyWidths();

  LineGridModel model_;
  std::array<int, kGridGroupColumns> widths_ = kDefaultGridWidths;
};

}  // namespace hv
