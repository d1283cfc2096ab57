#include "host/gui/cell_painter.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QPainter>

#include "script/run_hooks.h"

namespace hv {

namespace {
constexpr int kTextInset = 2;
}

void CellPainter::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (HostBusy()) return;
  const QVariant background = index.data(Qt::BackgroundRole);
  if (!background.isValid()) return;  // an unused cell at the end of the last row
  const QRect r = option.rect;
  painter->save();
  painter->fillRect(r, background.value<QBrush>());
  painter->setPen(index.data(Qt::ForegroundRole).value<QBrush>().color());
  painter->setFont(option.font);
  painter->setClipRect(r);
  painter->drawText(r.adjusted(kTextInset, kTextInset, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    index.data(Qt::DisplayRole).toString());
  // The selected cell is framed (the text keeps the line's colours).
  if (option.state & QStyle::State_Selected) {
    QPen pen(option.palette.color(QPalette::Highlight));
    pen.setWidth(2);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(r.adjusted(1, 1, -1, -1));
  }
  painter->restore();
}

}  // namespace hv
