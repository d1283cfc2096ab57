// Draws the cells of the line grid: the cell filled with the line's
// background colour and its text 2 pixels in from the left and top edges in
// the font colour (columns 0..4 in the line colours, 5..7 in the user
// colours). While the host is busy (loading every line, closing) cells are
// left blank.
#pragma once

#include <QStyledItemDelegate>

namespace hv {

class CellPainter : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace hv
