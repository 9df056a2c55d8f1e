// The Qt platform layer: drawing zoomed pictures, the display image, the hand-off payload,
// the file list's filter and order, thumbnails, the image view's zoom modes.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "codecs/io/bitmap.h"
#include "codecs/io/format_registry.h"
#include "codecs/register_codecs.h"
#include "platform/qt/display_image.h"
#include "platform/qt/file_list_model.h"
#include "platform/qt/image_view.h"
#include "platform/qt/instance_channel.h"
#include "platform/qt/resample.h"
#include "platform/qt/thumbnail_view.h"

using namespace px;
using namespace px::platform;

namespace {

// The channel bytes depend on position: byte 0 is x times 7, byte 1 is y times 5 and byte 2 is (x
// + y) times 3, each wrapping modulo 256, so a pixel's value shows where it was read from.
TPxBitmap Pattern(int w, int h) {
  TPxBitmap b;
  b.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.Scanline(y) + 3 * x;
      p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 5), p[2] = uint8_t((x + y) * 3);
    }
  return b;
}

// The PX_TESTDATA environment variable, when set, overrides the directory fixed at build time.
QString Testdata(const char* relative) {
  const QByteArray env = qgetenv("PX_TESTDATA");
  return (env.isEmpty() ? QStringLiteral(PX_TESTDATA_DIR) : QString::fromLocal8Bit(env)) + QLatin1Char('/') +
         QLatin1String(relative);
}

}  // namespace

class TestQtPlatform : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { RegisterBuiltinCodecs(); }

  void displayImageSharesTheBitmapRows() {
    // 13 pixels of 3 bytes make 39-byte rows, so the QImage has to be given the bitmap's own row
    // length rather than assume padded rows.
    TPxBitmap b = Pattern(13, 7);  // odd width: rows are not 4-byte aligned
    // The bitmap is moved into the display image, which keeps it in d->bitmap for as long as the
    // QImage uses its memory.
    auto d = MakeDisplayImage(std::move(b), true);
    QCOMPARE(d->image.format(), QImage::Format_BGR888);
    // The same address proves the QImage wraps the bitmap's rows rather than a copy.
    QCOMPARE(d->image.constBits(), d->bitmap->Scanline(0));
    QCOMPARE(d->image.bytesPerLine(), qsizetype(d->bitmap->RowLen()));
    // With Format_BGR888 byte 0 is blue, so pixel (3, 2) has red (3+2)*3 = 15, green 2*5 = 10 and
    // blue 3*7 = 21.
    QCOMPARE(d->image.pixel(3, 2), qRgb((3 + 2) * 3, 2 * 5, 3 * 7));
  }

  void displayImageAlpha() {
    TPxBitmap b = Pattern(4, 4);
    TPxBitmap& a = b.EnsureAlpha();
    a.Scanline(0)[0] = 0;
    a.Scanline(1)[1] = 128;
    // The copy is taken before the move, so the same pixels can be used again with alpha switched
    // off.
    TPxBitmap copy = b;
    auto withAlpha = MakeDisplayImage(std::move(b), true);
    // An alpha of 0 and a half value of 128 must both read back exactly.
    QVERIFY(withAlpha->hasAlpha);
    QCOMPARE(qAlpha(withAlpha->image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(withAlpha->image.pixel(1, 1)), 128);
    auto ignored = MakeDisplayImage(std::move(copy), false);  // a BMP's alpha is not shown
    QVERIFY(!ignored->hasAlpha);
    QCOMPARE(ignored->image.format(), QImage::Format_BGR888);
  }

  void nearestMapsPixelCentres() {
    auto d = MakeDisplayImage(Pattern(10, 10), true);
    // 200 %: every source pixel twice; offset by 3 source pixels.
    TRenderGeometry g{2.0, 3.0, 1.0, 8, 6};
    const QImage out = RenderNearest(d->image, g);
    QCOMPARE(out.size(), QSize(8, 6));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) QCOMPARE(out.pixel(x, y), d->image.pixel(3 + x / 2, 1 + y / 2));
  }

  // A uniform image has to come out with exactly the same colour at the corners and in the centre
  // for each filter, both when reducing and when enlarging, so the filter weights must add up to
  // one even at the borders.
  void filteredKeepsFlatAreasAndCancels() {
    TPxBitmap flat;
    flat.Allocate(64, 48, px24RGB);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) flat.Scanline(y)[3 * x] = 200, flat.Scanline(y)[3 * x + 1] = 100, flat.Scanline(y)[3 * x + 2] = 50;
    auto d = MakeDisplayImage(std::move(flat), true);
    for (TZoomFilter f : {TZoomFilter::Triangle, TZoomFilter::Mitchell})
      for (double scale : {0.23, 0.5, 1.0, 3.7}) {
        // At 0.23 the output is int(64 * 0.23) = 14 by int(48 * 0.23) = 11 pixels.
        TRenderGeometry g{scale, 0, 0, int(64 * scale), int(48 * scale)};
        const QImage out = RenderFiltered(d->image, g, f, nullptr);
        QCOMPARE(out.size(), QSize(g.outW, g.outH));
        for (QPoint p : {QPoint(0, 0), QPoint(g.outW - 1, g.outH - 1), QPoint(g.outW / 2, g.outH / 2)})
          QCOMPARE(out.pixel(p), qRgb(50, 100, 200));
      }
    // A cancel flag that is already set makes RenderFiltered return a null image instead of a
    // partial one.
    std::atomic<bool> cancel{true};
    QVERIFY(RenderFiltered(d->image, TRenderGeometry{0.5, 0, 0, 32, 24}, TZoomFilter::Mitchell, &cancel).isNull());
  }

  // Paths up to 261 UTF-16 units go in a fixed 522-byte frame, 2 bytes per unit; longer ones get
  // an 8-byte header plus 2 bytes per unit, for example 300 units give 8 + 600 = 608.
  void handOffPayload_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("bytes");
    QTest::newRow("short") << 10 << 522;
    QTest::newRow("260 units arrive whole") << 260 << 522;
    QTest::newRow("261 fill the classic frame") << 261 << 522;
    QTest::newRow("longer paths go whole in the long frame") << 300 << 8 + 600;
    QTest::newRow("far longer") << 5000 << 8 + 10000;
  }
  void handOffPayload() {
    QFETCH(int, length);
    QFETCH(int, bytes);
    // The path starts with a non-ASCII character and is then padded with letters cycling from a to
    // z up to the wanted length.
    QString path = QStringLiteral("/ä");
    while (path.size() < length) path += QChar(char16_t(u'a' + path.size() % 26));
    const QByteArray payload = EncodeHandOff(path);
    QCOMPARE(payload.size(), bytes);
    QCOMPARE(DecodeHandOff(payload), path);
    // Below 261 units the text is followed by a zero unit; at 261 units the text fills the whole
    // frame, so there is no room for one.
    if (length < 261) QCOMPARE(payload.mid(2 * length, 2), QByteArray(2, '\0'));
    // A frame arriving in pieces is complete only with its last byte.
    QString parsed;
    // Any prefix of a frame, from 3 bytes up to one byte short, must ask for more rather than be
    // parsed.
    QCOMPARE(ParseHandOff(payload.left(payload.size() - 1), parsed), THandOffParse::NeedMore);
    QCOMPARE(ParseHandOff(payload.left(3), parsed), THandOffParse::NeedMore);
    QCOMPARE(ParseHandOff(payload, parsed), THandOffParse::Complete);
    QCOMPARE(parsed, path);
    // An empty path round-trips as empty.
    QCOMPARE(DecodeHandOff(EncodeHandOff(QString())), QString());
  }
  void handOffRefusesOversizedFrames() {
    // The header is two zero bytes and "PX", followed by the unit count as 32 bits with the least
    // significant byte first.
    QByteArray header("\0\0PX", 4);
    const quint32 n = kHandOffMaxUnits + 1;
    for (int i = 0; i < 4; ++i) header.append(char((n >> (8 * i)) & 0xFF));
    QString parsed;
    // One unit over the limit is refused from the header alone, before any text arrives.
    QCOMPARE(ParseHandOff(header, parsed), THandOffParse::Bad);
  }

  void fileListFilterAndOrder() {
    QTemporaryDir dir;
    // The names cover extensions in upper case, a file with no extension, a trailing .bak, a text
    // file and a hidden file.
    const QStringList names = {"b10.JPG", "b9.jpg", "A.tif", "x.MRW", "note.txt", "y.jpeg.bak", "z.psd", ".hidden.png",
                               "noext", "img2.webp"};
    for (const QString& n : names) {
      QFile f(dir.filePath(n));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // A folder whose name ends in .jpg must still be left out of the list.
    QDir(dir.path()).mkdir(QStringLiteral("folder.jpg"));  // folders are the tree's business
    TFileListModel model;
    QSignalSpy filled(&model, &TFileListModel::listFilled);
    QSignalSpy changed(&model, &TFileListModel::folderChanged);
    model.SetFolder(dir.path());
    // Listing runs in the background: it is already under way when SetFolder returns, and the
    // signals arrive later.
    QVERIFY(model.Listing());
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(filled.count(), 1);
    QStringList listed;
    for (int i = 0; i < model.Count(); ++i) listed << model.Name(i);
    // The newer formats' readers put their extensions into the filter.
    QCOMPARE(listed, (QStringList{".hidden.png", "A.tif", "b9.jpg", "b10.JPG", "img2.webp", "x.MRW", "z.psd"}));
    QCOMPARE(model.Path(2), dir.filePath(QStringLiteral("b9.jpg")));
    // Refresh lists the folder again and fills the list a second time without another
    // folderChanged.
    model.Refresh();
    QTRY_COMPARE(filled.count(), 2);
    QCOMPARE(changed.count(), 1);
  }

  // The filter is checked with extensions that no built-in reader has, so the result depends only
  // on the row added here.
  void pluginExtensionsJoinTheFilter() {
    QVERIFY(!TFileListModel::MatchesFilter(QStringLiteral("shot.PXRAW")));
    TPxFileFormatInfo row;
    row.FileType = 4096 + 77;
    row.FullName = "Test camera";
    // Several extensions are separated by ';', and each one is matched without regard to case.
    row.Extensions = "PXRAW;PXRAW2";
    row.Internal = false;
    row.ReadRoutine = [](TPxStream&, TPxBitmap&, TIOParamsVals&, bool, TPxProgress&) {};
    FormatRegistry().Add(row);
    // The result is stored before the row is removed, because a failing QVERIFY returns at once
    // and would leave the row in the shared registry.
    const bool listed = TFileListModel::MatchesFilter(QStringLiteral("shot.PXRAW")) &&
                        TFileListModel::MatchesFilter(QStringLiteral("shot.pxraw2"));
    FormatRegistry().Remove(row.FileType);
    QVERIFY(listed);
    QVERIFY(!TFileListModel::MatchesFilter(QStringLiteral("shot.pxraw")));
  }

  void fileListSortsByEachColumn_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("order");
    // name, size, type (then name), date (then name)
    QTest::newRow("name") << 0 << false << QStringList{"img2.png", "IMG3.jpg", "img10.bmp", "z.jpg"};
    QTest::newRow("name, descending") << 0 << true << QStringList{"z.jpg", "img10.bmp", "IMG3.jpg", "img2.png"};
    QTest::newRow("size") << 1 << false << QStringList{"z.jpg", "img10.bmp", "img2.png", "IMG3.jpg"};
    QTest::newRow("size, descending") << 1 << true << QStringList{"IMG3.jpg", "img2.png", "img10.bmp", "z.jpg"};
    QTest::newRow("type") << 2 << false << QStringList{"img10.bmp", "IMG3.jpg", "z.jpg", "img2.png"};
    QTest::newRow("date") << 3 << false << QStringList{"img2.png", "z.jpg", "IMG3.jpg", "img10.bmp"};
    QTest::newRow("date, descending") << 3 << true << QStringList{"img10.bmp", "IMG3.jpg", "z.jpg", "img2.png"};
  }
  void fileListSortsByEachColumn() {
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QStringList, order);
    QTemporaryDir dir;
    const struct {
      const char* name;
      int size;
      int minutesAgo;
    } files[] = {{"img10.bmp", 20, 1}, {"img2.png", 30, 40}, {"IMG3.jpg", 40, 10}, {"z.jpg", 10, 20}};
    for (const auto& f : files) {
      QFile file(dir.filePath(QLatin1String(f.name)));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(f.size, 'x'));
      // The data is flushed first, so a write still buffered at close does not change the time set
      // next.
      QVERIFY(file.flush());
      QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * f.minutesAgo), QFileDevice::FileModificationTime));
    }
    TFileListModel model;
    QSignalSpy filled(&model, &TFileListModel::listFilled);
    model.SetFolder(dir.path());
    QTRY_COMPARE(filled.count(), 1);
    // A persistent index on the first row has to follow its file through the sort.
    QPersistentModelIndex first = model.index(0, 0);
    const QString firstName = model.Name(0);
    model.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    QStringList listed;
    for (int i = 0; i < model.Count(); ++i) listed << model.Name(i);
    QCOMPARE(listed, order);
    QCOMPARE(model.Name(first.row()), firstName);  // a selection follows its file
    // A listing made in this order comes out the same.
    model.Refresh();
    QTRY_COMPARE(filled.count(), 2);
    listed.clear();
    for (int i = 0; i < model.Count(); ++i) listed << model.Name(i);
    QCOMPARE(listed, order);
  }

  // With 3000 files the list fills in several partListed steps before listFilled, and numbers
  // compared by value put p2 before p10.
  void largeFolderFillsInBatches() {
    QTemporaryDir dir;
    for (int i = 1; i <= 3000; ++i) {
      QFile f(dir.filePath(QStringLiteral("p%1.jpg").arg(i)));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TFileListModel model;
    QSignalSpy part(&model, &TFileListModel::partListed);
    QSignalSpy filled(&model, &TFileListModel::listFilled);
    model.SetFolder(dir.path());
    QTRY_COMPARE(filled.count(), 1);
    QVERIFY(part.count() >= 2);
    QCOMPARE(model.Count(), 3000);
    for (int i = 0; i < 3000; ++i) QCOMPARE(model.Name(i), QStringLiteral("p%1.jpg").arg(i + 1));
  }

  // Each change on disk is applied to the existing rows, and modelReset is never emitted; the QTRY
  // checks wait because change notices arrive with a delay.
  void changesOnDiskApplyWithoutRelisting() {
    QTemporaryDir dir;
    for (const char* n : {"a.jpg", "c.jpg"}) {
      QFile f(dir.filePath(QLatin1String(n)));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TFileListModel model;
    QSignalSpy filled(&model, &TFileListModel::listFilled);
    model.SetFolder(dir.path());
    QTRY_COMPARE(filled.count(), 1);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy added(&model, &TFileListModel::filesAdded);
    QSignalSpy removed(&model, &TFileListModel::filesRemoved);
    QSignalSpy rewritten(&model, &TFileListModel::filesRewritten);
    auto names = [&] {
      QStringList l;
      for (int i = 0; i < model.Count(); ++i) l << model.Name(i);
      return l;
    };
    QFile b(dir.filePath(QStringLiteral("b.jpg")));
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.close();
    QTRY_COMPARE(names(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    QTRY_VERIFY(!added.isEmpty());
    // A file that is not an image must not change the list.
    QFile note(dir.filePath(QStringLiteral("note.txt")));  // not an image: no change
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.close();
    // A rename shows up as the old name disappearing and the new one being sorted into place.
    QVERIFY(QFile::rename(dir.filePath(QStringLiteral("a.jpg")), dir.filePath(QStringLiteral("d.jpg"))));
    QTRY_COMPARE(names(), (QStringList{"b.jpg", "c.jpg", "d.jpg"}));
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("c.jpg"))));
    QTRY_COMPARE(names(), (QStringList{"b.jpg", "d.jpg"}));
    // Two removals are counted, one for the renamed a.jpg and one for the deleted c.jpg.
    QTRY_COMPARE(removed.count(), 2);
    QFile d(dir.filePath(QStringLiteral("d.jpg")));
    QVERIFY(d.open(QIODevice::Append));
    d.write("more");
    d.close();
    QTRY_COMPARE(rewritten.count(), 1);
    // Row 1 is d.jpg, whose 4 appended bytes are now its size.
    QCOMPARE(model.Entry(1)->size, 4);
    QCOMPARE(reset.count(), 0);
  }

  // A 480 by 360 picture has the same 4:3 shape as the 80 by 60 box, so it is expected to fit with
  // at least one side touching the box; the info text still gives the full size and bit depth.
  void thumbnailIsSmallWithFullSizeInfo() {
    const QString jpeg = Testdata("jpeg/pillow/flower.jpg");
    if (!QFileInfo::exists(jpeg)) QSKIP(qPrintable(QStringLiteral("test data missing: ") + jpeg));
    const TThumbnail t = MakeThumbnail(jpeg, 80, 60, TZoomFilter::Triangle);
    QVERIFY(t.ok);
    QVERIFY(t.image.width() <= 80 && t.image.height() <= 60);
    QVERIFY(t.image.width() == 80 || t.image.height() == 60);
    QCOMPARE(ThumbnailInfoText(t), QStringLiteral("480x360x24b"));
    // A file that cannot be read gives a thumbnail that is not ok.
    QVERIFY(!MakeThumbnail(QStringLiteral("/nonexistent.jpg"), 80, 60, TZoomFilter::None).ok);
  }

  void thumbnailModelLoadsWhatIsWanted() {
    const QString jpeg = Testdata("jpeg/pillow/flower.jpg");
    if (!QFileInfo::exists(jpeg)) QSKIP(qPrintable(QStringLiteral("test data missing: ") + jpeg));
    TThumbnailModel model;
    model.Append({jpeg, jpeg, jpeg});
    QSignalSpy loaded(&model, &TThumbnailModel::thumbnailLoaded);
    // Only the index that was asked for is loaded; the other rows stay empty.
    model.Want({2});
    QTRY_COMPARE(loaded.count(), 1);
    QVERIFY(model.IsLoaded(2));
    QVERIFY(!model.IsLoaded(0));
    model.SetPictureSize(120, 90);  // a new size drops what was made
    QVERIFY(!model.IsLoaded(2));
    // Held, nothing starts; released, what was wanted meanwhile loads.
    model.Hold(true);
    model.Want({0, 1});
    // The wait gives a load that started anyway time to finish before the count is checked.
    QTest::qWait(300);
    QCOMPARE(model.LoadedCount(), 0);
    model.Hold(false);
    QTRY_COMPARE(model.LoadedCount(), 2);
  }

  void imageViewZoomModes() {
    TImageView view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The view area is read once the window is shown; the expected zoom and scroll values are
    // worked out from it, not from the window size.
    const QSize port = view.ViewSize();
    view.SetImage(MakeDisplayImage(Pattern(800, 200), true));
    QCOMPARE(view.Zoom(), 100.0);
    view.SetAutoFit(true);  // enlarges or reduces to the window
    // Fitting uses the smaller of the two ratios; with a 400 by 300 area this would be min(0.5,
    // 1.5) times 100 = 50 %.
    QCOMPARE(view.Zoom(), std::min(port.width() / 800.0, port.height() / 200.0) * 100);
    view.SetAutoFit(false);
    view.SetAutoShrink(true);
    view.SetImage(MakeDisplayImage(Pattern(40, 30), true));  // small images stay at 100 %
    QCOMPARE(view.Zoom(), 100.0);
    view.SetAutoShrink(false);
    view.SetImage(MakeDisplayImage(Pattern(800, 200), true));
    view.SetZoom(100);
    view.SetViewXY(100000, 5);
    // At 100 % the furthest x scroll is the image width minus the area width; y is 0 because the
    // 200-pixel-high image is no taller than the view here.
    QCOMPARE(view.ViewX(), 800 - port.width());  // clamped to the image
    QCOMPARE(view.ViewY(), 0);
    view.FitToWidth();
    // Fitting to the width ignores the height.
    QCOMPARE(view.Zoom(), port.width() / 800.0 * 100);
  }
};

QTEST_MAIN(TestQtPlatform)
#include "test_qtplatform.moc"
