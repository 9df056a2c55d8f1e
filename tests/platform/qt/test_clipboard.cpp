// Clipboard round trips on the offscreen platform.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

#include "codecs/io/image_io.h"
#include "codecs/register_codecs.h"
#include "platform/qt/clipboard_image.h"
#include "tests/support/test_support.h"

using namespace px;
using namespace px::platform;

namespace {

// The bitmap is copied because TImageIO takes a non-const pointer, and the caller's bitmap must
// stay untouched.
QByteArray Encoded(const TPxBitmap& bitmap, int format) {
  TPxBitmap copy(bitmap);
  TImageIO io(&copy);
  TPxMemoryStream out;
  io.SaveToStream(out, format);
  // The stream's bytes are copied into the QByteArray that is returned.
  return QByteArray(reinterpret_cast<const char*>(out.Bytes().data()), qsizetype(out.Bytes().size()));
}

// No format is passed to LoadFromStream, so the reader has to work out the format from the bytes.
TPxBitmap Decoded(const QByteArray& bytes) {
  TPxBitmap bitmap;
  TImageIO io(&bitmap);
  TPxMemoryStream in = TPxMemoryStream::View(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
  io.LoadFromStream(in);
  return bitmap;
}

// Any nonzero difference fails, so only lossless round trips pass; alpha is compared only when
// asked for.
bool Same(const TPxBitmap& a, const TPxBitmap& b, bool withAlpha = false) {
  return test::MaxDifference(test::ToRgba(a), test::ToRgba(b), withAlpha) == 0;
}

}  // namespace

class TestClipboard : public QObject {
  Q_OBJECT
 private slots:
  // The clipboard code and the helpers above decode through the registered readers, so
  // registration must come first.
  void initTestCase() { RegisterBuiltinCodecs(); }

  // Copied as PNG and BMP that other programs read, and pasted back unchanged.
  void copyThenPaste() {
    const TPxBitmap pattern = test::MakePattern(300, 200);
    QVERIFY(CopyImageToClipboard(pattern));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QVERIFY(data && data->hasImage());
    // Each offered form is decoded separately by the program's own readers, so both must carry the
    // same pixels.
    QVERIFY(Same(Decoded(data->data("image/png")), pattern));
    QVERIFY(Same(Decoded(data->data("image/bmp")), pattern));
    QVERIFY(ClipboardHasImage());
    const std::optional<TPxBitmap> pasted = PasteImageFromClipboard();
    QVERIFY(pasted);
    // A paste comes back as 24-bit RGB at the copied size, whatever form it was read from.
    QCOMPARE(pasted->PixelFormat(), px24RGB);
    QCOMPARE(pasted->Width(), 300);
    QCOMPARE(pasted->Height(), 200);
    QVERIFY(Same(*pasted, pattern));
  }

  void transparencySurvives() {
    TPxBitmap pattern = test::MakePattern(8, 8);
    TPxBitmap& alpha = pattern.EnsureAlpha();
    // One pixel is made fully transparent and another fully opaque, so both extremes of the alpha
    // plane must survive the copy and paste.
    alpha.Scanline(2)[3] = 0;
    alpha.Scanline(5)[5] = 255;
    QVERIFY(CopyImageToClipboard(pattern));
    const std::optional<TPxBitmap> pasted = PasteImageFromClipboard();
    QVERIFY(pasted && pasted->HasAlpha());
    QCOMPARE(int(pasted->Alpha()->Scanline(2)[3]), 0);
    QCOMPARE(int(pasted->Alpha()->Scanline(5)[5]), 255);
  }

  // Forms Qt does not decode itself are read by the program's own readers; no image, no paste.
  void pasteWhatTheClipboardOffers() {
    const TPxBitmap pattern = test::MakePattern(30, 20);
    // The clipboard takes ownership of a QMimeData passed to setMimeData, so it is not deleted
    // here.
    auto* tiffOnly = new QMimeData;
    tiffOnly->setData("image/tiff", Encoded(pattern, ioTIFF));
    QGuiApplication::clipboard()->setMimeData(tiffOnly);
    QVERIFY(ClipboardHasImage());
    const std::optional<TPxBitmap> pasted = PasteImageFromClipboard();
    QVERIFY(pasted);
    QVERIFY(Same(*pasted, pattern));

    // Setting text replaces the TIFF data that was on the clipboard.
    QGuiApplication::clipboard()->setText("not a picture");
    QVERIFY(!ClipboardHasImage());
    QVERIFY(!PasteImageFromClipboard());
    auto* broken = new QMimeData;
    // The data is offered under the PNG format but does not decode, so a paste yields nothing even
    // though an image format is present.
    broken->setData("image/png", QByteArray("\x89PNG\r\n\x1a\n broken", 16));
    QGuiApplication::clipboard()->setMimeData(broken);
    QVERIFY(!PasteImageFromClipboard());
    // Copying an empty bitmap reports failure.
    QVERIFY(!CopyImageToClipboard(TPxBitmap()));
  }
};

QTEST_MAIN(TestClipboard)
#include "test_clipboard.moc"
