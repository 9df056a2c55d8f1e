// The slideshow and the multi-page window in the running program (offscreen): starting
// from a hidden viewer, stepping on the timer to the end of the folder, which transition
// each change runs, and the pages of TIFF, DCX and JPEG files.
#include <set>

#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/main_window.h"
#include "platform/qt/screen_saver.h"
#include "shell/app/program.h"
#include "viewer/multi_page_window.h"
#include "viewer/transition_choice.h"
#include "viewer/viewer_window.h"
#include "tests/support/viewer_shown.h"

using namespace px;

namespace {
// Joins the path under the data root, taken from the PX_TESTDATA environment variable when it is
// set and otherwise from the built-in PX_TESTDATA_DIR, so the same tests can run against a data
// folder moved elsewhere.
QString Testdata(const char* relative) {
  const QByteArray env = qgetenv("PX_TESTDATA");
  return (env.isEmpty() ? QStringLiteral(PX_TESTDATA_DIR) : QString::fromLocal8Bit(env)) + QLatin1Char('/') +
         QLatin1String(relative);
}

// Answers the next question box with No, and counts the questions.
struct TQuestionAnswerer {
  // Raised once for each message box answered, so a test can check that exactly one end-of-folder
  // question came up.
  int asked = 0;
  QTimer poll;
  // A modal box blocks in its own event loop, so a timer polled every 20 ms from that loop is what
  // clicks No; polling stops when the answerer goes out of scope at the end of the test.
  TQuestionAnswerer() {
    QObject::connect(&poll, &QTimer::timeout, [this] {
      // Only a QMessageBox counts; any other modal widget is left alone and not counted.
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ++asked;
        box->button(QMessageBox::No)->click();
      }
    });
    poll.start(20);
  }
};
}  // namespace

// All slots share one program and run in declaration order, and several depend on what the one
// before left behind: the viewer on a_flower.jpg, or the multi-page window still open.
class TestSlideShow : public QObject {
  Q_OBJECT
  QTemporaryDir home_, photos_;
  // Built once in initTestCase and reset in cleanupTestCase.
  std::unique_ptr<app::TProgram> program_;
  browser::TfmMainForm* main_ = nullptr;
  viewer::TfmViewer* viewer_ = nullptr;

  QString Photo(const char* name) const { return photos_.filePath(QLatin1String(name)); }
  shell::TSettings& Settings() { return program_->Context().settings; }
  // Scans the top-level widgets and returns the first multi-page window found, or nullptr before
  // one has been created.
  viewer::TfmMultiPage* MultiPage() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = qobject_cast<viewer::TfmMultiPage*>(w)) return m;
    return nullptr;
  }

  bool ShownAfter(const std::function<void()>& step, const QString& path) {
    return test::ShownAfter(viewer_, step, path);
  }

 private slots:
  // The environment variables must be set before the program is constructed, so its settings and
  // registry land in the temporary home and not in the real one.
  void initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    // The letter prefixes fix the list order the later tests step through: the JPEG first and the
    // animated GIF last, with the TIFF third and the DCX fourth.
    const struct {
      const char* from;
      const char* to;
    } files[] = {{"jpeg/pillow/flower.jpg", "a_flower.jpg"},
                 {"pngsuite/basn6a08.png", "b_alpha.png"},
                 {"tiff/pillow/multipage.tiff", "c_pages.tiff"},
                 {"pcx/generated-imagemagick/basn-3pages.dcx", "d_pages.dcx"},
                 {"gif/pillow/chi.gif", "e_anim.gif"}};
    for (const auto& f : files) {
      const QString source = Testdata(f.from);
      // A missing source skips the whole case rather than failing it.
      if (!QFileInfo::exists(source)) QSKIP(qPrintable(QStringLiteral("test data missing: ") + source));
      QVERIFY2(QFile::copy(source, Photo(f.to)), f.from);
    }
    program_ = std::make_unique<app::TProgram>();
    // Each program needs a socket path of its own; Running means no other instance answered on
    // that socket.
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
    main_ = program_->MainForm();
    viewer_ = program_->Viewer();
    viewer_->resize(400, 300);
    // Selecting the folder opens its first file, which most later tests expect to start from.
    QVERIFY(ShownAfter([&] { main_->SelectFolder(photos_.path()); }, Photo("a_flower.jpg")));
  }

  // With TransNormal at 31, 3000 draws from a fixed seed must all keep the normal duration and
  // between them hit every style from 1 to 29.
  void randomChoiceIsOneOfTheFirstTwentyNine() {
    shell::TSettings s = Settings();
    s.TransNormal = 31;
    s.DurationNormal = 300;
    std::mt19937 rng(12345);
    std::set<int> seen;
    for (int i = 0; i < 3000; ++i) {
      const viewer::TTransitionChoice c = viewer::ChooseTransition(s, false, rng);
      QCOMPARE(c.durationMs, 300);
      seen.insert(c.style);
    }
    // Size 29 together with a smallest value of 1 and a largest of 29 proves that each integer in
    // that range was chosen and no other.
    QCOMPARE(static_cast<int>(seen.size()), 29);
    QCOMPARE(*seen.begin(), 1);
    QCOMPARE(*seen.rbegin(), 29);
    // The slideshow has its own effect and duration; numbers outside the table are none.
    s.TransSS = 30;
    s.DurationSlideShow = 800;
    const viewer::TTransitionChoice c = viewer::ChooseTransition(s, true, rng);
    QCOMPARE(c.style, 30);
    QCOMPARE(c.durationMs, 800);
    // 32 falls outside the table, so the slideshow gets style 0.
    s.TransSS = 32;
    QCOMPARE(viewer::ChooseTransition(s, true, rng).style, 0);
  }

  // actViewer hides the visible viewer first, so starting the slideshow has to bring it back.
  void startingWithTheViewerHiddenShowsIt() {
    main_->Commands().Execute("actViewer");
    QVERIFY(!viewer_->isVisible());
    QVERIFY(ShownAfter([&] { main_->Commands().Execute("actSlideShow"); }, Photo("a_flower.jpg")));
    QVERIFY(viewer_->isVisible());
    QVERIFY(viewer_->State().SlideShowRunning);
    QVERIFY(main_->Commands().IsChecked("actSlideShow"));
    // A running slideshow holds the screen saver off once; stopping it must release that hold.
    QCOMPARE(platform::ScreenSaverHolders(), 1);
    main_->Commands().Execute("actSlideShow");
    QVERIFY(!viewer_->State().SlideShowRunning);
    QVERIFY(!main_->SlideShowTimer().isActive());
    QVERIFY(!main_->Commands().IsChecked("actSlideShow"));
    QCOMPARE(platform::ScreenSaverHolders(), 0);
  }

  void fullScreenSlideshowHidesThePointerAndKeepsTheSaverOff() {
    // A one-minute interval keeps the timer from stepping while the pointer checks run.
    main_->SlideShowTimer().setInterval(60000);
    main_->Commands().Execute("actFullScreen");
    main_->Commands().Execute("actSlideShow");
    // Full screen and the slideshow each hold the saver, giving two holders.
    QCOMPARE(platform::ScreenSaverHolders(), 2);
    QWidget* surface = viewer_->ImageView()->viewport();
    // The pointer hides only after an idle delay, hence the retry for up to four seconds; the
    // mouse move then shows it until the next idle period.
    QTRY_COMPARE_WITH_TIMEOUT(surface->cursor().shape(), Qt::BlankCursor, 4000);
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), surface->mapToGlobal(QPointF(20, 20)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    QVERIFY(surface->cursor().shape() != Qt::BlankCursor);
    QTRY_COMPARE_WITH_TIMEOUT(surface->cursor().shape(), Qt::BlankCursor, 4000);
    // Leaving full screen shows the pointer and keeps the saver off while the slideshow runs.
    main_->Commands().Execute("actFullScreen");
    QVERIFY(surface->cursor().shape() != Qt::BlankCursor);
    viewer_->SetMouseToolByType(0);  // a tool change must not bring the hidden pointer back
    QVERIFY(surface->cursor().shape() != Qt::BlankCursor);
    QCOMPARE(platform::ScreenSaverHolders(), 1);
    main_->Commands().Execute("actSlideShow");
    QCOMPARE(platform::ScreenSaverHolders(), 0);
    QVERIFY(surface->cursor().shape() != Qt::BlankCursor);
  }

  void stepsInListOrderAndStopsAtTheEndOfTheFolder() {
    // Relies on the viewer still showing a_flower.jpg, where the earlier tests left it.
    Settings().TransSS = 0;
    QTRY_COMPARE(viewer_->State().CurrentFileName, Photo("a_flower.jpg"));
    QCOMPARE(main_->FocusedIndex(), 0);
    QSignalSpy shown(viewer_, &viewer::TfmViewer::imageShown);
    TQuestionAnswerer answerer;
    // At 150 ms a step, the four steps and the end-of-folder question fit well inside the 5000 ms
    // wait.
    main_->SlideShowTimer().setInterval(150);
    main_->Commands().Execute("actSlideShow");
    QTRY_VERIFY_WITH_TIMEOUT(!viewer_->State().SlideShowRunning, 5000);
    QCOMPARE(answerer.asked, 1);
    QStringList order;
    // a_flower.jpg is left out because it may be emitted again as the start; only the steps that
    // follow it are compared.
    for (const auto& args : shown)
      if (args.value(0).toString() != Photo("a_flower.jpg")) order << QFileInfo(args.value(0).toString()).fileName();
    QCOMPARE(order, QStringList({"b_alpha.png", "c_pages.tiff", "d_pages.dcx", "e_anim.gif"}));
    QVERIFY(!main_->Commands().IsChecked("actSlideShow"));
    QCOMPARE(platform::ScreenSaverHolders(), 0);
    QCOMPARE(main_->FocusedIndex(), 4);  // no wrap to the first image
  }

  void transitionsOfTheSlideshowAndOfStepsByHand() {
    // "TransSS" 0 with "TransNormal" 5: by hand the first wipe, in the slideshow none.
    Settings().TransNormal = 5;
    Settings().DurationNormal = 1000;
    Settings().TransSS = 0;
    // By hand, TransNormal 5 runs the LeftRight1 wipe for one second.
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("first")); }, Photo("a_flower.jpg")));
    QCOMPARE(viewer_->ImageView()->TransitionStyle(), platform::TTransition::LeftRight1);
    // A new open finishes the running transition at once.
    QSignalSpy finished(viewer_->ImageView(), &platform::TImageView::transitionFinished);
    main_->NavigateTo(QStringLiteral("next"));
    // Checked right after the call returns: the running wipe ends synchronously, before the next
    // file is decoded.
    QCOMPARE(finished.count(), 1);
    QTRY_COMPARE(viewer_->State().CurrentFileName, Photo("b_alpha.png"));
    // Ends the next file's own wipe, so no transition is still running when the slideshow starts.
    viewer_->ImageView()->FinishTransition();

    // A five-second interval keeps the timer out of the way, so the step made by hand is the one
    // whose transition is checked.
    main_->SlideShowTimer().setInterval(5000);
    main_->Commands().Execute("actSlideShow");
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("c_pages.tiff")));
    QCOMPARE(viewer_->ImageView()->TransitionStyle(), platform::TTransition::None);
    main_->Commands().Execute("actSlideShow");
    // Restores the value the later tests assume.
    Settings().TransNormal = 0;
  }

  void theIntervalDoesNotWaitForTheTransition() {
    // Steps every 200 ms with transitions of a second: three steps take well under the
    // 3.6 s they would if each waited for its transition.
    Settings().TransSS = 1;
    Settings().DurationSlideShow = 1000;
    main_->NavigateTo(QStringLiteral("first"));
    QTRY_COMPARE(viewer_->State().CurrentFileName, Photo("a_flower.jpg"));
    TQuestionAnswerer answerer;
    QElapsedTimer clock;
    // The clock starts before the slideshow, so the measured time includes the final question and
    // its 20 ms answer poll.
    clock.start();
    main_->SlideShowTimer().setInterval(200);
    main_->Commands().Execute("actSlideShow");
    QTRY_VERIFY_WITH_TIMEOUT(!viewer_->State().SlideShowRunning, 5000);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    Settings().TransSS = 0;
  }

  void aSingleFileFolderEndsTheShowAtTheFirstStep() {
    // A folder holding only one file reaches its end at the very first timer step.
    QTemporaryDir single;
    QVERIFY(QFile::copy(Photo("a_flower.jpg"), single.filePath(QStringLiteral("only.jpg"))));
    QVERIFY(ShownAfter([&] { main_->SelectFolder(single.path()); }, single.filePath(QStringLiteral("only.jpg"))));
    TQuestionAnswerer answerer;
    main_->SlideShowTimer().setInterval(100);
    main_->Commands().Execute("actSlideShow");
    QTRY_VERIFY_WITH_TIMEOUT(!viewer_->State().SlideShowRunning, 3000);
    QCOMPARE(answerer.asked, 1);
    // Returns to the photo folder for the multi-page tests that follow.
    QVERIFY(ShownAfter([&] { main_->SelectFolder(photos_.path()); }, Photo("a_flower.jpg")));
  }

  void multiPageWindowShowsTheTiffPageChosen() {
    QVERIFY(ShownAfter(
        [&] {
          // first, then two steps forward, lands on the third entry, c_pages.tiff.
          main_->NavigateTo(QStringLiteral("first"));
          main_->NavigateTo(QStringLiteral("next"));
          main_->NavigateTo(QStringLiteral("next"));
        },
        Photo("c_pages.tiff")));
    main_->Commands().Execute("actMultiPage");
    viewer::TfmMultiPage* pages = MultiPage();
    QVERIFY(pages && pages->isVisible());
    QVERIFY(main_->Commands().IsChecked("actMultiPage"));
    // Pages load in the background; the TIFF has three of them.
    QTRY_COMPARE(pages->LoadedCount(), 3);
    QCOMPARE(pages->TabCaption(), QStringLiteral("c_pages.tiff"));
    for (int i = 0; i < 3; ++i) QCOMPARE(pages->PageCaption(i), QStringLiteral("Page %1").arg(i + 1));
    QCOMPARE(pages->InfoCaption(0), QStringLiteral("10x10x1b"));
    QCOMPARE(pages->InfoCaption(2), QStringLiteral("20x20x1b"));
    QVERIFY(!pages->Thumbnail(1).isNull());

    QSignalSpy paged(viewer_, &viewer::TfmViewer::pageShown);
    // Emitting the signal directly stands in for a click on a page; argument 1 of pageShown is the
    // page index.
    emit pages->pageChosen(2);
    QVERIFY(paged.wait(3000));
    QCOMPARE(paged.at(0).value(1).toInt(), 2);
    QCOMPARE(viewer_->PaneText("stResolution"), QStringLiteral("20x20x1b"));
    QCOMPARE(viewer_->ImageView()->ImageWidth(), 20);
    emit pages->pageChosen(1);
    QVERIFY(paged.wait(3000));
    QCOMPARE(viewer_->PaneText("stResolution"), QStringLiteral("10x10x1b"));
  }

  void dcxPagesAndGifFramesChosenChangeNothingAndTheWindowFollows() {
    // Reuses the window left open by the TIFF test; it follows each navigation to the new file.
    viewer::TfmMultiPage* pages = MultiPage();
    for (const char* name : {"d_pages.dcx", "e_anim.gif"}) {
      QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo(name)));
      // Waits until at least two pages are loaded, so page 1 has a thumbnail to check.
      QTRY_VERIFY(pages->PageCount() > 1 && pages->LoadedCount() >= 2);
      QCOMPARE(pages->TabCaption(), QLatin1String(name));
      QVERIFY(!pages->Thumbnail(1).isNull());
      const QString resolution = viewer_->PaneText("stResolution");
      QSignalSpy paged(viewer_, &viewer::TfmViewer::pageShown);
      emit pages->pageChosen(1);
      // Neither DCX pages nor GIF frames can be chosen: no pageShown comes within 400 ms and the
      // resolution text stays the same.
      QVERIFY(!paged.wait(400));
      QCOMPARE(viewer_->PaneText("stResolution"), resolution);
    }
  }

  void aJpegHasOnePageAndHidingClears() {
    viewer::TfmMultiPage* pages = MultiPage();
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("first")); }, Photo("a_flower.jpg")));
    QTRY_COMPARE(pages->LoadedCount(), 1);
    QCOMPARE(pages->PageCount(), 1);
    QCOMPARE(pages->PageCaption(0), QStringLiteral("Page 1"));
    // Hiding through the command empties the window; showing it again reloads the single page.
    main_->Commands().Execute("actMultiPage");
    QVERIFY(!pages->isVisible());
    QCOMPARE(pages->PageCount(), 0);
    QVERIFY(!main_->Commands().IsChecked("actMultiPage"));
    main_->Commands().Execute("actMultiPage");
    QTRY_COMPARE(pages->LoadedCount(), 1);
    pages->close();  // its own close button unchecks the command
    QVERIFY(!main_->Commands().IsChecked("actMultiPage"));
  }

  // Shuts the program down before the QTemporaryDir members remove the home and photo folders it
  // uses.
  void cleanupTestCase() { program_.reset(); }
};

// Creates the application and runs the private slots in the order they are declared.
QTEST_MAIN(TestSlideShow)
#include "test_slideshow.moc"
