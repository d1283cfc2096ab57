/*
 * Paints all of the program's pictures with QPainter onto transparent pixmaps at run time: one
 * badge routine serves both the logo and the tray icons, and the debugger's 16-pixel statement
 * icons are drawn from their state number.
 */
#include "host/gui/app_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace hv {

namespace {

// A rounded badge with a telephone handset and a status mark.
QPixmap Badge(int size, QColor fill, QColor mark) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Every shape below is placed as a fraction of the side s, so one routine serves every size; the
  // corner radius is a fifth of the side.
  const qreal s = size;
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.2, s * 0.2);
  // Handset: two ear pieces joined by an arc.
  QPen pen(Qt::white, s * 0.13, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Qt angles are in sixteenths of a degree, so this arc runs from 30 to 150 degrees, over the top
  // of the circle.
  p.drawArc(QRectF(s * 0.2, s * 0.22, s * 0.6, s * 0.6), 30 * 16, 120 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(s * 0.12, s * 0.38, s * 0.22, s * 0.16));
  p.drawEllipse(QRectF(s * 0.66, s * 0.38, s * 0.22, s * 0.16));
  // The logo passes an invalid QColor, so it gets no status disc; the tray icons always get one,
  // over the lower right corner.
  if (mark.isValid()) {
    p.setBrush(mark);
    p.setPen(QPen(Qt::white, s * 0.04));
    p.drawEllipse(QRectF(s * 0.52, s * 0.52, s * 0.44, s * 0.44));
  }
  return pm;
}

}  // namespace

QPixmap LogoPixmap(int size) { return Badge(size, QColor(0x1F, 0x5F, 0xA8), QColor()); }

QIcon TrayIcon(int index) {
  QIcon icon;
  // Each state is drawn at five sizes, so the tray can pick a drawn pixmap rather than scale one;
  // any index other than 1 or 2 gets the index-0 mark.
  for (int size : {16, 22, 24, 32, 48}) {
    switch (index) {
      case 2: icon.addPixmap(Badge(size, QColor(0x1F, 0x5F, 0xA8), QColor(0xE0, 0x20, 0x20))); break;
      case 1: icon.addPixmap(Badge(size, QColor(0x1F, 0x5F, 0xA8), QColor(0xF0, 0xC0, 0x00))); break;
      default: icon.addPixmap(Badge(size, QColor(0x1F, 0x5F, 0xA8), QColor(0x20, 0xB0, 0x40))); break;
    }
  }
  return icon;
}

QIcon DebugNodeIcon(int index) {
  constexpr int kSize = 16;
  QPixmap pm(kSize, kSize);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // State 3 passes both this test and the next, so its arrow is painted over the dot; an index
  // outside 0..3 gives a fully transparent icon.
  if (index == kNodeBreakpoint || index == kNodeCurrentBreakpoint) {
    // A red dot: the line stops here.
    p.setPen(QPen(QColor(0x90, 0x10, 0x10), 1));
    p.setBrush(QColor(0xE0, 0x20, 0x20));
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  }
  if (index == kNodeCurrent || index == kNodeCurrentBreakpoint) {
    // A blue arrow: the statement about to run.
    QPainterPath arrow;
    arrow.moveTo(2, 5);
    arrow.lineTo(8, 5);
    arrow.lineTo(8, 2);
    arrow.lineTo(14, 8);
    arrow.lineTo(8, 14);
    arrow.lineTo(8, 11);
    arrow.lineTo(2, 11);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(QColor(0x10, 0x40, 0xD0));
    p.drawPath(arrow);
  }
  if (index == kNodePlain) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xB0, 0xB0, 0xB0));
    p.drawEllipse(QRectF(6.5, 6.5, 3, 3));
  }
  return QIcon(pm);
}

}  // namespace hv
