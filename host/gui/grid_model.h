// The line grid's own copy of the status records: one text per grid cell and
// the colour indexes of every line. The window thread fills it from the
// records on each refresh tick (only visible cells whose changed flag is
// set); painting reads only this copy, never the records, so it takes no
// lock and never meets a record being destroyed.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "host/gui/grid_map.h"

namespace hv {

// The part of the grid on screen, in grid rows (header row 0) and columns,
// first and last included; empty when last < first.
struct GridArea {
  int firstRow = 1;
  int lastRow = 0;
  int firstColumn = 0;
  int lastColumn = -1;
  bool Empty() const { return lastRow < firstRow || lastColumn < firstColumn; }
};

// Colour indexes of a line (palette of base/status_palette.h).
struct GridLineColors {
  uint8_t lineFont = 0;
  uint8_t lineBackground = 15;
  uint8_t userFont = 0;
  uint8_t userBackground = 15;
  bool operator==(const GridLineColors&) const = default;
};

class LineGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit LineGridModel(QObject* parent = nullptr);

  // Lays the grid out for `lines` lines in `groups` column groups; the
  // headings are the eight column titles of one group (repeated per group).
  // Every cell starts empty.
  void Layout(int lines, int groups, const std::array<QString, kGridGroupColumns>& headings);
  const GridMap& Map() const { return map_; }

  // Copies the changed cells of `area` from the records, line by line from
  // where the previous call stopped, until `budget` cells have been copied.
  // Returns false when lines of the area are left for the next call (each
  // call resumes with them). Cells outside the area keep their changed flags.
  bool CopyChangedCells(TagMonitor& monitor, const GridArea& area, int budget);
  // Takes the colour indexes of the lines of `area` from the records and
  // repaints the lines whose colours changed (user colours change without a
  // changed flag).
  void RefreshColors(TagMonitor& monitor, const GridArea& area);
  // Copies one line's changed cells at once (the operator has typed into it).
  void CopyLine(TagMonitor& monitor, int line);
  // Cells copied since the model was laid out (for tests and benchmarks).
  int64_t CellsCopied() const { return cellsCopied_; }

  const QString& Text(int line, int column) const;
  GridLineColors Colors(int line) const;

  // Qt model interface. Model rows are grid rows without the header row.
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Line shown by a model index, or -1.
  int LineOf(const QModelIndex& index) const;

 private:
  // Copies the changed cells of one line within [firstCol, lastCol] of its
  // group; returns the number copied and widens the dirty box.
  int CopyOneLine(TagMonitor& monitor, int line, uint8_t columns);
  void MarkDirty(int modelRow, int firstColumn, int lastColumn);
  void EmitDirty();

  GridMap map_;
  std::array<QString, kGridGroupColumns> headings_;
  std::vector<QString> texts_;  // line * 8 + record column
  std::vector<GridLineColors> colors_;
  std::array<std::string, kStatusColumns> taken_;  // reused buffer
  int resumeLine_ = -1;                            // where an unfinished copy goes on
  int64_t cellsCopied_ = 0;
  // Bounding box of the cells changed since the last dataChanged.
  int dirtyTop_ = 0, dirtyBottom_ = -1, dirtyLeft_ = 0, dirtyRight_ = -1;
};

}  // namespace hv
