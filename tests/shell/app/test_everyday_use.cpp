// The running program in one process (offscreen), used the way a new user does: GIFs as
// common writers lay them out, the address box, the viewer's keys, a file opened from
// another folder, paths that do not exist, a settings file that could not be read, and
// the sizes and texts of the list, the status bar and the Zoom To dialog.
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/main_window.h"
#include "platform/qt/notice.h"
#include "shell/app/program.h"
#include "tests/support/viewer_shown.h"
#include "viewer/viewer_window.h"
#include "viewer/zoom_dialog.h"

using namespace px;

class TestEverydayUse : public QObject {
  Q_OBJECT
  QTemporaryDir home_, photos_, other_;
  std::unique_ptr<app::TProgram> program_;
  browser::TfmMainForm* main_ = nullptr;
  viewer::TfmViewer* viewer_ = nullptr;

  QString Photo(const char* name) const { return photos_.filePath(QLatin1String(name)); }
  QString Other(const char* name) const { return other_.filePath(QLatin1String(name)); }

  bool ShownAfter(const std::function<void()>& step, const QString& path) {
    return test::ShownAfter(viewer_, step, path);
  }
  // The notices standing now; each is closed once read.
  static QStringList TakeNotices() {
    QStringList texts;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == QLatin1String(platform::kNoticeObjectName) &&
                                                    box->isVisible()) {
        texts << box->text();
        box->close();
      }
    QApplication::processEvents();
    return texts;
  }
  static bool Picture(const QString& path, Qt::GlobalColor colour, QSize size = {64, 48}) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    return image.save(path);
  }

 private slots:
  void initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    // A settings file with lines nobody can read.
    QVERIFY(QDir(home_.path()).mkpath(QStringLiteral("px")));
    QFile reg(home_.filePath(QStringLiteral("px/registry.reg")));
    QVERIFY(reg.open(QIODevice::WriteOnly));
    reg.write("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\"broken\n\x01\x02 garbage\n");
    reg.close();
    QVERIFY(Picture(Photo("a.png"), Qt::red) && Picture(Photo("b.png"), Qt::green, {2000, 1500}) &&
            Picture(Photo("c.png"), Qt::blue));
    QVERIFY(Picture(Other("x.png"), Qt::cyan) && Picture(Other("y.png"), Qt::magenta) &&
            Picture(Other("z.png"), Qt::yellow));

    program_ = std::make_unique<app::TProgram>();
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
    main_ = program_->MainForm();
    viewer_ = program_->Viewer();
    viewer_->resize(500, 400);
  }

  void unreadableSettingsAreSaidOnceNamingTheKeptFile() {
    const QString kept = home_.filePath(QStringLiteral("px/registry.reg.bad"));
    const QStringList notices = TakeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(kept), qPrintable(notices.first()));
    QVERIFY(QFileInfo::exists(kept));  // there before anything rewrote the original
  }

  void theAddressBoxGoesWhereEnterSays() {
    QLineEdit* edit = main_->AddressBox()->lineEdit();
    auto type = [&](const QString& text, Qt::Key key) {
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, text);
      QTest::keyClick(edit, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    };
    // A folder, with either Enter key.
    QVERIFY(ShownAfter([&] { type(photos_.path(), Qt::Key_Return); }, Photo("a.png")));
    QCOMPARE(main_->CurrentFolder(), photos_.path());
    QVERIFY(ShownAfter([&] { type(other_.path(), Qt::Key_Enter); }, Other("x.png")));
    // A file: its folder, with the file selected and shown.
    QVERIFY(ShownAfter([&] { type(Photo("c.png"), Qt::Key_Return); }, Photo("c.png")));
    QCOMPARE(main_->CurrentFolder(), photos_.path());
    QTRY_COMPARE(main_->FocusedIndex(), 2);  // shown ahead of the listing, selected when it arrives
    QVERIFY(TakeNotices().isEmpty());
    // A path that does not exist is said, and the box shows where the browser is.
    type(photos_.filePath(QStringLiteral("nowhere")), Qt::Key_Return);
    const QStringList notices = TakeNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first().contains(photos_.filePath(QStringLiteral("nowhere"))));
    QCOMPARE(main_->AddressBox()->currentText(), photos_.path());
    QCOMPARE(main_->CurrentFolder(), photos_.path());
  }

  void gifsOfSeveralFramesPlayHoweverTheyAreLaidOut() {
    // ImageMagick writes the graphic control block before the looping extension, and no
    // looping extension at all for a GIF that plays a fixed number of times.
    const struct {
      const char* name;
      QStringList loop;
    } cases[] = {{"control-first.gif", {}}, {"no-loop-block.gif", {QStringLiteral("-loop"), QStringLiteral("1")}}};
    for (const auto& c : cases) {
      const QString gif = home_.filePath(QLatin1String(c.name));
      const QStringList args = QStringList{"-delay", "10", "-size", "8x8", "xc:red", "xc:blue", "xc:lime"} + c.loop +
                               QStringList{gif};
      if (QProcess::execute(QStringLiteral("convert"), args) != 0) QSKIP("ImageMagick is not installed");
      QVERIFY(ShownAfter([&] { viewer_->OpenFile(gif); }, gif));
      QVERIFY2(viewer_->State().AnimationRunning, c.name);
      QCOMPARE(viewer_->FrameCount(), 3);
      QCOMPARE(viewer_->FrameInterval(), 100);
    }
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("first")); }, Photo("a.png")));
    QVERIFY(!viewer_->State().AnimationRunning);
  }

  void theViewersArrowsAndMainKeyboardZoom() {
    auto* view = viewer_->ImageView();
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("first")); }, Photo("a.png")));
    // The whole picture in view: the arrows step through the folder.
    QVERIFY(viewer_->WholeImageInView());
    QVERIFY(ShownAfter([&] { QTest::keyClick(view, Qt::Key_Right); }, Photo("b.png")));
    // A picture larger than the view: they scroll it.
    QVERIFY(!viewer_->WholeImageInView());
    QTest::keyClick(view, Qt::Key_Right);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->ViewX(), 100);
    QCOMPARE(view->ViewY(), 100);
    QTest::keyClick(view, Qt::Key_Left);
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(view->ViewX(), 0);
    QCOMPARE(viewer_->State().CurrentFileName, Photo("b.png"));
    // The main keyboard's + and - zoom like the keypad's.
    QCOMPARE(view->Zoom(), 100.0);
    QTest::keyClick(view, Qt::Key_Plus);
    QCOMPARE(view->Zoom(), 150.0);
    QTest::keyClick(view, Qt::Key_Minus);
    QCOMPARE(view->Zoom(), 100.0);
    // Zoomed out until all of it shows, the arrows step again.
    for (int i = 0; i < 20 && !viewer_->WholeImageInView(); ++i) QTest::keyClick(view, Qt::Key_Minus);
    QVERIFY(viewer_->WholeImageInView());
    QVERIFY(ShownAfter([&] { QTest::keyClick(view, Qt::Key_Down); }, Photo("c.png")));
    QVERIFY(ShownAfter([&] { QTest::keyClick(view, Qt::Key_Up); }, Photo("b.png")));
  }

  void nextAfterOpeningAFileElsewhereWalksItsFolder() {
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("first")); }, Photo("a.png")));
    QVERIFY(ShownAfter([&] { viewer_->OpenFile(Other("y.png")); }, Other("y.png")));
    QCOMPARE(main_->CurrentFolder(), photos_.path());  // the open itself leaves the browser
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Other("z.png")));
    QCOMPARE(main_->CurrentFolder(), other_.path());
    QTRY_COMPARE(main_->FocusedIndex(), 2);
    QVERIFY(ShownAfter([&] { viewer_->OpenFile(Photo("b.png")); }, Photo("b.png")));
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("previous")); }, Photo("a.png")));
    QCOMPARE(main_->CurrentFolder(), photos_.path());
    // Within the browser's own folder nothing changes.
    QVERIFY(ShownAfter([&] { viewer_->OpenFile(Photo("c.png")); }, Photo("c.png")));
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("b.png")));
  }

  void handedOverPathsOpenOrAreSaid() {
    const struct {
      QString path;
      QString shown;  // empty: a notice instead
      QString folder;
    } cases[] = {
        {other_.path(), Other("x.png"), other_.path()},
        {Photo("c.png"), Photo("c.png"), photos_.path()},
        {Photo("gone.png"), {}, photos_.path()},
        {QStringLiteral("/dev/null"), {}, photos_.path()},
    };
    for (const auto& c : cases) {
      if (c.shown.isEmpty()) {
        main_->ReceiveHandOff(c.path);
        const QStringList notices = TakeNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(c.path), qPrintable(notices.first()));
      } else {
        QVERIFY(ShownAfter([&] { main_->ReceiveHandOff(c.path); }, c.shown));
        QVERIFY(TakeNotices().isEmpty());
      }
      QCOMPARE(main_->CurrentFolder(), c.folder);
    }
  }

  void layoutAndTexts() {
    // An empty folder: no zoom figure stands alone in the viewer's status bar.
    QTemporaryDir empty;
    main_->SelectFolder(empty.path());
    QTRY_VERIFY(!main_->FileModel()->Listing());  // the listing runs on a worker
    QTRY_COMPARE(main_->ListCount(), 0);
    QTRY_VERIFY(viewer_->PaneText("stZoom").isEmpty());
    // List mode gives long names the room they need.
    const QString longName = QStringLiteral("a holiday picture with a rather long name, taken at the lake.png");
    QVERIFY(Picture(empty.filePath(longName), Qt::gray));
    main_->FileModel()->Refresh();
    QTRY_COMPARE(main_->ListCount(), 1);
    QVERIFY(main_->FileList()->gridSize().width() > main_->FileList()->fontMetrics().horizontalAdvance(longName));
    // Details: the date column is whole at the browser's usual width; the name has the rest.
    auto* details = main_->findChild<QTreeView*>(QStringLiteral("ShellListDetails"));
    QVERIFY(details);
    main_->SetFileListStyle(shell::TFileListStyle::Details);
    main_->resize(480, 600);  // a quarter of a common screen, the browser's place
    main_->show();
    QTRY_VERIFY(details->isVisible());
    QHeaderView* header = details->header();
    QVERIFY(header->sectionViewportPosition(3) + header->sectionSize(3) <= details->viewport()->width());
    QVERIFY(header->sectionSize(3) >= details->fontMetrics().horizontalAdvance(
                                          QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat)));
    QVERIFY(header->sectionSize(0) >= details->fontMetrics().horizontalAdvance(QStringLiteral("IMG_20261216_120000.jpg")));
    main_->SetFileListStyle(shell::TFileListStyle::List);
    // The Zoom To dialog: a title without the menu's marks, and all of it shown.
    viewer::TfmZoomTo* zoom = viewer_->ZoomDialog();
    program_->Context().languages.ApplyTexts("Zoom To", *zoom);
    QVERIFY(!zoom->windowTitle().contains(QLatin1Char('&')));
    QVERIFY(!zoom->windowTitle().endsWith(QLatin1String("...")));
    zoom->show();
    QTRY_VERIFY(zoom->isVisible());
    QVERIFY(zoom->height() >= zoom->sizeHint().height());
    zoom->hide();
  }

  void aRightClickedThumbnailIsTheShownFile() {
    QVERIFY(ShownAfter([&] { main_->SelectFolder(photos_.path()); }, Photo("a.png")));
    main_->Commands().Execute("actThumbnails");
    auto* thumbs = main_->Thumbnails();
    QTRY_COMPARE(thumbs->Model()->Count(), 3);
    thumbs->show();
    const QPoint third = thumbs->visualRect(thumbs->Model()->index(2)).center();
    QVERIFY(ShownAfter([&] { QTest::mouseClick(thumbs->viewport(), Qt::RightButton, {}, third); }, Photo("c.png")));
    QCOMPARE(main_->FileNumText(), QStringLiteral("File 3 of 3"));
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())  // the file menu the click opened
      if (qobject_cast<QMenu*>(w)) w->close();
    main_->Commands().Execute("actList");
  }

  void cleanupTestCase() { program_.reset(); }
};

QTEST_MAIN(TestEverydayUse)
#include "test_everyday_use.moc"
