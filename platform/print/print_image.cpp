#include "platform/print/print_image.h"

#include <QPainter>
#include <QPrinter>

#include <algorithm>

namespace px::platform {

QRectF PrintPlacement(const QRectF& area, double deviceDpiX, double deviceDpiY, QSize image, const TPrintOptions& options) {
  if (image.isEmpty() || area.isEmpty()) return {};
  const double dpiX = options.dpiX > 0 ? options.dpiX : kDefaultPrintDpi;
  const double dpiY = options.dpiY > 0 ? options.dpiY : kDefaultPrintDpi;
  // The image's own size in device units; its proportions stay those of the paper it was made for.
  double w = image.width() / dpiX * deviceDpiX;
  double h = image.height() / dpiY * deviceDpiY;
  const double fit = std::min(area.width() / w, area.height() / h);
  if (options.fit == TPrintFit::FitToPage || fit < 1) {
    w *= fit;
    h *= fit;
  }
  return QRectF(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
}

TPrintStatus PrintImage(QPrinter& printer, const QImage& image, const TPrintOptions& options) {
  if (image.width() * static_cast<qint64>(image.height()) <= 1) return TPrintStatus::TooSmall;
  QPainter painter;
  if (!painter.begin(&printer)) return TPrintStatus::Failed;
  // The painter starts at the printable area's corner, in device pixels.
  const QRect paint = printer.pageLayout().paintRectPixels(printer.resolution());
  const QRectF area(0, 0, paint.width(), paint.height());
  const QRectF target = PrintPlacement(area, printer.logicalDpiX(), printer.logicalDpiY(), image.size(), options);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image);
  return painter.end() ? TPrintStatus::Printed : TPrintStatus::Failed;
}

}  // namespace px::platform
