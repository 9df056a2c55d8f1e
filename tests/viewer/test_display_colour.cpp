// Colour-managed display through the running program (offscreen): tagged and untagged
// pictures in the viewer against Little CMS's own transform into the monitor's profile,
// the switch off giving the decoded pixels unchanged, and the browser's thumbnails going
// through the desktop's shared cache both ways.
#include <lcms2.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/main_window.h"
#include "codecs/colour/colour_profile.h"
#include "codecs/io/image_io.h"
#include "platform/colour/display_colour.h"
#include "platform/qt/thumbnail_view.h"
#include "shell/app/program.h"
#include "tests/support/icc_profiles.h"
#include "viewer/viewer_window.h"
#include "tests/support/viewer_shown.h"

using namespace px;

namespace {

using TRgb = std::array<uint8_t, 3>;

// Pixels in R, G, B order, row after row.
std::vector<uint8_t> RgbOf(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  std::vector<uint8_t> out;
  for (int y = 0; y < rgb.height(); ++y)
    out.insert(out.end(), rgb.constScanLine(y), rgb.constScanLine(y) + 3 * rgb.width());
  return out;
}

std::vector<uint8_t> LcmsTransform(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to,
                                   const std::vector<uint8_t>& rgb, cmsUInt32Number inFormat = TYPE_RGB_8,
                                   int inBytes = 3) {
  const int count = static_cast<int>(rgb.size()) / inBytes;
  return test::EngineTransform(from, inFormat, to, TYPE_RGB_8, rgb, count, 3);
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

std::vector<uint8_t> SrgbBytes() {
  return test::SaveProfile(cmsCreate_sRGBProfile());
}

}  // namespace

class TestDisplayColour : public QObject {
  Q_OBJECT
  QTemporaryDir home_, photos_;
  std::unique_ptr<app::TProgram> program_;
  browser::TfmMainForm* main_ = nullptr;
  viewer::TfmViewer* viewer_ = nullptr;
  // A wide-gamut monitor, so that every transform moves the colours visibly.
  const std::vector<uint8_t> monitor_ = test::RgbProfile(test::kWidePrimaries, 2.2);
  const std::vector<uint8_t> adobe_ = test::RgbProfile(test::kAdobePrimaries, 2.2);

  QString Photo(const char* name) const { return photos_.filePath(QLatin1String(name)); }
  QString CacheRoot() const { return home_.filePath(QStringLiteral("cache/thumbnails")); }
  QString EntryPath(const QString& file) const {
    const QByteArray uri = QUrl::fromLocalFile(file).toEncoded();
    return CacheRoot() + QStringLiteral("/normal/") +
           QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
  }

  // A 64 x 48 PNG by our own writer: a gradient around a flat 24 x 16 centre of `centre`.
  static void WritePicture(const QString& path, TRgb centre, const std::vector<uint8_t>& icc) {
    TPxBitmap b;
    b.Allocate(64, 48, px24RGB);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        uint8_t* p = b.Scanline(y) + 3 * x;  // B, G, R
        const bool inside = x >= 20 && x < 44 && y >= 16 && y < 32;
        p[2] = inside ? centre[0] : static_cast<uint8_t>(x * 4);
        p[1] = inside ? centre[1] : static_cast<uint8_t>(y * 5);
        p[0] = inside ? centre[2] : static_cast<uint8_t>(255 - x * 2);
      }
    TImageIO io(&b);
    io.Params.InputICC.data = icc;
    io.SavePngFile(QFile::encodeName(path).toStdString());
    QVERIFY2(!io.Aborting, io.LastError.c_str());
  }
  // A CMYK JPEG of the gradient picture (our writer makes the inks) with the given profile.
  static void WriteCmyk(const QString& path, const std::vector<uint8_t>& icc) {
    const QString rgb = path + QStringLiteral(".png");
    WritePicture(rgb, {90, 160, 220}, {});
    TPxBitmap b;
    TImageIO io(&b);
    io.LoadFromFile(QFile::encodeName(rgb).toStdString());
    io.Params.JPEG_ColorSpace = 3;
    io.Params.InputICC.data = icc;
    io.SaveJpegFile(QFile::encodeName(path).toStdString());
    QVERIFY2(!io.Aborting, io.LastError.c_str());
    QFile::remove(rgb);
  }
  // The tagged picture as a JPEG stored on its side (EXIF orientation 6).
  void WriteTaggedJpeg(const QString& path, const std::vector<uint8_t>& icc) {
    TPxBitmap b;
    TImageIO io(&b);
    io.LoadFromFile(QFile::encodeName(Photo("tagged.png")).toStdString());
    io.Params.InputICC.data = icc;
    io.Params.EXIF_HasExif = true;
    io.Params.EXIF_Orientation = 6;
    io.SaveJpegFile(QFile::encodeName(path).toStdString());
    QVERIFY2(!io.Aborting, io.LastError.c_str());
  }
  // The file as the viewer's reader gives it (R, G, B), or in its own pixel format.
  static std::vector<uint8_t> Decoded(const QString& path, bool native = false) {
    TPxBitmap b;
    TImageIO io(&b);
    io.NativePixelFormat = native;
    io.Params.JPEG_DCTMethod = 1;  // the viewer's fast transform, turned upright
    io.Params.JPEG_EnableAdjustOrientation = true;
    io.LoadFromFile(QFile::encodeName(path).toStdString());
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) {
      const uint8_t* row = b.Scanline(y);
      if (native) {
        out.insert(out.end(), row, row + static_cast<size_t>(b.Width()) * 4);
        continue;
      }
      for (int x = 0; x < b.Width(); ++x) out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
    return out;
  }

  bool Show(const QString& path) {
    return test::ShownAfter(viewer_, [&] { viewer_->OpenFile(path); }, path);
  }
  std::vector<uint8_t> Shown() const { return RgbOf(viewer_->ImageView()->Image()->image); }
  // What the view draws at the picture's centre (zoom 100 %, centred).
  QColor RenderedCentre() const {
    auto* view = viewer_->ImageView();
    view->repaint();
    const QImage grab = view->viewport()->grab().toImage();
    return grab.pixelColor(grab.width() / 2, grab.height() / 2);
  }
  void SwitchColourManagement(bool on, const QString& shownPath) {
    QSignalSpy shown(viewer_, &viewer::TfmViewer::imageShown);
    main_->SetColourManagement(on);
    QVERIFY(shown.wait(10000));
    QCOMPARE(viewer_->State().CurrentFileName, shownPath);
  }

 private slots:
  void initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home_.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    platform::SetMonitorProfileOverride(colour::TColourProfile::FromIcc(monitor_));
    program_ = std::make_unique<app::TProgram>();
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
    main_ = program_->MainForm();
    viewer_ = program_->Viewer();
    QVERIFY(main_ && viewer_);
    QTRY_VERIFY(!main_->FileModel()->Listing());  // the start folder's listing ends before the opens
    WritePicture(Photo("tagged.png"), {200, 30, 40}, adobe_);  // the codecs are there now
    WritePicture(Photo("untagged.png"), {40, 180, 60}, {});
    WriteCmyk(Photo("cmyk.jpg"), test::CmykProfile());
    WriteTaggedJpeg(Photo("tagged.jpg"), adobe_);
    viewer_->resize(400, 300);
    viewer_->show();
    QVERIFY(platform::DisplayColourManaged());  // the first start's default
  }

  void picturesShowInTheMonitorProfile() {
    const struct {
      const char* file;
      std::vector<uint8_t> profile;  // what the pixels are taken to be in
    } cases[] = {{"tagged.png", adobe_}, {"untagged.png", SrgbBytes()}, {"tagged.jpg", adobe_}};
    for (const auto& c : cases) {
      const QString path = Photo(c.file);
      QVERIFY2(Show(path), c.file);
      const std::vector<uint8_t> expected = LcmsTransform(c.profile, monitor_, Decoded(path));
      // The fast tables for matrix-and-curve profiles stay within one level of the engine.
      QVERIFY2(MaxDifference(Shown(), expected) <= 1, c.file);
      QVERIFY2(MaxDifference(Shown(), Decoded(path)) > 10, c.file);  // the transform did act
      const QImage& image = viewer_->ImageView()->Image()->image;
      QCOMPARE(image.width(), c.file == std::string("tagged.jpg") ? 48 : 64);  // turned upright
      const size_t centre = static_cast<size_t>((image.height() / 2) * image.width() + image.width() / 2) * 3;
      const QColor drawn = RenderedCentre();
      QVERIFY2(std::abs(drawn.red() - expected[centre]) <= 1 && std::abs(drawn.green() - expected[centre + 1]) <= 1 &&
                   std::abs(drawn.blue() - expected[centre + 2]) <= 1,
               qPrintable(QStringLiteral("%1: drawn %2").arg(c.file, drawn.name())));
    }
  }

  void cmykGoesThroughItsProfile() {
    // The reader turns the inks into RGB by formula; the display takes the inks themselves.
    const QString path = Photo("cmyk.jpg");
    QVERIFY(Show(path));
    const std::vector<uint8_t> inks = Decoded(path, true);
    QCOMPARE(inks.size(), size_t(64 * 48 * 4));
    const auto expected = LcmsTransform(test::CmykProfile(), monitor_, inks, TYPE_CMYK_8_REV, 4);
    QVERIFY(MaxDifference(Shown(), expected) <= 1);
    QVERIFY(MaxDifference(Shown(), Decoded(path)) > 10);
  }

  void offShowsTheDecodedPixelsExactly() {
    const QString path = Photo("tagged.png");
    QVERIFY(Show(path));
    SwitchColourManagement(false, path);
    QCOMPARE(Shown(), Decoded(path));
    for (const char* file : {"untagged.png", "cmyk.jpg"}) {
      QVERIFY(Show(Photo(file)));
      QCOMPARE(Shown(), Decoded(Photo(file)));
    }
    QVERIFY(Show(Photo("untagged.png")));
    SwitchColourManagement(true, Photo("untagged.png"));
    QVERIFY(MaxDifference(Shown(), Decoded(Photo("untagged.png"))) > 10);
  }

  void animationFramesGoThroughTheTransform() {
    // An untagged GIF is taken as sRGB, as still pictures are; off shows its frames as read.
    const QByteArray data = qgetenv("PX_TESTDATA");
    const QString source = (data.isEmpty() ? QStringLiteral(PX_TESTDATA_DIR) : QString::fromLocal8Bit(data)) +
                           QStringLiteral("/gif/pillow/chi.gif");
    const QString path = Photo("anim.gif");
    QVERIFY(QFile::copy(source, path));
    const std::vector<uint8_t> frame0 = Decoded(path);
    auto opaqueDistance = [&](const std::vector<uint8_t>& expected) {
      const QImage& image = viewer_->ImageView()->Image()->image;
      const std::vector<uint8_t> shown = RgbOf(image);
      if (shown.size() != expected.size()) return 256;
      int worst = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
          if (qAlpha(image.pixel(x, y)) != 255) continue;
          const size_t i = static_cast<size_t>(y * image.width() + x) * 3;
          for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(shown[i + c]) - int(expected[i + c])));
        }
      return worst;
    };
    QVERIFY(Show(path));
    QVERIFY(viewer_->State().AnimationRunning);
    QVERIFY(opaqueDistance(LcmsTransform(SrgbBytes(), monitor_, frame0)) <= 1);
    QVERIFY(opaqueDistance(frame0) > 10);
    SwitchColourManagement(false, path);
    QVERIFY(viewer_->State().AnimationRunning);
    QCOMPARE(opaqueDistance(frame0), 0);
    SwitchColourManagement(true, path);
    QVERIFY(opaqueDistance(LcmsTransform(SrgbBytes(), monitor_, frame0)) <= 1);
  }

  void browserThumbnailsGoThroughTheSharedCache() {
    // Planted before the visit, as a file manager would have left them: one current entry
    // (red, unlike the file), one made before the file last changed.
    QDir(photos_.path()).mkdir(QStringLiteral("visit"));
    const QString planted = photos_.filePath(QStringLiteral("visit/planted.png"));
    const QString stale = photos_.filePath(QStringLiteral("visit/stale.png"));
    const QString fresh = photos_.filePath(QStringLiteral("visit/fresh.png"));
    WritePicture(planted, {0, 0, 255}, {});
    WritePicture(stale, {0, 255, 0}, {});
    WritePicture(fresh, {255, 255, 0}, adobe_);
    auto plant = [&](const QString& file, qint64 mtime) {
      const QStringList args = {QStringLiteral(PX_SOURCE_DIR "/tests/platform/thumbnails/write_entry.py"),
                                EntryPath(file), QStringLiteral("128"), QStringLiteral("96"), QStringLiteral("ff0000"),
                                QStringLiteral("Thumb::URI=") + QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded()),
                                QStringLiteral("Thumb::MTime=%1").arg(mtime)};
      QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/python3"), args), 0);
    };
    const qint64 mtime = QFileInfo(planted).lastModified().toSecsSinceEpoch();
    plant(planted, mtime);
    plant(stale, mtime - 100);

    main_->SelectFolder(photos_.filePath(QStringLiteral("visit")));
    main_->Commands().Execute("actThumbnails");
    auto* thumbs = main_->Thumbnails();
    QTRY_COMPARE(thumbs->Model()->Count(), 3);
    thumbs->LoadAll();
    QTRY_COMPARE_WITH_TIMEOUT(thumbs->Model()->LoadedCount(), 3, 10000);

    auto centreOf = [&](const QString& file) {
      const platform::TThumbnail* t = thumbs->Model()->Thumbnail(thumbs->Model()->RowOfPath(file));
      return t && t->ok ? t->image.pixelColor(t->image.width() / 2, t->image.height() / 2) : QColor();
    };
    auto onMonitor = [&](TRgb srgb) {
      const auto c = LcmsTransform(SrgbBytes(), monitor_, {srgb[0], srgb[1], srgb[2]});
      return QColor(c[0], c[1], c[2]);
    };
    auto near = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 && std::abs(a.blue() - b.blue()) <= 2;
    };
    // The planted entry is shown (in display colours), the file itself never decoded.
    QVERIFY2(near(centreOf(planted), onMonitor({255, 0, 0})), qPrintable(centreOf(planted).name()));
    // The stale one is made again from the file, and the entry replaced for everyone.
    QVERIFY2(near(centreOf(stale), onMonitor({0, 255, 0})), qPrintable(centreOf(stale).name()));
    for (const QString& file : {stale, fresh}) {
      QImage entry(EntryPath(file));  // read by Qt's own PNG reader, as another program would
      QVERIFY2(!entry.isNull(), qPrintable(file));
      QCOMPARE(entry.text(QStringLiteral("Thumb::URI")), QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded()));
      QCOMPARE(entry.text(QStringLiteral("Thumb::MTime")),
               QString::number(QFileInfo(file).lastModified().toSecsSinceEpoch()));
      QCOMPARE(QFileInfo(EntryPath(file)).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }
    // The tagged file's entry keeps its own pixels and profile; shown, it is converted.
    const QImage entry(EntryPath(fresh));
    QCOMPARE(entry.pixelColor(entry.width() / 2, entry.height() / 2), QColor(255, 255, 0));
    const auto expected = LcmsTransform(adobe_, monitor_, {255, 255, 0});
    QVERIFY2(near(centreOf(fresh), QColor(expected[0], expected[1], expected[2])), qPrintable(centreOf(fresh).name()));
    main_->Commands().Execute("actList");
  }

  void cleanupTestCase() {
    program_.reset();
    platform::SetMonitorProfileOverride({});
  }
};

QTEST_MAIN(TestDisplayColour)
#include "test_display_colour.moc"
