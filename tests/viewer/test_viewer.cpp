// The running program (offscreen): navigation over a folder of fixture images in both
// browser modes, the prefetch, animated GIF playback, files without a reader, a video
// opened as from the open dialog, zoom modes and the caption and status texts, the
// settings saved at close. Each test gets a program of its own, fresh settings and a fresh
// copy of the photos, so any one of them runs alone and in any order.
#include <QHeaderView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>
#include <vector>

#include "browser/main_window.h"
#include "codecs/avi/avi.h"
#include "platform/registry/registry_store.h"
#include "shell/list_sort.h"
#include "shell/app/program.h"
#include "tests/support/viewer_shown.h"
#include "viewer/viewer_window.h"
#include "viewer/zoom.h"
#include "viewer/zoom_dialog.h"

using namespace px;

namespace {
QString Testdata(const char* relative) {
  const QByteArray env = qgetenv("PX_TESTDATA");
  return (env.isEmpty() ? QStringLiteral(PX_TESTDATA_DIR) : QString::fromLocal8Bit(env)) + QLatin1Char('/') +
         QLatin1String(relative);
}
}  // namespace

class TestViewer : public QObject {
  Q_OBJECT
  QTemporaryDir home_;
  std::unique_ptr<QTemporaryDir> photosDir_;
  QString photos_;  // this test's copy of the fixture folder
  std::vector<std::pair<QString, QString>> fixtures_;  // (source, name in the folder)
  std::unique_ptr<app::TProgram> program_;
  int started_ = 0;
  browser::TfmMainForm* main_ = nullptr;
  viewer::TfmViewer* viewer_ = nullptr;

  QString Photo(const char* name) const { return QDir(photos_).filePath(QLatin1String(name)); }

  // The photo folder listed and its first file on screen.
  bool OpenPhotos() {
    return ShownAfter([&] { main_->SelectFolder(photos_); }, Photo("a_flower.jpg"));
  }

  // Runs `step` and waits until `path` is on screen.
  bool ShownAfter(const std::function<void()>& step, const QString& path) {
    return test::ShownAfter(viewer_, step, path);
  }
  bool NothingShownAfter(const std::function<void()>& step) {
    QSignalSpy shown(viewer_, &viewer::TfmViewer::imageShown);
    step();
    return !shown.wait(400);
  }

 private slots:
  void initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    const struct {
      const char* from;
      const char* to;
    } files[] = {{"jpeg/pillow/flower.jpg", "a_flower.jpg"},           {"pngsuite/basn6a08.png", "b_alpha.png"},
                 {"bmpsuite/q/rgba32-1.bmp", "c_rgb.bmp"},                {"gif/pillow/chi.gif", "d_anim.gif"},
                 {"jpeg/image-rs/progressive-cat.jpg", "e_cat.jpg"}};
    for (const auto& f : files) {
      QString source = Testdata(f.from);
      if (!QFileInfo::exists(source)) {  // suites keep files in sub-folders
        QDirIterator it(Testdata(""), {QFileInfo(source).fileName()}, QDir::Files, QDirIterator::Subdirectories);
        if (it.hasNext()) source = it.next();
      }
      if (!QFileInfo::exists(source)) QSKIP(qPrintable(QStringLiteral("test data missing: ") + source));
      fixtures_.emplace_back(source, QLatin1String(f.to));
    }
  }

  void init() {
    // Settings of an earlier test (sort order, zoom mode, last folder) must not carry over.
    QDir(home_.filePath(QStringLiteral("px"))).removeRecursively();
    reg::UserRegistry().Reload();
    photosDir_ = std::make_unique<QTemporaryDir>();
    photos_ = photosDir_->path();
    for (const auto& [source, name] : fixtures_) QVERIFY2(QFile::copy(source, QDir(photos_).filePath(name)), qPrintable(source));
    // Listed by the filter, no reader: the RAW library is not beside the tests.
    QFile junk(Photo("f_drawing.nef"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a camera file");
    junk.close();

    program_ = std::make_unique<app::TProgram>();
    const QString socket = home_.filePath(QStringLiteral("socket%1").arg(++started_));
    QCOMPARE(program_->Prepare({}, socket), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
    main_ = program_->MainForm();
    viewer_ = program_->Viewer();
    QVERIFY(main_ && viewer_);
    viewer_->resize(500, 400);
  }

  void cleanup() {
    program_.reset();
    main_ = nullptr;
    viewer_ = nullptr;
    photosDir_.reset();
  }

  void navigationOnAnEmptyListDoesNothing() {
    QCOMPARE(main_->ListCount(), 0);  // the fall-back folder (home) holds no images
    for (const char* mode : {"current", "next", "previous", "first", "last", "slideshow next", "after save"})
      QVERIFY(NothingShownAfter([&] { main_->NavigateTo(QString::fromLatin1(mode)); }));
    QVERIFY(viewer_->State().CurrentFileName.isEmpty());
  }

  void folderChangeOpensTheFirstImageWithItsTexts() {
    QVERIFY(OpenPhotos());
    QCOMPARE(main_->ListCount(), 6);
    QCOMPARE(main_->FocusedIndex(), 0);
    QCOMPARE(viewer_->windowTitle(), QStringLiteral("Pictoralynx - a_flower.jpg  480x360x24b  JPEG Bitmap (JPG) YCbCr"));
    QCOMPARE(viewer_->PaneText("stFileName"), Photo("a_flower.jpg"));
    QCOMPARE(viewer_->PaneText("stResolution"), QStringLiteral("480x360x24b"));
    QCOMPARE(viewer_->PaneText("stFileType"), QStringLiteral("JPEG Bitmap (JPG) YCbCr"));
    QCOMPARE(viewer_->PaneText("stZoom"), QStringLiteral("100%"));
    QCOMPARE(main_->FileNumText(), QStringLiteral("File 1 of 6"));
  }

  void nextShowsThePrefetchedCopy() {
    QVERIFY(OpenPhotos());
    QTRY_VERIFY(viewer_->Loader().CacheReady());
    QCOMPARE(viewer_->Loader().CachedPath(), Photo("b_alpha.png"));
    const int decodes = viewer_->Loader().DecodeCount();
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("b_alpha.png")));
    // Only the prefetch of the following file read anything.
    QCOMPARE(viewer_->Loader().DecodeCount(), decodes + 1);
    QCOMPARE(viewer_->Loader().CachedPath(), Photo("c_rgb.bmp"));
    QVERIFY(viewer_->ImageView()->Image()->hasAlpha);  // a PNG keeps its alpha
    QCOMPARE(main_->FileNumText(), QStringLiteral("File 2 of 6"));
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("previous")); }, Photo("a_flower.jpg")));
    QCOMPARE(viewer_->State().LastDirection, QStringLiteral("previous"));
  }

  void ends_of_the_folder() {
    QVERIFY(OpenPhotos());
    QVERIFY(NothingShownAfter([&] { main_->NavigateTo(QStringLiteral("previous")); }));
    QCOMPARE(main_->FocusedIndex(), 0);
    main_->NavigateTo(QStringLiteral("last"));  // the file without a reader clears the viewer
    QCOMPARE(main_->FocusedIndex(), 5);
    QCOMPARE(viewer_->windowTitle(), QStringLiteral("Pictoralynx"));
    QVERIFY(viewer_->State().CurrentFileName.isEmpty());
    QVERIFY(viewer_->PaneText("stFileName").isEmpty());
    QVERIFY(NothingShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }));
    QCOMPARE(main_->FocusedIndex(), 5);
  }

  void nextWithoutFocusTakesTheFirst() {
    QVERIFY(OpenPhotos());
    main_->NavigateTo(QStringLiteral("last"));  // clears the viewer: a_flower.jpg is not on screen
    main_->FileList()->selectionModel()->clear();
    QCOMPARE(main_->FocusedIndex(), -1);
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("a_flower.jpg")));
  }

  void bmpAlphaIsIgnoredAndJumpsReadTheFile() {
    QVERIFY(OpenPhotos());
    const int decodes = viewer_->Loader().DecodeCount();
    QVERIFY(ShownAfter([&] { main_->SelectFileInList(Photo("c_rgb.bmp")); }, Photo("c_rgb.bmp")));
    QVERIFY(viewer_->Loader().DecodeCount() >= decodes + 1);
    QVERIFY(!viewer_->ImageView()->Image()->hasAlpha);
  }

  void animatedGifPlaysAndWraps() {
    QVERIFY(OpenPhotos());
    QVERIFY(ShownAfter([&] { main_->SelectFileInList(Photo("c_rgb.bmp")); }, Photo("c_rgb.bmp")));
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("d_anim.gif")));
    QVERIFY(viewer_->State().AnimationRunning);
    const int frames = viewer_->FrameCount();
    QVERIFY(frames > 1);
    QVERIFY(viewer_->FrameInterval() > 0);
    for (int i = viewer_->CurrentFrame(); i < frames - 1; ++i) viewer_->NextAnimationFrame();
    QCOMPARE(viewer_->CurrentFrame(), frames - 1);
    viewer_->NextAnimationFrame();
    QCOMPARE(viewer_->CurrentFrame(), 0);
    QVERIFY(viewer_->windowTitle().startsWith(QStringLiteral("Pictoralynx - d_anim.gif  ")));
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("e_cat.jpg")));
    QVERIFY(!viewer_->State().AnimationRunning);
    QVERIFY(viewer_->State().AnimatedFileName.isEmpty());
  }

  void thumbnailsModeFollowsTheList() {
    QVERIFY(OpenPhotos());
    QVERIFY(ShownAfter([&] { main_->SelectFileInList(Photo("e_cat.jpg")); }, Photo("e_cat.jpg")));
    main_->Commands().Execute("actThumbnails");
    QVERIFY(main_->ThumbnailsMode());
    auto* thumbs = main_->Thumbnails();
    QCOMPARE(thumbs->Model()->Count(), 5);  // the RAW file has no reader, so no thumbnail
    QCOMPARE(thumbs->CurrentRow(), 4);      // the focused list item's thumbnail
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("first")); }, Photo("a_flower.jpg")));
    QCOMPARE(thumbs->CurrentRow(), 0);
    QCOMPARE(main_->FocusedIndex(), 0);
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("b_alpha.png")));
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("last")); }, Photo("e_cat.jpg")));
    QCOMPARE(thumbs->CurrentRow(), 4);
    QCOMPARE(main_->FocusedIndex(), 4);
    QVERIFY(NothingShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }));
    // Thumbnails come in the background; their captions carry the full size.
    QTRY_VERIFY(thumbs->Model()->IsLoaded(0));
    QCOMPARE(platform::ThumbnailInfoText(*thumbs->Model()->Thumbnail(0)), QStringLiteral("480x360x24b"));
    // Back to the list: the current file stays.
    main_->Commands().Execute("actList");
    QVERIFY(!main_->ThumbnailsMode());
    QCOMPARE(main_->FocusedIndex(), 4);
    QCOMPARE(main_->Thumbnails()->Model()->Count(), 0);
  }

  void zoomModes() {
    QVERIFY(OpenPhotos());
    auto* view = viewer_->ImageView();
    view->resize(300, 200);  // narrower than the 480-pixel image
    viewer_->ApplyZoomMode(viewer::zmFitWidth);
    QCOMPARE(view->Zoom(), view->ViewSize().width() / 480.0 * 100);
    QVERIFY(main_->Commands().IsChecked("actFitWidth"));
    QVERIFY(!main_->Commands().IsChecked("actNormalZoom"));
    viewer_->ApplyZoomMode(viewer::zmNormal);
    QCOMPARE(view->Zoom(), 100.0);
    QCOMPARE(viewer_->PaneText("stZoom"), QStringLiteral("100%"));
    viewer_->ZoomIn();
    QCOMPARE(view->Zoom(), 150.0);
    QCOMPARE(viewer_->PaneText("stZoom"), QStringLiteral("150%"));
    view->SetZoom(40);
    viewer_->ZoomOut();
    QCOMPARE(view->Zoom(), 30.0);
    // Zoom lock keeps the zoom from image to image.
    view->SetZoom(37.4);
    viewer_->ApplyZoomMode(viewer::zmLock);
    QCOMPARE(viewer_->PaneText("stZoom"), QStringLiteral("37%*"));
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("b_alpha.png")));
    QCOMPARE(view->Zoom(), 37.4);
    QCOMPARE(viewer_->PaneText("stZoom"), QStringLiteral("37%*"));
    viewer_->ApplyZoomMode(viewer::zmNormal);
  }

  void keysOfTheViewer() {
    QVERIFY(OpenPhotos());
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("b_alpha.png")));
    QVERIFY(ShownAfter([&] { QTest::keyClick(viewer_->ImageView(), Qt::Key_Home); }, Photo("a_flower.jpg")));
    QVERIFY(ShownAfter([&] { QTest::keyClick(viewer_->ImageView(), Qt::Key_Space); }, Photo("b_alpha.png")));
    QVERIFY(ShownAfter([&] { QTest::keyClick(viewer_->ImageView(), Qt::Key_Backspace); }, Photo("a_flower.jpg")));
    QTest::keyClick(viewer_->ImageView(), Qt::Key_Plus, Qt::KeypadModifier);
    QCOMPARE(viewer_->ImageView()->Zoom(), 150.0);
    QTest::keyClick(viewer_->ImageView(), Qt::Key_Minus, Qt::KeypadModifier);
    QCOMPARE(viewer_->ImageView()->Zoom(), 100.0);
    QVERIFY(!viewer_->FullScreenActive());
    QTest::keyClick(viewer_->ImageView(), Qt::Key_Escape);  // nothing outside full screen
    QVERIFY(!viewer_->FullScreenActive());
  }

  void zoomDialog() {
    QVERIFY(OpenPhotos());
    auto* d = viewer_->ZoomDialog();
    d->Prepare(100, viewer::zmAutoShrink);
    QVERIFY(d->rbFitImage->isChecked());
    d->Prepare(55, viewer::zmLock);
    QVERIFY(d->cbLockZoom->isChecked());
    QVERIFY(!d->rbActual->isChecked() && !d->rbSpecifyZoom->isChecked());
    d->cbZoom->setEditText(QStringLiteral("250"));
    d->rbSpecifyZoom->setChecked(true);
    d->cbLockZoom->setChecked(false);
    QVERIFY(d->ZoomTextValid());
    d->ApplyTo(*viewer_);
    QCOMPARE(viewer_->ImageView()->Zoom(), 250.0);
    QCOMPARE(viewer_->PaneText("stZoom"), QStringLiteral("250%"));
    d->cbZoom->setEditText(QString());
    QVERIFY(!d->ZoomTextValid());
  }

  void changesOnDiskReachTheListWithoutReloading() {
    QVERIFY(OpenPhotos());
    // A file added on disk joins the list; the picture on screen is not read again.
    QVERIFY(NothingShownAfter([&] { QVERIFY(QFile::copy(Photo("e_cat.jpg"), Photo("g_saved.jpg"))); }));
    QTRY_COMPARE(main_->ListCount(), 7);
    QCOMPARE(main_->ListPath(main_->FocusedIndex()), Photo("a_flower.jpg"));
    QVERIFY(NothingShownAfter([&] { main_->FileModel()->Refresh(); }));
    QCOMPARE(main_->SelectedListCount(), 1);
    // The file on screen rewritten by another program: what it holds now is shown.
    QVERIFY(ShownAfter([&] {
      QFile f(Photo("a_flower.jpg"));
      QVERIFY(f.open(QIODevice::ReadWrite));
      QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }, Photo("a_flower.jpg")));
    // After a save the saved file opens as soon as it is written.
    viewer_->State().SaveDialogFileName = Photo("g_saved.jpg");
    viewer_->State().AfterSave = true;
    QVERIFY(ShownAfter([&] {
      QFile f(Photo("g_saved.jpg"));
      QVERIFY(f.open(QIODevice::Append));
      f.write("trailing bytes");
    }, Photo("g_saved.jpg")));
    QVERIFY(!viewer_->State().AfterSave);
  }

  void detailsColumnsSortAndTheOrderIsKept() {
    QVERIFY(OpenPhotos());
    main_->Commands().Execute("actDetails");
    QVERIFY(main_->Commands().IsChecked("actDetails"));
    QVERIFY(main_->DetailsList()->isVisibleTo(main_));
    QHeaderView* header = main_->DetailsList()->header();
    auto names = [&] {
      QStringList l;
      for (int i = 0; i < main_->ListCount(); ++i) l << QFileInfo(main_->ListPath(i)).fileName();
      return l;
    };
    QStringList bySize = names();
    std::sort(bySize.begin(), bySize.end(), [&](const QString& a, const QString& b) {
      return QFileInfo(QDir(photos_).filePath(a)).size() > QFileInfo(QDir(photos_).filePath(b)).size();
    });
    // Size, clicked twice: largest first. The file on screen stays selected and is not read again.
    QVERIFY(NothingShownAfter([&] {
      header->setSortIndicator(1, Qt::AscendingOrder);
      header->setSortIndicator(1, Qt::DescendingOrder);
    }));
    QCOMPARE(names(), bySize);
    QCOMPARE(main_->ListPath(main_->FocusedIndex()), Photo("a_flower.jpg"));
    QCOMPARE(main_->SelectedListCount(), 1);
    const shell::TListSort kept = shell::LoadListSort(reg::UserRegistry());
    QCOMPARE(kept.column, 1);
    QVERIFY(kept.descending);
    // Next follows the order on screen.
    const int at = main_->FocusedIndex();
    if (at + 1 < main_->ListCount() && names()[at + 1] != QLatin1String("f_drawing.nef"))
      QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, QDir(photos_).filePath(names()[at + 1])));
    header->setSortIndicator(0, Qt::AscendingOrder);
    QCOMPARE(names().first(), QStringLiteral("a_flower.jpg"));
    main_->Commands().Execute("actDetails");
    QVERIFY(!main_->DetailsList()->isVisibleTo(main_));
  }

  void aStartFileIsShownWhileItsFolderIsListed() {
    QVERIFY(OpenPhotos());
    QTemporaryDir big;
    for (int i = 0; i < 4000; ++i) {
      QFile f(big.filePath(QStringLiteral("empty%1.jpg").arg(i)));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString start = big.filePath(QStringLiteral("empty2500x.png"));
    QVERIFY(QFile::copy(Photo("b_alpha.png"), start));
    QVERIFY(ShownAfter([&] {
      main_->ShowFileInFolder(start);
      // The decode is under way before the listing is done.
      QVERIFY(main_->FileModel()->Listing());
      QCOMPARE(viewer_->State().CurrentFileName, start);
    }, start));
    // Under load the listing may take longer than a default wait.
    QTRY_COMPARE_WITH_TIMEOUT(main_->ListCount(), 4001, 30000);
    QVERIFY(!main_->FileModel()->Listing());
    QCOMPARE(main_->ListPath(main_->FocusedIndex()), start);
    QCOMPARE(main_->SelectedListCount(), 1);
    // The list caught up without opening the file a second time, and without jumping to the first file.
    QVERIFY(NothingShownAfter([] {}));
    QCOMPARE(viewer_->State().CurrentFileName, start);
    QVERIFY(OpenPhotos());
  }

  void aVideoOpensAtItsFirstFrame() {
    QVERIFY(OpenPhotos());
    // The video helper is built beside the program, not beside the tests.
    SetAviHelper(PX_BINARY_DIR "/out/bin/pictoralynx-avi");
    QTemporaryDir dir;  // not in the home folder, whose list must stay empty
    const QString clip = dir.filePath(QStringLiteral("clip.avi"));
    const QStringList args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-frames:v", "3",
                              "-c:v", "rawvideo", "-pix_fmt", "bgr24", clip};
    if (QProcess::execute(QStringLiteral("ffmpeg"), args) != 0) QSKIP("ffmpeg is not installed");
    QVERIFY(ShownAfter([&] { viewer_->OpenFile(clip); }, clip));
    QCOMPARE(viewer_->PaneText("stResolution"), QStringLiteral("64x48x24b"));
    QCOMPARE(viewer_->PaneText("stFileType"), QStringLiteral("AVI Video (AVI)"));
  }

  // Every way a file can fail to show: the picture and caption go, and the view says
  // which file and why, in the pack's words. A damaged file shows what was decoded.
  void failuresAreExplainedOnTheView() {
    QVERIFY(OpenPhotos());
    QTemporaryDir dir;
    auto file = [&](const char* name, const QByteArray& bytes) {
      QFile f(dir.filePath(QLatin1String(name)));
      f.open(QIODevice::WriteOnly);
      f.write(bytes);
      return f.fileName();
    };
    QFile png(Photo("b_alpha.png")), bmp(Photo("c_rgb.bmp"));
    QVERIFY(png.open(QIODevice::ReadOnly) && bmp.open(QIODevice::ReadOnly));
    const QByteArray pngBytes = png.readAll(), bmpBytes = bmp.readAll();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
    const auto& pack = program_->Context().languages;
    auto text = [&](const char* key) { return QString::fromStdString(pack.Text(key)); };
    const struct {
      QString path;
      QString reason;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing.png")), text("Message_Load_NotFound")},
        {dir.filePath(QStringLiteral("folder.png")), text("Message_Load_NotAFile")},
        {file("text.jpg", "hello"), text("Message_Load_UnknownFormat")},
        {file("text.pdf", "hello"), text("Message_Load_NoReader").replace(QStringLiteral("%s"), QStringLiteral("Adobe PDF"))},
        {file("cut.png", pngBytes.left(30)), text("Message_Load_BadData")},
    };
    auto* view = viewer_->ImageView();
    for (const auto& c : cases) {
      QVERIFY(ShownAfter([&] { viewer_->OpenFile(Photo("a_flower.jpg")); }, Photo("a_flower.jpg")));
      QVERIFY(view->Message().isEmpty());
      viewer_->OpenFile(c.path);
      QTRY_VERIFY2(view->Message().contains(c.reason), qPrintable(c.path + QLatin1String(": ") + view->Message()));
      QVERIFY(view->Message().startsWith(QFileInfo(c.path).fileName() + QLatin1Char('\n')));
      QVERIFY(!view->HasImage());
      QCOMPARE(viewer_->windowTitle(), QStringLiteral("Pictoralynx"));
      QVERIFY(viewer_->State().CurrentFileName.isEmpty());
      QVERIFY(viewer_->PaneText("stFileName").isEmpty());
    }
    // Content wins over the name; a cut file shows its rows under a band.
    const QString named = file("png-named.jpg", pngBytes);
    QVERIFY(ShownAfter([&] { viewer_->OpenFile(named); }, named));
    QVERIFY(view->HasImage() && view->Message().isEmpty());
    const QString cut = file("half.bmp", bmpBytes.left(bmpBytes.size() / 2));
    QVERIFY(ShownAfter([&] { viewer_->OpenFile(cut); }, cut));
    QVERIFY(view->HasImage());
    QCOMPARE(view->Message(), text("Message_Load_Damaged"));
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("first")); }, Photo("a_flower.jpg")));
    QVERIFY(view->Message().isEmpty());
  }

  void fullScreenFromAHiddenViewer() {
    QVERIFY(OpenPhotos());
    main_->Commands().Execute("actViewer");
    QVERIFY(!viewer_->isVisible());
    QVERIFY(!program_->Context().settings.VVisible);
    // Entered by its command, left with Esc: the viewer hides again.
    main_->Commands().Execute("actFullScreen");
    QVERIFY(viewer_->FullScreenActive());
    QVERIFY(viewer_->isVisible());
    QTest::keyClick(viewer_->ImageView(), Qt::Key_Escape);
    QVERIFY(!viewer_->FullScreenActive());
    QVERIFY(!viewer_->isVisible());
    // Entered with Enter: the viewer stays once full screen ends.
    QTest::keyClick(main_->FileList(), Qt::Key_Return);
    QVERIFY(viewer_->FullScreenActive());
    QTest::keyClick(viewer_->ImageView(), Qt::Key_Escape);
    QVERIFY(!viewer_->FullScreenActive());
    QVERIFY(viewer_->isVisible());
    QVERIFY(program_->Context().settings.VVisible);
  }

  void settingsAreSavedAtClose() {
    QVERIFY(OpenPhotos());
    viewer_->ApplyZoomMode(viewer::zmFitHeight);
    main_->Commands().Execute("actFolders");  // hide the folder panel
    main_->close();
    QVERIFY(program_->Context().closing);
    QFile file(home_.filePath(QStringLiteral("px/registry.reg")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.contains(QStringLiteral("\"ZoomMode\"=\"4\"")));
    QVERIFY(text.contains(QStringLiteral("\"Nav\"=\"0\"")));
    QVERIFY(text.contains(QStringLiteral("\"LastPath\"=\"%1\"").arg(photos_)));
    QVERIFY(text.contains(QStringLiteral("\"Language\"=\"English (EN)\"")));
  }

};

QTEST_MAIN(TestViewer)
#include "test_viewer.moc"
