// Printing to a PDF file, checked with poppler's tools: the image's size and place on the page.
#include <QPrinter>
#include <QTemporaryDir>
#include <QtTest>

#include <sstream>

#include "platform/print/print_image.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::platform;

namespace {

// A4 with 10 mm margins all round: 190 x 277 mm printable.
void PdfPrinter(QPrinter& printer, const QString& file) {
  // Everything goes to a PDF file rather than a device, so ListImage and pdftoppm can read back
  // the file named here.
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
}

// The fill has red 200, green 0 and blue 0, so centredOnThePage can tell image pixels from white
// paper by the green channel alone.
QImage Solid(int w, int h) {
  QImage image(w, h, QImage::Format_RGB888);
  image.fill(QColor(200, 0, 0));
  return image;
}

// pdfimages -list: the one image's pixel size and its resolution on the page.
struct TPdfImage {
  // All four stay 0 if the listing cannot be parsed, so the size and resolution checks fail
  // instead of reading garbage.
  int width = 0, height = 0, ppiX = 0, ppiY = 0;
};
// Only the third line of the listing is read, the first image row after the header and rule, so a
// PDF holding several images is judged by its first one; columns are taken as whitespace-separated
// tokens, width and height being the 4th and 5th and the two resolutions the 13th and 14th.
TPdfImage ListImage(const QString& pdf) {
  const std::string out = test::RunCommand("pdfimages -list " + test::ShellQuote(pdf.toStdString()));
  std::istringstream in(out);
  std::string line;
  std::getline(in, line);
  std::getline(in, line);  // header and rule
  std::getline(in, line);
  std::istringstream row(line);
  std::string page, num, type, color, comp, bpc, enc, interp, object, id;
  TPdfImage image;
  // Extraction stops at the first token that does not parse, leaving the later fields at 0.
  row >> page >> num >> type >> image.width >> image.height >> color >> comp >> bpc >> enc >> interp >> object >> id >>
      image.ppiX >> image.ppiY;
  return image;
}

}  // namespace

class TestPrint : public QObject {
  Q_OBJECT
 private slots:
  // QSKIP here skips every test of the class, since all of them read the PDF back with one of the
  // two tools.
  void initTestCase() {
    if (!test::HaveTool("pdfimages") || !test::HaveTool("pdftoppm")) QSKIP("poppler-utils are not installed");
  }

  // expectedPpi is the resolution the image ends up at on the paper, where a higher figure means a
  // smaller print; the check allows 1 either way.
  void sizeOnThePage_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("fit");
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("expectedPpi");
    QTest::newRow("actual size") << 300 << 200 << int(TPrintFit::ActualSize) << 100.0 << 100;
    // A resolution of 0 is expected to print as if the image were 300 dpi.
    QTest::newRow("no resolution: 300 dpi") << 300 << 200 << int(TPrintFit::ActualSize) << 0.0 << 300;
    // 190 mm = 7.48 in across for 300 pixels.
    QTest::newRow("fit to page") << 300 << 200 << int(TPrintFit::FitToPage) << 100.0 << 40;
    // At 72 dpi, 3000 pixels would be 41.7 in wide, so the image is reduced to the 7.48 in width:
    // 3000 / 7.48 = 401, while the height alone would only need 2000 / 10.9 = 183.
    QTest::newRow("too large shrinks") << 3000 << 2000 << int(TPrintFit::ActualSize) << 72.0 << 401;
    // A tall image is limited by the 277 mm height: 2000 / 10.9 in.
    QTest::newRow("tall fits the height") << 500 << 2000 << int(TPrintFit::FitToPage) << 300.0 << 183;
  }
  void sizeOnThePage() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, fit);
    QFETCH(double, dpi);
    QFETCH(int, expectedPpi);
    QTemporaryDir dir;
    const QString pdf = dir.filePath("page.pdf");
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, pdf);
    // The same resolution is given for x and y, so both reported ppi values are expected to match.
    QCOMPARE(PrintImage(printer, Solid(width, height), {TPrintFit(fit), dpi, dpi}), TPrintStatus::Printed);
    const TPdfImage image = ListImage(pdf);
    // The pixel size is unchanged: the image is embedded as it is and only its scale on the page
    // varies.
    QCOMPARE(image.width, width);
    QCOMPARE(image.height, height);
    QVERIFY2(std::abs(image.ppiX - expectedPpi) <= 1, qPrintable(QString::number(image.ppiX)));
    QVERIFY2(std::abs(image.ppiY - expectedPpi) <= 1, qPrintable(QString::number(image.ppiY)));
  }

  // Rendered back, the image sits in the middle of the page.
  void centredOnThePage() {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("page.pdf");
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, pdf);
    // 300 by 200 pixels at 100 dpi is 3 by 2 in, which is 60 by 40 pixels when rendered at 20 dpi;
    // A4's 210 by 297 mm gives the 165 by 234 page.
    QCOMPARE(PrintImage(printer, Solid(300, 200), {TPrintFit::ActualSize, 100, 100}), TPrintStatus::Printed);
    // At 20 dpi: the page is 165 x 234 pixels, the image 60 x 40.
    const test::RgbaImage page =
        test::ParseNetpbm(test::RunCommand("pdftoppm -r 20 -singlefile " + test::ShellQuote(pdf.toStdString())));
    // An empty result means pdftoppm produced nothing that could be parsed.
    QVERIFY(!page.empty());
    // The bounds start inverted so the first image pixel sets all four; right stays -1 if no pixel
    // is found.
    int left = page.width, right = -1, top = page.height, bottom = -1;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) {
        const uint8_t* p = &page.pixels[4 * (size_t(y) * page.width + x)];
        if (p[1] > 128) continue;  // white paper (the image has no green)
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    QVERIFY(right >= 0);
    // The box may be 1 pixel off in either size because of how its edges fall on the 20 dpi grid.
    QVERIFY2(std::abs((right - left + 1) - 60) <= 1 && std::abs((bottom - top + 1) - 40) <= 1,
             qPrintable(QString("%1x%2").arg(right - left + 1).arg(bottom - top + 1)));
    // The centre of a span is (left + right + 1) / 2, the middle of its outer edges. With equal
    // margins the page centre is also the centre of the printable area.
    QVERIFY(std::abs((left + right + 1) / 2.0 - page.width / 2.0) <= 1.5);
    QVERIFY(std::abs((top + bottom + 1) / 2.0 - page.height / 2.0) <= 1.5);
  }

  // Both a 1 by 1 image and a null one are refused, and no PDF file appears, so the printer never
  // starts a page.
  void tinyImagesAreNotPrinted() {
    QTemporaryDir dir;
    for (const QImage& tiny : {Solid(1, 1), QImage()}) {
      // The same path serves both cases, which only works because neither one may leave a file
      // behind.
      const QString pdf = dir.filePath("tiny.pdf");
      QPrinter printer(QPrinter::HighResolution);
      PdfPrinter(printer, pdf);
      QCOMPARE(PrintImage(printer, tiny), TPrintStatus::TooSmall);
      QVERIFY(!QFile::exists(pdf));
    }
  }
};

QTEST_MAIN(TestPrint)
#include "test_print.moc"
