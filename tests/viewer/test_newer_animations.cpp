// Animated WebP and AVIF sequences played by the running program (offscreen), and the
// multi-page window over them and over a HEIF file of two top-level images. The files are
// made by img2webp, avifenc and heif-enc from frames whose pixels the test knows.
#include <QColorSpace>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/main_window.h"
#include "shell/app/program.h"
#include "tests/support/tool_images.h"
#include "tests/support/viewer_shown.h"
#include "viewer/multi_page_window.h"
#include "viewer/viewer_window.h"

using namespace px;

namespace {
// Pixels only: the PNG's colour-space tag is not what is compared.
QImage Premultiplied(QImage image) {
  // Clearing the colour space and converting to one format makes QImage equality compare pixel
  // values only.
  image.setColorSpace(QColorSpace());
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
QImage Premultiplied(const QString& path) { return Premultiplied(QImage(path)); }
}  // namespace

class TestNewerAnimations : public QObject {
  Q_OBJECT
  QTemporaryDir home_, photos_;
  test::TempDir frames_;
  std::unique_ptr<app::TProgram> program_;
  browser::TfmMainForm* main_ = nullptr;
  viewer::TfmViewer* viewer_ = nullptr;

  QString Photo(const char* name) const { return photos_.filePath(QLatin1String(name)); }
  QString Frame(int i) const { return QString::fromStdString(frames_.file("f" + std::to_string(i) + ".png")); }
  // Finds the open multi-page window among the top-level widgets; returns nullptr when none is
  // open.
  viewer::TfmMultiPage* MultiPage() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<viewer::TfmMultiPage*>(w)) return m;
    return nullptr;
  }
  QImage Shown() const { return Premultiplied(viewer_->ImageView()->Image()->image); }

  // Steps the viewer's animation through two rounds: each frame's pixels and display time.
  void PlaysEveryFrame(const char* name) {
    // Moves on only when this file is not already current, so the AVIF test can follow straight
    // after the WebP one.
    if (viewer_->State().CurrentFileName != Photo(name))
      QVERIFY(test::ShownAfter(viewer_, [&] { main_->NavigateTo(QStringLiteral("next")); }, Photo(name)));
    QVERIFY(viewer_->State().AnimationRunning);
    QCOMPARE(viewer_->FrameCount(), 3);
    // Expected intervals for frames 0, 1 and 2, looked up by whichever frame is current.
    const int delays[] = {120, 300, 80};
    for (int step = 0; step < 6; ++step) {
      const int i = viewer_->CurrentFrame();
      QCOMPARE(viewer_->FrameInterval(), delays[i]);
      // Each frame shown must equal its source PNG.
      QCOMPARE(Shown(), Premultiplied(Frame(i)));
      viewer_->NextAnimationFrame();
      // Stepping wraps from frame 2 back to 0.
      QCOMPARE(viewer_->CurrentFrame(), (i + 1) % 3);
    }
    // Left alone, it plays by itself.
    const int before = viewer_->CurrentFrame();
    // Allows up to three seconds for playback to advance a frame without help.
    QTRY_VERIFY_WITH_TIMEOUT(viewer_->CurrentFrame() != before, 3000);
  }

 private slots:
  void initTestCase() {
    // Without any one of these four tools, the whole test case is skipped.
    if (!test::HaveTool("img2webp") || !test::HaveTool("avifenc") || !test::HaveTool("avifdec") ||
        !test::HaveTool("heif-enc"))
      QSKIP("img2webp, avifenc, avifdec or heif-enc not installed");
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    QVERIFY(test::MakeAnimationFrames(frames_));
    QVERIFY(test::MakeWebpAnimation(frames_, Photo("a_anim.webp").toStdString()));
    QVERIFY(test::MakeAvifSequence(frames_, Photo("b_seq.avifs").toStdString()));
    const std::string r = frames_.file("r.png"), b = frames_.file("b.png");
    // Two solid pictures of different sizes, 32 x 24 red and 48 x 16 blue, become the two
    // top-level images of the HEIF file.
    QVERIFY(test::Shell("convert -size 32x24 xc:red PNG24:" + r + " && convert -size 48x16 xc:blue PNG24:" + b));
    QVERIFY(test::Shell("heif-enc -q 90 " + r + " " + b + " -o " + Photo("c_pages.heic").toStdString()));

    program_ = std::make_unique<app::TProgram>();
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
    main_ = program_->MainForm();
    viewer_ = program_->Viewer();
    QVERIFY(main_ && viewer_);
    viewer_->resize(400, 300);
    QVERIFY(test::ShownAfter(viewer_, [&] { main_->SelectFolder(photos_.path()); }, Photo("a_anim.webp")));
    // The folder holds exactly the three files made above.
    QCOMPARE(main_->ListCount(), 3);
  }

  void animatedWebpPlaysComposedFramesWithTheirTimes() { PlaysEveryFrame("a_anim.webp"); }
  void avifSequencePlaysWithTheFileTimes() { PlaysEveryFrame("b_seq.avifs"); }

  void multiPageWindowShowsTheFramesAvifdecDecodes() {
    // Relies on the previous test leaving the AVIF sequence shown.
    QCOMPARE(viewer_->State().CurrentFileName, Photo("b_seq.avifs"));
    main_->Commands().Execute("actMultiPage");
    viewer::TfmMultiPage* pages = MultiPage();
    QVERIFY(pages && pages->isVisible());
    QTRY_COMPARE(pages->LoadedCount(), 3);
    QCOMPARE(pages->TabCaption(), QStringLiteral("b_seq.avifs"));
    for (int i = 0; i < 3; ++i) {
      const QString reference = QString::fromStdString(frames_.file("ref" + std::to_string(i) + ".png"));
      // avifdec's own decoding of each frame is the reference for the thumbnails.
      QVERIFY(test::Shell("avifdec --index " + std::to_string(i) + " " + Photo("b_seq.avifs").toStdString() + " " +
                          reference.toStdString()));
      // The caption reads width x height x bits, so every frame is 48 x 32 at 32 bits.
      QCOMPARE(pages->InfoCaption(i), QStringLiteral("48x32x32b"));
      QCOMPARE(Premultiplied(pages->Thumbnail(i)), Premultiplied(reference));
    }
  }

  void heifTopLevelImagesAreThePages() {
    viewer::TfmMultiPage* pages = MultiPage();
    // The multi-page window, still open, follows the viewer to the HEIF file.
    QVERIFY(test::ShownAfter(viewer_, [&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("c_pages.heic")));
    QVERIFY(!viewer_->State().AnimationRunning);
    QTRY_COMPARE(pages->LoadedCount(), 2);
    // The captions follow the two source sizes, 32 x 24 and 48 x 16, each at 24 bits.
    QCOMPARE(pages->InfoCaption(0), QStringLiteral("32x24x24b"));
    QCOMPARE(pages->InfoCaption(1), QStringLiteral("48x16x24b"));
    QVERIFY(!pages->Thumbnail(1).isNull());
  }

  // The program is shut down while the temporary folders still exist.
  void cleanupTestCase() { program_.reset(); }
};

QTEST_MAIN(TestNewerAnimations)
#include "test_newer_animations.moc"
