// Pictures in the colours of the monitor the viewer is on, with two offscreen monitors of
// different profiles: moving the window converts the shown picture again from its decoded
// pixels (no second read of the file), and the next opens use the new monitor.
#include <lcms2.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/main_window.h"
#include "codecs/colour/colour_profile.h"
#include "codecs/io/image_io.h"
#include "platform/colour/display_colour.h"
#include "shell/app/program.h"
#include "tests/support/icc_profiles.h"
#include "tests/support/viewer_shown.h"
#include "viewer/viewer_window.h"

using namespace px;

namespace {

// Two monitors side by side; the program's windows start on the first.
constexpr char kScreens[] = R"({ "screens": [
  {"name": "OUT-A", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "dpr": 1},
  {"name": "OUT-B", "x": 1600, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "dpr": 1} ] })";

// A 32 x 24 gradient (B, G, R in the bitmap) saved as PNG with `icc`.
void WritePicture(const QString& path, const std::vector<uint8_t>& icc) {
  TPxBitmap b;
  b.Allocate(32, 24, px24RGB);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t* p = b.Scanline(y) + 3 * x;
      p[0] = static_cast<uint8_t>(255 - x * 6);
      p[1] = static_cast<uint8_t>(y * 10);
      p[2] = static_cast<uint8_t>(x * 8);
    }
  TImageIO io(&b);
  io.Params.InputICC.data = icc;
  io.SavePngFile(QFile::encodeName(path).toStdString());
}

// The file's pixels as B, G, R rows.
std::vector<uint8_t> Decoded(const QString& path) {
  TPxBitmap b;
  TImageIO io(&b);
  io.LoadFromFile(QFile::encodeName(path).toStdString());
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + 3 * b.Width());
  return out;
}

}  // namespace

class TestScreenColour : public QObject {
  Q_OBJECT
  QTemporaryDir home_, photos_;
  std::unique_ptr<app::TProgram> program_;
  viewer::TfmViewer* viewer_ = nullptr;
  const std::vector<uint8_t> adobe_ = test::RgbProfile(test::kAdobePrimaries, 2.2);
  const std::vector<uint8_t> screenA_ = test::RgbProfile(test::kWidePrimaries, 2.2);
  const std::vector<uint8_t> screenB_ = test::RgbProfile(test::kSrgbPrimaries, 1.8);

  QString Photo(const char* name) const { return photos_.filePath(QLatin1String(name)); }
  // The shown picture's B, G, R rows.
  std::vector<uint8_t> Shown() const {
    const QImage image = viewer_->ImageView()->Image()->image.convertToFormat(QImage::Format_BGR888);
    std::vector<uint8_t> out;
    for (int y = 0; y < image.height(); ++y)
      out.insert(out.end(), image.constScanLine(y), image.constScanLine(y) + 3 * image.width());
    return out;
  }
  // How far the shown picture is from Little CMS's own transform of the file into `screen`.
  int DistanceFrom(const std::vector<uint8_t>& screen, const QString& path) const {
    const std::vector<uint8_t> pixels = Decoded(path);
    const int count = static_cast<int>(pixels.size() / 3);
    return test::MaxByteDifference(Shown(), test::EngineTransform(adobe_, TYPE_BGR_8, screen, TYPE_BGR_8, pixels, count, 3));
  }
  bool Show(const QString& path) {
    return test::ShownAfter(viewer_, [&] { viewer_->OpenFile(path); }, path);
  }
  // Moves the viewer onto the monitor whose left edge is `x` and waits for the picture to
  // be made again.
  bool MoveTo(int x) {
    const auto before = viewer_->ImageView()->Image();
    viewer_->move(x + 100, 100);
    return QTest::qWaitFor([&] { return viewer_->ImageView()->Image() != before; }, 10000);
  }

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::screens().size(), 2);
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CACHE_HOME", home_.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    platform::SetScreenProfileOverride("OUT-A", colour::TColourProfile::FromIcc(screenA_));
    platform::SetScreenProfileOverride("OUT-B", colour::TColourProfile::FromIcc(screenB_));
    program_ = std::make_unique<app::TProgram>();
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
    viewer_ = program_->Viewer();
    QVERIFY(viewer_);
    QTRY_VERIFY(!program_->MainForm()->FileModel()->Listing());
    WritePicture(Photo("first.png"), adobe_);
    WritePicture(Photo("second.png"), adobe_);
    viewer_->resize(400, 300);
    viewer_->move(100, 100);
    viewer_->show();
    QCOMPARE(viewer_->screen()->name(), QStringLiteral("OUT-A"));
  }

  void pictureFollowsTheMonitor() {
    QVERIFY(Show(Photo("first.png")));
    QVERIFY(DistanceFrom(screenA_, Photo("first.png")) <= 1);
    QVERIFY(DistanceFrom(screenB_, Photo("first.png")) > 10);  // the two monitors differ visibly
    const int reads = viewer_->Loader().DecodeCount();

    QVERIFY(MoveTo(1600));
    QCOMPARE(viewer_->screen()->name(), QStringLiteral("OUT-B"));
    QVERIFY(DistanceFrom(screenB_, Photo("first.png")) <= 1);
    QCOMPARE(viewer_->Loader().DecodeCount(), reads);  // from the kept pixels
    // Saving or copying from the viewer describes the pixels by the profile they are in now.
    QCOMPARE(viewer_->ShownParams()->InputICC.data, colour::TColourProfile::FromIcc(screenB_).Bytes());

    QVERIFY(MoveTo(0));
    QVERIFY(DistanceFrom(screenA_, Photo("first.png")) <= 1);
    QCOMPARE(viewer_->Loader().DecodeCount(), reads);
  }

  void nextOpensUseTheNewMonitor() {
    QVERIFY(Show(Photo("first.png")));
    QVERIFY(MoveTo(1600));
    QVERIFY(Show(Photo("second.png")));
    QVERIFY(DistanceFrom(screenB_, Photo("second.png")) <= 1);
    QVERIFY(MoveTo(0));
  }

  void offLeavesThePictureAlone() {
    QVERIFY(Show(Photo("first.png")));
    program_->MainForm()->SetColourManagement(false);
    QVERIFY(Show(Photo("second.png")));
    QCOMPARE(Shown(), Decoded(Photo("second.png")));
    const auto before = viewer_->ImageView()->Image();
    viewer_->move(1700, 100);
    QTRY_COMPARE(viewer_->screen()->name(), QStringLiteral("OUT-B"));
    QTest::qWait(200);
    QCOMPARE(viewer_->ImageView()->Image(), before);
    program_->MainForm()->SetColourManagement(true);
  }

  void cleanupTestCase() {
    program_.reset();
    platform::SetScreenProfileOverride("OUT-A", {});
    platform::SetScreenProfileOverride("OUT-B", {});
  }
};

int main(int argc, char** argv) {
  // The offscreen platform reads its monitors from a file named on the platform's option.
  const QString config = QStringLiteral(PX_BINARY_DIR "/tests/two_screens.json");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(kScreens) < 0) return 1;
  file.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
  QApplication app(argc, argv);
  TestScreenColour test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_screen_colour.moc"
