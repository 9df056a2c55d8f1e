/*
 * Paints each toolbar icon with antialiasing into a new transparent 24x24 pixmap and wraps it in a
 * QIcon. Every call paints afresh. Helpers draw the magnifier, the arrows and the rotation arrows
 * that several kinds share, each in one fixed colour set chosen by the caller. All coordinates are
 * in that 24 px grid.
 */
#include "platform/qt/tool_icons.h"

#include <tuple>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace px::platform {

namespace {

// The lens is 13 px wide at (3,3), so its centre is (9.5,9.5), where the zoom signs are drawn. The
// handle starts near the lens rim at the bottom right.
void Magnifier(QPainter& p, const QColor& ink) {
  p.setPen(QPen(ink, 2.2));
  p.setBrush(QColor(220, 235, 255));
  p.drawEllipse(QRectF(3, 3, 13, 13));
  p.setPen(QPen(ink, 3.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(15, 15), QPointF(21, 21));
}

// A seven-point arrow with its tip at x 3 or x 21 on the middle row y 12, its head spanning y
// 4..20 and its shaft y 9..15. The right arrow mirrors the left one about x 12.
void Arrow(QPainter& p, bool left, const QColor& fill) {
  QPainterPath a;
  if (left) {
    a.moveTo(3, 12), a.lineTo(12, 4), a.lineTo(12, 9), a.lineTo(21, 9), a.lineTo(21, 15), a.lineTo(12, 15),
        a.lineTo(12, 20);
  } else {
    a.moveTo(21, 12), a.lineTo(12, 4), a.lineTo(12, 9), a.lineTo(3, 9), a.lineTo(3, 15), a.lineTo(12, 15),
        a.lineTo(12, 20);
  }
  a.closeSubpath();
  // The outline is the fill colour darkened by a factor of 160.
  p.setPen(QPen(fill.darker(160), 1.2));
  p.setBrush(fill);
  p.drawPath(a);
}

void Rotate(QPainter& p, bool left, const QColor& ink) {
  p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QRectF r(4, 5, 16, 16);
  // Qt arc angles are in sixteenths of a degree, positive counter-clockwise. The left arc runs
  // from 30 degrees through 250 degrees to 280. The right one starts at 150 and sweeps 250 degrees
  // clockwise, its mirror image about the rect's centre at x 12.
  p.drawArc(r, left ? 30 * 16 : 150 * 16, left ? 250 * 16 : -250 * 16);
  QPainterPath head;
  if (left) {
    head.moveTo(3, 4), head.lineTo(10, 5), head.lineTo(5, 11);
  } else {
    head.moveTo(21, 4), head.lineTo(14, 5), head.lineTo(19, 11);
  }
  head.closeSubpath();
  p.setBrush(ink);
  p.setPen(Qt::NoPen);
  p.drawPath(head);
}

}  // namespace

QIcon ToolIcon(TToolIcon kind) {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // One palette serves all kinds, so the icons match.
  const QColor ink(40, 60, 90), blue(70, 130, 200), green(60, 160, 80), amber(230, 170, 40);
  switch (kind) {
    case TToolIcon::Open: {
      p.setPen(QPen(amber.darker(150), 1.2));
      p.setBrush(amber);
      p.drawRect(QRectF(2, 6, 18, 14));
      p.setBrush(amber.lighter(130));
      QPainterPath lid;
      lid.moveTo(5, 10), lid.lineTo(22, 10), lid.lineTo(19, 20), lid.lineTo(2, 20);
      lid.closeSubpath();
      p.drawPath(lid);
      break;
    }
    case TToolIcon::Save:
      p.setPen(QPen(ink, 1.2));
      p.setBrush(blue);
      p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(7, 3, 10, 7));
      p.setBrush(QColor(200, 210, 225));
      p.drawRect(QRectF(6, 13, 12, 8));
      break;
    case TToolIcon::Previous: Arrow(p, true, green); break;
    case TToolIcon::Next: Arrow(p, false, green); break;
    case TToolIcon::FullScreen:
      p.setPen(QPen(ink, 2));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(3, 5, 18, 14));
      p.setPen(QPen(blue, 2.4, Qt::SolidLine, Qt::RoundCap));
      // Each tuple draws a stroke from (x,y) by (dx,dy). This makes two corner brackets: one at
      // (7,9) opening right and down, one at (17,15) opening left and up.
      for (auto [x, y, dx, dy] : {std::tuple{7, 9, 3, 0}, {7, 9, 0, 3}, {17, 15, -3, 0}, {17, 15, 0, -3}})
        p.drawLine(x, y, x + dx, y + dy);
      break;
    case TToolIcon::SlideShow: {
      p.setPen(QPen(ink, 1.5));
      p.setBrush(QColor(240, 240, 240));
      p.drawRect(QRectF(2, 4, 20, 15));
      QPainterPath play;
      play.moveTo(9, 7.5), play.lineTo(16, 11.5), play.lineTo(9, 15.5);
      play.closeSubpath();
      p.setBrush(green);
      p.setPen(Qt::NoPen);
      p.drawPath(play);
      break;
    }
    case TToolIcon::MouseTool:
      p.setPen(QPen(ink, 1.4, Qt::DashLine));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(3, 3, 15, 12));
      {
        QPainterPath cursor;
        cursor.moveTo(12, 10), cursor.lineTo(12, 22), cursor.lineTo(15, 19), cursor.lineTo(18, 23),
            cursor.lineTo(20, 22), cursor.lineTo(17, 18), cursor.lineTo(21, 18);
        cursor.closeSubpath();
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawPath(cursor);
      }
      break;
    case TToolIcon::RotateLeft: Rotate(p, true, blue); break;
    case TToolIcon::RotateRight: Rotate(p, false, blue); break;
    case TToolIcon::ZoomIn:
    case TToolIcon::ZoomOut:
    case TToolIcon::ZoomMenu:
      Magnifier(p, ink);
      p.setPen(QPen(ink, 2));
      // Zoom in and zoom out both get the horizontal bar through the lens centre (9.5). Zoom in
      // adds the vertical bar to make a plus, and the zoom menu shows a percent sign instead.
      if (kind != TToolIcon::ZoomMenu) p.drawLine(QPointF(6.5, 9.5), QPointF(12.5, 9.5));
      if (kind == TToolIcon::ZoomIn) p.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 12.5));
      if (kind == TToolIcon::ZoomMenu) {
        p.setFont(QFont(QStringLiteral("Sans"), 6, QFont::Bold));
        p.drawText(QRectF(3, 3, 13, 13), Qt::AlignCenter, QStringLiteral("%"));
      }
      break;
    case TToolIcon::Wallpaper:
      p.setPen(QPen(ink, 1.5));
      p.setBrush(QColor(150, 200, 240));
      p.drawRect(QRectF(2, 3, 20, 14));
      p.setBrush(green);
      p.setPen(Qt::NoPen);
      {
        QPainterPath hill;
        hill.moveTo(3, 16), hill.lineTo(9, 9), hill.lineTo(14, 14), hill.lineTo(17, 11), hill.lineTo(21, 16);
        hill.closeSubpath();
        p.drawPath(hill);
      }
      p.setBrush(ink);
      p.drawRect(QRectF(10, 17, 4, 3));
      p.drawRect(QRectF(7, 20, 10, 2));
      break;
    case TToolIcon::Thumbnails:
      p.setPen(QPen(ink, 1));
      p.setBrush(blue);
      // A 2x2 grid of 8 px squares, 2 px apart.
      for (int y : {3, 13})
        for (int x : {3, 13}) p.drawRect(QRectF(x, y, 8, 8));
      break;
    case TToolIcon::List:
      p.setPen(QPen(ink, 2));
      // Three bars 6 px apart, centred on the 24 px icon.
      for (int y : {6, 12, 18}) p.drawLine(4, y, 20, y);
      break;
    case TToolIcon::Viewer:
      p.setPen(QPen(ink, 1.5));
      p.setBrush(Qt::white);
      p.drawRect(QRectF(2, 4, 20, 16));
      p.setBrush(blue);
      p.drawRect(QRectF(5, 7, 14, 10));
      break;
  }
  return QIcon(pm);
}

}  // namespace px::platform
