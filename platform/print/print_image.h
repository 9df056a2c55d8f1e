#pragma once
// Printing the viewer's image with Qt's print support: placed on the page's printable
// area, centred, either fitted to it or at the size its resolution gives (shrunk when
// that is larger than the page).

#include <QImage>
#include <QRectF>

class QPrinter;

namespace px::platform {

enum class TPrintFit {
  FitToPage,   // as large as the printable area allows, keeping the proportions
  ActualSize,  // width / dpi inches wide; shrunk to fit when larger than the area
};

struct TPrintOptions {
  TPrintFit fit = TPrintFit::FitToPage;
  double dpiX = 0, dpiY = 0;  // the image's resolution; 0 takes the default of 300
};

inline constexpr double kDefaultPrintDpi = 300;

// The rectangle, in the units of `area` (at `deviceDpiX` x `deviceDpiY`), the image covers.
QRectF PrintPlacement(const QRectF& area, double deviceDpiX, double deviceDpiY, QSize image, const TPrintOptions& options);

enum class TPrintStatus {
  Printed,
  TooSmall,  // 1 x 1 pixel or less: nothing is sent to the printer
  Failed,    // the printer could not be opened
};

// Prints one page. Call from the interface thread (QPainter on a printer).
TPrintStatus PrintImage(QPrinter& printer, const QImage& image, const TPrintOptions& options = {});

}  // namespace px::platform
