// The running program (offscreen) moving images in and out: clipboard round trips, Open
// URL against a loopback server, printing to a PDF file through the print preview,
// scanning with SANE's test backend, the wallpaper commands; every failure ends in a
// message and leaves the shown image as it was.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMessageBox>
#include <QMimeData>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "browser/main_window.h"
#include "browser/scan_source_dialog.h"
#include "browser/url_dialog.h"
#include "codecs/io/image_io.h"
#include "editing/geometry.h"
#include "platform/desktop/wallpaper.h"
#include "platform/qt/clipboard_image.h"
#include "platform/registry/registry_store.h"
#include "shell/app/program.h"
#include "shell/scan_settings.h"
#include "shell/url_history.h"
#include "tests/support/test_support.h"
#include "viewer/viewer_window.h"

using namespace px;

namespace {

// Answers every message box that opens, keeping its text.
class MessageCatcher {
 public:
  MessageCatcher() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          texts_ << box->text();
          box->done(QMessageBox::Ok);
        }
    });
    timer_.start(20);
  }
  QStringList& Texts() { return texts_; }

 private:
  QTimer timer_;
  QStringList texts_;
};

// Runs `f` once the modal dialog that the next step opens is running.
void WhenDialogOpens(std::function<void()> f) { QTimer::singleShot(50, std::move(f)); }

test::RgbaImage Rgba(const TPxBitmap& b) { return test::ToRgba(b); }

}  // namespace

class TestExchangeCommands : public QObject {
  Q_OBJECT
  QTemporaryDir home_;
  test::TempDir sane_;
  std::unique_ptr<app::TProgram> program_;
  browser::TfmMainForm* main_ = nullptr;
  viewer::TfmViewer* viewer_ = nullptr;
  std::unique_ptr<test::ChildProcess> server_;
  std::string base_;
  test::TempDir served_;

  void Run(const char* action) { main_->Commands().Action(action)->trigger(); }

  // Shows `bitmap` as if it had been pasted, without going through the clipboard.
  void Show(const TPxBitmap& bitmap) {
    TPxBitmap copy(bitmap);
    QVERIFY(viewer_->ShowUnsavedImage(std::move(copy)));
  }

  bool Shows(const TPxBitmap& expected) {
    const auto shown = viewer_->ShownBitmap();
    return shown && shown->Width() == expected.Width() && shown->Height() == expected.Height() &&
           test::MaxDifference(Rgba(*shown), Rgba(expected)) == 0;
  }

  // Draws a rectangle selection with the mouse (image pixels at 100%); its bounds, or an
  // empty rectangle when the platform made none.
  QRect SelectRectangle(QPoint from, QPoint to) {
    platform::TImageView* view = viewer_->ImageView();
    view->SetZoom(100);
    view->SetViewXY(0, 0);
    view->SetMouseTool(platform::TMouseTool::Rectangle);
    const QPoint origin = view->ImageRectInViewport().topLeft().toPoint();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, origin + from);
    QTest::mouseMove(view->viewport(), origin + (from + to) / 2);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, origin + to);
    view->SetMouseTool(platform::TMouseTool::Scroll);
    return view->HasSelection() ? view->Selection().boundingRect().toRect() : QRect();
  }

  void SetSaneBackends(const std::string& backends) {
    test::WriteFile(sane_.file("dll.conf"), std::vector<uint8_t>(backends.begin(), backends.end()));
  }

 private slots:
  void initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", "");  // no desktop to tell: the wallpaper must say so
    // SANE reads its configuration folder once per process: set it before anything scans.
    qputenv("SANE_CONFIG_DIR", QByteArray::fromStdString(sane_.path().string()));
    const std::string testConf =
        "resolution_min 1.0\nresolution_max 1200.0\nresolution_quant 1.0\nresolution 50.0\n"
        "geometry_min 0.0\ngeometry_max 200.0\ngeometry_quant 1.0\nbr_x 80.0\nbr_y 100.0\n";
    test::WriteFile(sane_.file("test.conf"), std::vector<uint8_t>(testConf.begin(), testConf.end()));
    SetSaneBackends("");

    program_ = std::make_unique<app::TProgram>();
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
    main_ = program_->MainForm();
    viewer_ = program_->Viewer();
    QVERIFY(main_ && viewer_);
    viewer_->resize(500, 400);
    viewer_->show();
    // The start folder is listed in the background; its end clears the viewer, which must
    // not fall into a test.
    QSignalSpy listed(main_->FileModel(), &platform::TFileListModel::listFilled);
    listed.wait(3000);
  }

  void cleanupTestCase() {
    server_.reset();
    program_.reset();
  }

  // Copy then paste gives the same pixels, as a new unsaved image with the paste's panes.
  void copyThenPasteGivesTheSamePixels() {
    const TPxBitmap pattern = test::MakePattern(300, 200);
    Show(pattern);
    QApplication::clipboard()->clear();
    Run("actCopyImage");
    QVERIFY(platform::ClipboardHasImage());
    Show(test::MakePattern(20, 10));
    Run("actPasteImage");
    QVERIFY(Shows(pattern));
    QCOMPARE(viewer_->PaneText("stResolution"), QStringLiteral("300x200x24b"));
    QCOMPARE(viewer_->PaneText("stFileType"), QString());
    QCOMPARE(viewer_->PaneText("stFileName"), QString());
    QCOMPARE(viewer_->windowTitle(), QStringLiteral("Pictoralynx"));
    QVERIFY(viewer_->State().CurrentFileName.isEmpty());
    QCOMPARE(main_->FileNumText(), QString());
    // The paste is an edit: undo brings back the picture it replaced.
    QVERIFY(main_->Commands().Action("actUndo")->isEnabled());
    Run("actUndo");
    QVERIFY(Shows(test::MakePattern(20, 10)));
  }

  // Transparency survives the round trip.
  void copyOfATransparentPicture() {
    TPxBitmap pattern = test::MakePattern(40, 30);
    TPxBitmap& alpha = pattern.EnsureAlpha();
    for (int y = 0; y < 30; ++y) std::fill_n(alpha.Scanline(y), 20, uint8_t{0});  // left half clear
    Show(pattern);
    QApplication::clipboard()->clear();
    Run("actCopyImage");
    const std::optional<TPxBitmap> copied = platform::PasteImageFromClipboard();
    QVERIFY(copied && copied->HasAlpha());
    QCOMPARE(copied->Width(), 40);
    const test::RgbaImage got = Rgba(*copied), want = Rgba(pattern);
    for (size_t i = 0; i < want.pixels.size(); i += 4) {
      QCOMPARE(got.pixels[i + 3], want.pixels[i + 3]);
      if (want.pixels[i + 3] == 255)
        QVERIFY(std::equal(&got.pixels[i], &got.pixels[i + 3], &want.pixels[i]));
    }
  }

  // A PNG put there by another program (no Qt image form, only the encoded file).
  void pasteOfAForeignPng() {
    const TPxBitmap pattern = test::MakePattern(64, 48);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(platform::BitmapToQImage(pattern).save(&buffer, "PNG"));
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    QApplication::clipboard()->setMimeData(data);
    Run("actPasteImage");
    QVERIFY(Shows(pattern));
    QCOMPARE(viewer_->PaneText("stResolution"), QStringLiteral("64x48x24b"));
  }

  // A selection is copied as its own area: a rectangle exactly, other pixels left out.
  void copyOfARectangularSelection() {
    const TPxBitmap pattern = test::MakePattern(200, 150);
    Show(pattern);
    const QRect selected = SelectRectangle({10, 20}, {110, 80});
    if (selected.isEmpty()) QSKIP("the offscreen platform did not make a selection from the mouse");
    platform::TImageView* view = viewer_->ImageView();
    Run("actCopyImage");
    const std::optional<TPxBitmap> copied = platform::PasteImageFromClipboard();
    QVERIFY(copied);
    QCOMPARE(copied->Width(), selected.width());
    QCOMPARE(copied->Height(), selected.height());
    TPxBitmap expected(pattern);
    QVERIFY(editing::Crop(expected, {selected.x(), selected.y(), selected.width(), selected.height()}) ==
            editing::TEditStatus::Done);
    QCOMPARE(test::MaxDifference(Rgba(*copied), Rgba(expected)), 0);
    view->ClearSelection();
  }

  // With a selection the clipboard's picture is stretched over it; the rest stays.
  void pasteIntoARectangularSelection() {
    const TPxBitmap pattern = test::MakePattern(200, 150);
    Show(pattern);
    const QRect selected = SelectRectangle({30, 40}, {130, 90});
    if (selected.isEmpty()) QSKIP("the offscreen platform did not make a selection from the mouse");
    QImage red(7, 5, QImage::Format_RGB888);
    red.fill(QColor(255, 0, 0));
    QApplication::clipboard()->setImage(red);
    Run("actPasteImage");
    const auto shown = viewer_->ShownBitmap();
    QVERIFY(shown);
    QCOMPARE(viewer_->PaneText("stResolution"), QStringLiteral("200x150x24b"));
    const test::RgbaImage after = Rgba(*shown), before = Rgba(pattern);
    int wrongInside = 0, wrongOutside = 0;
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) {
        const size_t i = (static_cast<size_t>(y) * 200 + x) * 4;
        if (selected.contains(x, y)) {
          wrongInside += std::abs(after.pixels[i] - 255) > 1 || after.pixels[i + 1] > 1 || after.pixels[i + 2] > 1;
        } else {
          wrongOutside += after.pixels[i] != before.pixels[i] || after.pixels[i + 1] != before.pixels[i + 1] ||
                          after.pixels[i + 2] != before.pixels[i + 2];
        }
      }
    QCOMPARE(wrongInside, 0);
    QCOMPARE(wrongOutside, 0);
  }

  void pasteWithoutAnImageSaysSoAndKeepsThePicture() {
    const TPxBitmap pattern = test::MakePattern(30, 20);
    Show(pattern);
    QApplication::clipboard()->setText(QStringLiteral("just words"));
    MessageCatcher messages;
    Run("actPasteImage");
    QTRY_COMPARE(messages.Texts().size(), 1);
    QCOMPARE(messages.Texts()[0], QStringLiteral("The clipboard holds no image."));
    QVERIFY(Shows(pattern));
  }

  void openUrlLoadsByContentOrSaysWhyNot() {
    const TPxBitmap pattern = test::MakePattern(40, 30);
    {
      TPxBitmap copy(pattern);
      TImageIO io(&copy);
      io.SaveToFile(served_.file("pattern.png"));
      QVERIFY(!io.Aborting);
    }
    test::WriteFile(served_.file("page.html"), {'<', 'p', '>', 'h', 'i'});
    server_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        test::SystemPython(), PX_SOURCE_DIR "/tests/platform/net/loopback_server.py", served_.path().string()});
    QVERIFY2(!server_->FirstLine().empty(), "the loopback server did not start");
    base_ = "http://127.0.0.1:" + server_->FirstLine();

    auto open = [&](const std::string& url) {
      WhenDialogOpens([url] {
        auto* dialog = qobject_cast<browser::TfmURL*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->cbURL->setEditText(QString::fromStdString(url));
        dialog->btOpen->click();
      });
      Run("actURL");
    };

    const TPxBitmap before = test::MakePattern(16, 16);
    Show(before);
    struct Case {
      std::string path;
      const char* message;  // empty: the image is shown
    } cases[] = {
        {"/file/pattern.png?type=application/octet-stream", ""},
        {"/status/404", "The server answered with error 404."},
        {"/file/page.html?type=text/html", "The address does not lead to an image in a format this program reads."},
    };
    for (const Case& c : cases) {
      Show(before);
      MessageCatcher messages;
      const std::string url = base_ + c.path;
      open(url);
      if (*c.message) {
        QTRY_COMPARE(messages.Texts().size(), 1);
        QVERIFY2(messages.Texts()[0].startsWith(QLatin1String(c.message)), qPrintable(messages.Texts()[0]));
        QVERIFY2(Shows(before), c.path.c_str());
      } else {
        QTRY_VERIFY(Shows(pattern));
        QVERIFY(messages.Texts().isEmpty());
        QCOMPARE(viewer_->PaneText("stFileName"), QString::fromStdString(url));
        QCOMPARE(viewer_->PaneText("stResolution"), QStringLiteral("40x30x24b"));
        QVERIFY2(viewer_->windowTitle().contains(QLatin1String("pattern.png")), qPrintable(viewer_->windowTitle()));
        QVERIFY(!main_->Commands().Action("actUndo")->isEnabled());  // another image: nothing to undo
      }
      QTRY_VERIFY(!viewer_->TaskRunning());
    }
    // The dialog wrote its list: the last address first, each once.
    const std::vector<std::string> history = shell::LoadUrlHistory(reg::UserRegistry());
    QCOMPARE(history.size(), size_t(3));
    QCOMPARE(history[0], base_ + cases[2].path);
    QCOMPARE(history[2], base_ + cases[0].path);
    open(base_ + cases[0].path);
    QTRY_VERIFY(Shows(pattern));
    QTRY_VERIFY(!viewer_->TaskRunning());
    QCOMPARE(shell::LoadUrlHistory(reg::UserRegistry()).front(), base_ + cases[0].path);
    QCOMPARE(shell::LoadUrlHistory(reg::UserRegistry()).size(), size_t(3));
  }

  // A server that sends nothing: Cancel in the viewer's bar ends the download at once,
  // without a message, and the picture stays.
  void cancelStopsADownload() {
    QVERIFY(server_);
    const TPxBitmap before = test::MakePattern(16, 16);
    Show(before);
    MessageCatcher messages;
    WhenDialogOpens([this] {
      auto* dialog = qobject_cast<browser::TfmURL*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      dialog->cbURL->setEditText(QString::fromStdString(base_ + "/slow"));
      dialog->btOpen->click();
    });
    Run("actURL");
    QVERIFY(viewer_->TaskRunning());
    auto* cancel = viewer_->findChild<QToolButton*>(QStringLiteral("btCancelTask"));
    QVERIFY(cancel && cancel->isVisible());
    QElapsedTimer clock;
    clock.start();
    cancel->click();
    QTRY_VERIFY(!viewer_->TaskRunning());
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(!cancel->isVisible());
    QTest::qWait(100);
    QVERIFY(messages.Texts().isEmpty());
    QVERIFY(Shows(before));
  }

  // The print preview prints the picture on one page, fitted and centred.
  void printThroughThePreviewToAPdf() {
    if (!test::HaveTool("pdfimages")) QSKIP("poppler's pdfimages is not installed");
    Show(test::MakePattern(300, 200));
    const QString pdf = home_.filePath(QStringLiteral("printed.pdf"));
    int previewPages = 0;
    WhenDialogOpens([&] {
      auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
      QVERIFY(preview);
      auto* widget = preview->findChild<QPrintPreviewWidget*>();
      QVERIFY(widget);
      previewPages = widget->pageCount();
      preview->printer()->setOutputFormat(QPrinter::PdfFormat);
      preview->printer()->setOutputFileName(pdf);
      widget->print();
      preview->accept();
    });
    MessageCatcher messages;
    Run("actPrint");
    QCOMPARE(previewPages, 1);
    QVERIFY(messages.Texts().isEmpty());
    const std::string list = test::RunCommand("pdfimages -list " + test::ShellQuote(pdf.toStdString()));
    // One image of the picture's own size (page, number, type, width, height).
    QVERIFY2(list.find("image     300   200") != std::string::npos, list.c_str());
  }

  // A printer that cannot be opened (here a PDF in a folder that does not exist).
  void aFailedPrintSaysSo() {
    Show(test::MakePattern(30, 20));
    WhenDialogOpens([&] {
      auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
      QVERIFY(preview);
      preview->printer()->setOutputFormat(QPrinter::PdfFormat);
      preview->printer()->setOutputFileName(home_.filePath(QStringLiteral("missing/folder/printed.pdf")));
      preview->findChild<QPrintPreviewWidget*>()->print();
      preview->accept();
    });
    MessageCatcher messages;
    Run("actPrint");
    QTRY_COMPARE(messages.Texts().size(), 1);
    QVERIFY2(messages.Texts()[0].startsWith(QLatin1String("The image could not be printed.")),
             qPrintable(messages.Texts()[0]));
  }

  void printingOnePixelSaysSo() {
    Show(test::MakePattern(1, 1));
    MessageCatcher messages;
    Run("actPrint");
    QTRY_COMPARE(messages.Texts().size(), 1);
    QCOMPARE(messages.Texts()[0], QStringLiteral("The image is too small to print."));
  }

  void scanningWithoutADeviceSaysSo() {
    SetSaneBackends("");
    const TPxBitmap before = test::MakePattern(16, 16);
    Show(before);
    MessageCatcher messages;
    Run("actSelectSource");
    QTRY_COMPARE_WITH_TIMEOUT(messages.Texts().size(), 1, 20000);
    QVERIFY2(messages.Texts()[0].startsWith(QLatin1String("No scanner was found.")), qPrintable(messages.Texts()[0]));
    QTRY_VERIFY(!viewer_->TaskRunning());
    Run("actAquire");
    QTRY_COMPARE_WITH_TIMEOUT(messages.Texts().size(), 2, 20000);
    QVERIFY2(messages.Texts()[1].startsWith(QLatin1String("No scanner was found.")), qPrintable(messages.Texts()[1]));
    QVERIFY(Shows(before));
  }

  // The chooser offers the test device; the mode and resolution chosen there are kept
  // and the scan uses them.
  void selectSourceThenAcquireShowsTheScan() {
    if (!QFileInfo::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1")) &&
        !QFileInfo::exists(QStringLiteral("/usr/lib/sane/libsane-test.so.1")))
      QSKIP("SANE's test backend is not installed");
    SetSaneBackends("test\n");
    QStringList offered;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* chooser = qobject_cast<browser::TfmSelectSource*>(QApplication::activeModalWidget())) {
        for (int i = 0; i < chooser->cbSource->count(); ++i) offered << chooser->cbSource->itemText(i);
        chooser->cbMode->setCurrentIndex(1);  // grey
        chooser->seResolution->setValue(50);
        chooser->btOK->click();
      }
    });
    poll.start(20);
    Run("actSelectSource");
    QTRY_VERIFY_WITH_TIMEOUT(!offered.isEmpty(), 20000);
    QVERIFY2(offered.front().contains(QLatin1String("(test:0)")), qPrintable(offered.join(QLatin1Char(','))));
    QTRY_VERIFY(!viewer_->TaskRunning());
    const shell::TScanSettings kept = shell::LoadScanSettings(reg::UserRegistry());
    QCOMPARE(kept.source, std::string("test:0"));
    QCOMPARE(kept.mode, std::string("Gray"));
    QCOMPARE(kept.resolution, 50);

    Show(test::MakePattern(16, 16));
    MessageCatcher messages;
    Run("actAquire");
    QTRY_VERIFY_WITH_TIMEOUT(!viewer_->TaskRunning(), 20000);
    QVERIFY2(messages.Texts().isEmpty(), qPrintable(messages.Texts().join(QLatin1Char('\n'))));
    const auto shown = viewer_->ShownBitmap();
    QVERIFY(shown);
    // 80 x 100 mm at the chosen 50 dpi (the default would be 300).
    QCOMPARE(shown->Width(), 157);
    QCOMPARE(shown->Height(), 196);
    QCOMPARE(viewer_->PaneText("stResolution"), QStringLiteral("157x196x24b"));
    QVERIFY(viewer_->State().CurrentFileName.isEmpty());
  }

  // No desktop to tell: the file and the classic values are written, and the user hears
  // that the desktop was not changed.
  void stretchedWallpaperWritesItsValuesAndSaysTheDesktopWasNotTold() {
    const TPxBitmap pattern = test::MakePattern(48, 32);
    Show(pattern);
    MessageCatcher messages;
    Run("actSetStreched");
    QTRY_COMPARE(messages.Texts().size(), 1);
    QVERIFY2(messages.Texts()[0].contains(QLatin1String("could not be told")), qPrintable(messages.Texts()[0]));
    auto& store = reg::UserRegistry();
    const auto value = [&](const char* name) {
      const auto v = store.GetValue(reg::THive::CurrentUser, platform::kDesktopKey, name);
      return v ? v->text : std::string("(none)");
    };
    QCOMPARE(value("TileWallpaper"), std::string("0"));
    QCOMPARE(value("WallpaperStyle"), std::string("2"));
    const std::string file = value("Wallpaper");
    QVERIFY2(messages.Texts()[0].contains(QString::fromStdString(file)), qPrintable(messages.Texts()[0]));
    TPxBitmap written;
    TImageIO io(&written);
    io.LoadFromFile(file);
    QVERIFY(!io.Aborting);
    QCOMPARE(test::MaxDifference(Rgba(written), Rgba(pattern)), 0);
  }
};

QTEST_MAIN(TestExchangeCommands)
#include "test_exchange_commands.moc"
