// The conversion dialog, its progress dialog and the format options dialog, driven
// through their controls offscreen as a user would.
#include <filesystem>
#include <functional>
#include <thread>

#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "codecs/register_codecs.h"
#include "conversion/dialog/convert_dialog.h"
#include "conversion/dialog/converting_dialog.h"
#include "conversion/dialog/format_options_dialog.h"
#include "tests/conversion/conversion_test_util.h"

using namespace px;
using namespace px::conversion;
using namespace px::conversion::dialog;
namespace fs = std::filesystem;

namespace {

// Converts a filesystem path to the QString form that the dialog's methods and widgets take.
QString QS(const fs::path& p) { return QString::fromStdString(p.string()); }

// One message box the dialog asked for: its icon and text, kept for the tests to inspect.
struct TMessage {
  QMessageBox::Icon icon;
  QString text;
};

// A dialog over a fresh store, with message boxes recorded instead of shown.
struct TFixture {
  // Declared first, so it is destroyed last, after the dialog and the store that write into it.
  test::TempDir dir;
  std::unique_ptr<reg::TRegistryStore> store;
  std::unique_ptr<TfmConvert> dlg;
  std::vector<TMessage> messages;

  // The store is made before the dialog that is built over it, and the member order destroys the
  // dialog first.
  explicit TFixture(shell::TLanguages& languages) {
    store = std::make_unique<reg::TRegistryStore>(dir.path() / "registry.reg");
    dlg = std::make_unique<TfmConvert>(languages, *store);
    // Validation errors and notices are appended to `messages` instead of being shown, so each
    // test can count them and compare their text and icon.
    dlg->message = [this](QMessageBox::Icon icon, const QString& text) { messages.push_back({icon, text}); };
    // Applies the English texts of the "Convert" section, which the label and message comparisons
    // below depend on.
    languages.ApplyTexts("Convert", *dlg);
  }
  // Writes a pattern image (24x16 by default) under the temporary folder, creating its parent
  // folders. A name without a known writer is saved as BMP.
  fs::path Make(const std::string& relative, int w = 24, int h = 16) {
    const fs::path p = dir.path() / relative;
    fs::create_directories(p.parent_path());
    test::SavePattern(p.string(), w, h);
    return p;
  }
  // Runs Convert; the progress dialog is closed with its button once the run is over.
  TfmConverting* RunAndClose() {
    // The connection is made before the click because the click returns only once the progress
    // dialog closes. The singleShot(0) defers pressing Close until control is back in the event
    // loop after runFinished. The connection is then dropped so that a later run on the same
    // progress dialog does not gain a second handler.
    TfmConverting* progress = dlg->Progress();
    QMetaObject::Connection c = QObject::connect(progress, &TfmConverting::runFinished, progress, [progress] {
      QTimer::singleShot(0, progress, [progress] { progress->btCancelDone->click(); });
    });
    dlg->btConvert->click();
    QObject::disconnect(c);
    return progress;
  }
};

}  // namespace

class TestConversionDialog : public QObject {
  Q_OBJECT
  shell::TLanguages languages_;

 private slots:
  // Runs once before every other slot. It registers the codecs and selects English from the
  // language files in the build folder, so text comparisons see fixed strings.
  void initTestCase() {
    RegisterBuiltinCodecs();
    QVERIFY(languages_.Enumerate(fs::path(PX_BINARY_DIR) / "tests" / "Languages"));
    std::string english = "English (EN)";
    QVERIFY(languages_.SelectAtStartup(english));
  }

  // Three sources in three formats, converted to PNG into an output folder that does not exist
  // yet.
  void threeFormatsToPngInANewOutputFolder() {
    TFixture f(languages_);
    const QStringList sources = {QS(f.Make("in/a.bmp")), QS(f.Make("in/b.jpg")), QS(f.Make("in/c.tif"))};
    f.dlg->Prepare(sources, QS(f.dir.path() / "in"));
    QCOMPARE(f.dlg->DstList->count(), 3);
    QCOMPARE(f.dlg->DstLabel->text(), QStringLiteral("Files to convert (3):"));
    // The dialog opens with JPEG as the target, so the extension starts as .jpg.
    QCOMPARE(f.dlg->cbExt->currentText(), QStringLiteral(".jpg"));
    f.dlg->SetTargetFormat(tfPNG);
    QCOMPARE(f.dlg->cbExt->currentText(), QStringLiteral(".png"));
    f.dlg->Edit1->setText(QS(f.dir.path() / "out"));  // missing, its parent exists
    TfmConverting* progress = f.RunAndClose();
    // No message at all also shows that the missing output folder was made without complaint.
    QVERIFY(f.messages.empty());
    QVERIFY(progress->Complete());
    QCOMPARE(progress->lbInfo->text(), QStringLiteral("Conversion complete. Files processed: 3."));
    QCOMPARE(progress->btCancelDone->text(), QStringLiteral("Close"));
    // A finished run leaves the bar at 100 and turns Cancel into Close.
    QCOMPARE(progress->ProgressBar1->value(), 100);
    for (const char* name : {"a.png", "b.png", "c.png"}) {
      TIOParamsVals params;
      const TPxBitmap image = test::LoadImage((f.dir.path() / "out" / name).string(), &params);
      QVERIFY2(image.Width() == 24 && image.Height() == 16, name);
      QCOMPARE(params.FileType, ioPNG);
    }
    // The list stays for another run.
    QCOMPARE(f.dlg->DstList->count(), 3);
  }

  void validationMessages() {
    struct TCase {
      const char* name;
      std::function<void(TFixture&)> arrange;
      QString message;
    };
    // Each case breaks exactly one condition. Pressing Convert must then give exactly one critical
    // message, write no output and never show the progress dialog.
    const TCase cases[] = {
        {"no files", [](TFixture& f) { f.dlg->ExcludeAll(); },
         "There are no files to convert. Add at least one file to the list."},
        {"no format", [](TFixture& f) { f.dlg->cbFormat->setCurrentIndex(-1); }, "Please choose the format to convert to."},
        {"no extension", [](TFixture& f) { f.dlg->cbExt->setCurrentIndex(-1); },
         "Please choose the extension for the converted files."},
        {"no folder", [](TFixture& f) { f.dlg->Edit1->clear(); }, "Please choose the folder for the converted files."},
        {"folder cannot be made", [](TFixture& f) { f.dlg->Edit1->setText(QS(f.dir.path() / "missing" / "out")); },
         "The output folder cannot be created. Check that its parent folder exists and that you may write to it."},
    };
    for (const TCase& c : cases) {
      TFixture f(languages_);
      f.dlg->Prepare({QS(f.Make("a.bmp"))}, QS(f.dir.path()));
      c.arrange(f);
      f.dlg->btConvert->click();
      QVERIFY2(f.messages.size() == 1, c.name);
      QCOMPARE(f.messages[0].text, c.message);
      QCOMPARE(f.messages[0].icon, QMessageBox::Critical);
      // With the default JPEG target, a.jpg would be the output of the one source.
      QVERIFY2(!fs::exists(f.dir.path() / "a.jpg"), c.name);
      QVERIFY2(!f.dlg->Progress()->isVisible(), c.name);
    }
  }

  // Two of the five sources are deleted after they are listed. The run drops them with a single
  // information message, the list and its count shrink to 3, and only the remaining files are
  // converted.
  void absentFilesAreDroppedWithOneMessage() {
    TFixture f(languages_);
    QStringList sources;
    for (const char* n : {"1.bmp", "2.bmp", "3.bmp", "4.bmp", "5.bmp"}) sources << QS(f.Make(std::string("in/") + n));
    f.dlg->Prepare(sources, QS(f.dir.path() / "in"));
    fs::remove(f.dir.path() / "in" / "2.bmp");
    fs::remove(f.dir.path() / "in" / "4.bmp");
    f.dlg->Edit1->setText(QS(f.dir.path() / "out"));
    f.RunAndClose();
    QCOMPARE(f.messages.size(), size_t(1));
    QCOMPARE(f.messages[0].icon, QMessageBox::Information);
    QCOMPARE(f.dlg->DstList->count(), 3);
    QCOMPARE(f.dlg->DstLabel->text(), QStringLiteral("Files to convert (3):"));
    QCOMPARE(f.dlg->SourcePaths().size(), 3);
    for (const char* n : {"1.jpg", "3.jpg", "5.jpg"}) QVERIFY(fs::exists(f.dir.path() / "out" / n));
  }

  // Traces the add rule. The repeated a1 is ignored. a2 has the same name as a1, so it takes a1's
  // place at row 0. A.JPG matches that name regardless of case and takes the row again. a.png
  // differs by extension and is added. notes.txt has no reader and is skipped. Result: {a3, b,
  // ap}.
  void addRuleRemoveAndDrop() {
    TFixture f(languages_);
    const QString a1 = QS(f.Make("x/a.jpg")), a2 = QS(f.Make("y/a.jpg")), a3 = QS(f.Make("z/A.JPG"));
    const QString b = QS(f.Make("x/b.png")), ap = QS(f.Make("x/a.png"));
    f.Make("x/notes.txt");  // saved as BMP under a name without a reader
    f.dlg->Prepare({}, QS(f.dir.path() / "x"));
    f.dlg->AddPaths({a1, b, a1});
    QCOMPARE(f.dlg->SourcePaths(), QStringList({a1, b}));
    f.dlg->AddPaths({a2});
    QCOMPARE(f.dlg->SourcePaths(), QStringList({a2, b}));
    f.dlg->AddPaths({a3, ap, QS(f.dir.path() / "x" / "notes.txt")});
    QCOMPARE(f.dlg->SourcePaths(), QStringList({a3, b, ap}));
    QCOMPARE(f.dlg->DstList->item(0)->text(), QStringLiteral("A.JPG"));

    // Remove exactly the selected entries, names and paths staying paired.
    f.dlg->DstList->item(0)->setSelected(true);
    // Rows 0 and 2 (A.JPG and a.png) are selected and removed, leaving b.png alone and the count
    // label at 1.
    f.dlg->DstList->item(2)->setSelected(true);
    f.dlg->ExcludeBtn->click();
    QCOMPARE(f.dlg->SourcePaths(), QStringList({b}));
    QCOMPARE(f.dlg->DstList->item(0)->text(), QStringLiteral("b.png"));
    QCOMPARE(f.dlg->DstLabel->text(), QStringLiteral("Files to convert (1):"));

    // A folder dropped from a file manager: its images, its subfolders' too when asked.
    f.Make("drop/top.bmp");
    f.Make("drop/sub/deep.tga");
    // Imitates a file manager: a drag-enter and then a drop carrying the folder's URL, both sent
    // to the list's viewport.
    auto drop = [&](const fs::path& folder) {
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(QS(folder))});
      const QPoint at = f.dlg->DstList->viewport()->rect().center();
      QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(f.dlg->DstList->viewport(), &enter);
      QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(f.dlg->DstList->viewport(), &dropped);
    };
    drop(f.dir.path() / "drop");
    // Without subfolders only top.bmp is added, next to b.png. With them, deep.tga joins and
    // top.bmp, already listed, is not repeated.
    QCOMPARE(f.dlg->DstList->count(), 2);
    f.dlg->cbFolders->setChecked(true);
    drop(f.dir.path() / "drop");
    QCOMPARE(f.dlg->DstList->count(), 3);
    QCOMPARE(f.dlg->DstList->item(2)->text(), QStringLiteral("deep.tga"));
  }

  // The source browser shows the folder named folder.png and the two images but not skip.txt. The
  // model fills asynchronously, hence QTRY_COMPARE. Add all then takes only the two images, not
  // the folder.
  void addButtonsWalkTheSourceFolder() {
    TFixture f(languages_);
    f.Make("src/one.bmp");
    f.Make("src/two.png");
    f.Make("src/skip.txt");
    fs::create_directories(f.dir.path() / "src" / "folder.png");
    f.dlg->Prepare({}, QS(f.dir.path() / "src"));
    QTRY_COMPARE(f.dlg->SrcList->model()->rowCount(f.dlg->SrcList->rootIndex()), 3);  // the folder and two images
    f.dlg->IncAllBtn->click();
    QCOMPARE(f.dlg->DstList->count(), 2);
    // Reopening shows JPEG again and an empty list until the browser's selection fills it.
    f.dlg->SetTargetFormat(tfTIFF);
    // Cancel empties the list. The next Prepare with no paths must show the JPEG target again,
    // even though TIFF was chosen before cancelling.
    f.dlg->btCancel->click();
    QCOMPARE(f.dlg->DstList->count(), 0);
    f.dlg->Prepare({}, QS(f.dir.path() / "src"));
    QCOMPARE(f.dlg->cbFormat->currentIndex(), int(tfJPEG));
    QCOMPARE(f.dlg->cbExt->currentText(), QStringLiteral(".jpg"));
  }

  void upperCaseExtension() {
    TFixture f(languages_);
    f.dlg->Prepare({QS(f.Make("in/p.bmp"))}, QS(f.dir.path() / "in"));
    // Index 1 is .jpeg. Checking upper case rewrites the shown extension, and the output file
    // takes that spelling.
    f.dlg->cbExt->setCurrentIndex(1);  // .jpeg
    f.dlg->cbUpperCase->setChecked(true);
    QCOMPARE(f.dlg->cbExt->currentText(), QStringLiteral(".JPEG"));
    f.dlg->Edit1->setText(QS(f.dir.path() / "out"));
    f.RunAndClose();
    QVERIFY(fs::exists(f.dir.path() / "out" / "p.JPEG"));
  }

  void replaceQuestions() {
    using A = TReplaceAnswer;
    struct TCase {
      const char* name;
      std::vector<A> answers;
      std::vector<bool> replaced;
    };
    // Answers are used in order. `replaced[i]` says whether output i was overwritten: the old
    // files hold the 3 bytes "old", so anything longer is a new JPEG. After "skip all" no more
    // questions come, so two answers cover three files.
    const TCase cases[] = {
        {"one by one", {A::Replace, A::Skip, A::Replace}, {true, false, true}},
        {"replace all", {A::ReplaceAll}, {true, true, true}},
        {"skip all after one", {A::Replace, A::SkipAll}, {true, false, false}},
    };
    for (const TCase& c : cases) {
      TFixture f(languages_);
      QStringList sources;
      fs::create_directories(f.dir.path() / "out");
      for (const char* n : {"1", "2", "3"}) {
        sources << QS(f.Make(std::string("in/") + n + ".bmp"));
        test::WriteFile((f.dir.path() / "out" / (std::string(n) + ".jpg")).string(), {'o', 'l', 'd'});
      }
      f.dlg->Prepare(sources, QS(f.dir.path() / "in"));
      f.dlg->Edit1->setText(QS(f.dir.path() / "out"));
      size_t asked = 0;
      f.dlg->askReplace = [&](const TPlannedOutput& o) {
        // The run plans on its own thread; the question must still come to the window's.
        if (o.state != TOutputState::Exists || QThread::currentThread() != qApp->thread()) ++asked;
        return c.answers.at(asked++);
      };
      f.RunAndClose();
      QVERIFY2(asked == c.answers.size(), qPrintable(QStringLiteral("%1: %2").arg(c.name).arg(asked)));
      for (size_t i = 0; i < 3; ++i) {
        const auto bytes = test::ReadFile((f.dir.path() / "out" / (std::to_string(i + 1) + ".jpg")).string());
        QVERIFY2((bytes.size() > 3) == c.replaced[i], c.name);
      }
    }
  }

  // Three images in nested folders, two of them named a.bmp. With subfolders on but the structure
  // not kept, the second a.bmp replaces the first under the plain add rule, giving 2 rows. With
  // the structure kept, entries are named relative to "in", so all 3 stay, such as
  // Photos/May/a.bmp.
  void keepsTheFolderStructure() {
    TFixture f(languages_);
    f.Make("in/Photos/a.bmp", 10, 10);
    f.Make("in/Photos/May/a.bmp", 12, 12);
    f.Make("in/Photos/May/Day/b.bmp", 14, 14);
    f.dlg->Prepare({}, QS(f.dir.path() / "in"));
    f.dlg->cbFolders->setChecked(true);
    f.dlg->AddPaths({QS(f.dir.path() / "in" / "Photos")});
    QCOMPARE(f.dlg->DstList->count(), 2);  // one name, one row: the plain add rule
    f.dlg->ExcludeAll();
    f.dlg->cbKeepStructure->setChecked(true);
    f.dlg->AddPaths({QS(f.dir.path() / "in" / "Photos")});
    QCOMPARE(f.dlg->DstList->count(), 3);
    QCOMPARE(f.dlg->DstList->item(1)->text(), QStringLiteral("Photos/May/a.bmp"));
    f.dlg->SetTargetFormat(tfPNG);
    fs::create_directories(f.dir.path() / "out");
    // The browser is pointed at the still-empty output folder, and the test waits for its empty
    // listing. Finding "Photos" there after the run then shows the view was refreshed.
    f.dlg->SetSourceFolder(QS(f.dir.path() / "out"));
    QTRY_COMPARE(f.dlg->SrcList->model()->rowCount(f.dlg->SrcList->rootIndex()), 0);
    f.dlg->Edit1->setText(QS(f.dir.path() / "out"));
    f.RunAndClose();
    // The source list, shown at the output folder, lists what the run made once it is over.
    auto listed = [&] {
      QStringList names;
      const QModelIndex root = f.dlg->SrcList->rootIndex();
      for (int row = 0; row < f.dlg->SrcList->model()->rowCount(root); ++row)
        names << f.dlg->SrcList->model()->index(row, 0, root).data().toString();
      return names;
    };
    QTRY_VERIFY2(listed().contains(QStringLiteral("Photos")), qPrintable(listed().join(u',')));
    const fs::path out = f.dir.path() / "out" / "Photos";
    // Each output sits at the mirrored path, and its width tells which source it came from: 10, 12
    // or 14.
    QCOMPARE(test::LoadImage((out / "a.png").string()).Width(), 10);
    QCOMPARE(test::LoadImage((out / "May" / "a.png").string()).Width(), 12);
    QCOMPARE(test::LoadImage((out / "May" / "Day" / "b.png").string()).Width(), 14);
  }

  // The question about the existing 1.jpg is answered by pressing cancel first. Although the
  // answer is Replace, the old 3-byte file must survive and 2.jpg must never be written.
  void cancelWhileAskedWritesNothing() {
    TFixture f(languages_);
    fs::create_directories(f.dir.path() / "out");
    test::WriteFile((f.dir.path() / "out" / "1.jpg").string(), {'o', 'l', 'd'});
    f.dlg->Prepare({QS(f.Make("in/1.bmp")), QS(f.Make("in/2.bmp"))}, QS(f.dir.path() / "in"));
    f.dlg->Edit1->setText(QS(f.dir.path() / "out"));
    TfmConverting* progress = f.dlg->Progress();
    f.dlg->askReplace = [&](const TPlannedOutput&) {
      progress->btCancelDone->click();  // the user cancels while the question is up
      return TReplaceAnswer::Replace;
    };
    f.dlg->btConvert->click();  // returns when the progress dialog closes
    progress->Wait();
    QVERIFY(!progress->Complete());
    QCOMPARE(test::ReadFile((f.dir.path() / "out" / "1.jpg").string()).size(), size_t(3));
    QVERIFY(!fs::exists(f.dir.path() / "out" / "2.jpg"));
  }

  void neverWritesOverAnotherSource() {
    TFixture f(languages_);
    const QString bmp = QS(f.Make("x/a.bmp", 24, 16)), png = QS(f.Make("x/a.png", 10, 10));
    f.dlg->Prepare({bmp, png}, QS(f.dir.path() / "x"));
    // Converting to PNG in the sources' own folder turns a.bmp's output into a.png, which is the
    // other source. The question must come exactly once, in the IsOwnSource state.
    f.dlg->SetTargetFormat(tfPNG);  // into the sources' own folder: a.bmp's output is a.png
    std::vector<TOutputState> asked;
    f.dlg->askReplace = [&](const TPlannedOutput& o) {
      asked.push_back(o.state);
      return TReplaceAnswer::Replace;
    };
    TfmConverting* progress = f.RunAndClose();
    QCOMPARE(asked, std::vector<TOutputState>{TOutputState::IsOwnSource});
    const TPxBitmap image = test::LoadImage(png.toStdString());
    QCOMPARE(image.Width(), 10);  // re-encoded in place, never replaced by a.bmp's picture
    // Even after Replace, a.bmp is reported as a failure, and a.png keeps its own 10-pixel
    // picture.
    QVERIFY(progress->mmFailures->toPlainText().contains(QStringLiteral("a.bmp")));
  }

  // Steps that cannot be parsed are rejected before any file is written, with one message starting
  // with the fixed prefix.
  void stepsAndPresets() {
    TFixture f(languages_);
    f.dlg->Prepare({QS(f.Make("in/s.bmp", 24, 16))}, QS(f.dir.path() / "in"));
    f.dlg->Edit1->setText(QS(f.dir.path() / "out"));
    f.dlg->edSteps->setText(QStringLiteral("resize:nonsense"));
    f.dlg->btConvert->click();
    QCOMPARE(f.messages.size(), size_t(1));
    QVERIFY(f.messages[0].text.startsWith(QStringLiteral("The editing steps cannot be used: ")));
    QVERIFY(!fs::exists(f.dir.path() / "out" / "s.jpg"));

    // Saved under a name, chosen again after reopening, the steps run on each image.
    f.dlg->edSteps->setText(QStringLiteral("resize:12x8"));
    f.dlg->SetTargetFormat(tfPNG);
    f.dlg->cbPreset->setEditText(QStringLiteral("Small"));
    // The preset stores the steps together with the PNG target. After cancelling and reopening,
    // choosing "small" finds "Small", so the name is matched regardless of case. Resizing the
    // 24x16 source to 12x8 gives a width of 12.
    QVERIFY(f.dlg->SavePreset());
    f.dlg->btCancel->click();
    f.dlg->Prepare({QS(f.dir.path() / "in" / "s.bmp")}, QS(f.dir.path() / "in"));
    f.dlg->edSteps->clear();
    QCOMPARE(f.dlg->cbPreset->findText(QStringLiteral("Small")), 0);
    f.dlg->ChoosePreset(QStringLiteral("small"));
    QCOMPARE(f.dlg->edSteps->text(), QStringLiteral("resize:12x8"));
    QCOMPARE(f.dlg->cbFormat->currentIndex(), int(tfPNG));
    f.dlg->Edit1->setText(QS(f.dir.path() / "out"));
    f.RunAndClose();
    QCOMPARE(test::LoadImage((f.dir.path() / "out" / "s.png").string()).Width(), 12);
    QVERIFY(f.dlg->DeletePreset());
    // Deleting the only preset leaves the combo empty.
    QCOMPARE(f.dlg->cbPreset->count(), 0);
  }

  void cancelMidwayLeavesOnlyCompleteFiles() {
    TFixture f(languages_);
    QStringList sources;
    // Twelve 1600x1200 images with one job, so the files go one at a time and the label reaches "
    // 2 of " well before the end.
    for (int i = 0; i < 12; ++i) sources << QS(f.Make("in/" + std::to_string(i) + ".bmp", 1600, 1200));
    f.dlg->Prepare(sources, QS(f.dir.path() / "in"));
    f.dlg->SetTargetFormat(tfPNG);
    f.dlg->Edit1->setText(QS(f.dir.path() / "out"));
    f.dlg->jobs = 1;
    TfmConverting* progress = f.dlg->Progress();
    // Cancel as soon as the second file is announced.
    QTimer poll;
    // Polled every millisecond; the click happens inside the event loop that the progress dialog
    // runs while Convert's click is still pending.
    connect(&poll, &QTimer::timeout, progress, [progress] {
      if (progress->isVisible() && progress->lbInfo->text().contains(QStringLiteral(" 2 of ")))
        progress->btCancelDone->click();
    });
    poll.start(1);
    f.dlg->btConvert->click();  // returns when the dialog closes
    poll.stop();
    QVERIFY(!progress->isVisible());
    QVERIFY(!progress->Complete());
    progress->Wait();
    int written = 0;
    // Every file left in the output folder must be a complete PNG that loads at full width.
    // Between 1 and 11 of them, so the cancel landed mid-run without leaving a partial file.
    for (const auto& entry : fs::directory_iterator(f.dir.path() / "out")) {
      QCOMPARE(QString::fromStdString(entry.path().extension().string()), QStringLiteral(".png"));
      const TPxBitmap image = test::LoadImage(entry.path().string());
      QCOMPARE(image.Width(), 1600);
      ++written;
    }
    QVERIFY2(written >= 1 && written < 12, qPrintable(QString::number(written)));
  }

  void optionsReachTheWrittenFiles() {
    TFixture f(languages_);
    f.dlg->Prepare({QS(f.Make("in/q.bmp", 64, 64))}, QS(f.dir.path() / "in"));
    f.dlg->Edit1->setText(QS(f.dir.path() / "out"));
    // JPEG quality 30 through the options page.
    QTimer::singleShot(0, f.dlg.get(), [&] {
      TfmFormatOptions* o = f.dlg->FormatOptionsDialog();
      QVERIFY(o->pcFormatOptions->isTabVisible(tfJPEG));
      QVERIFY(!o->pcFormatOptions->isTabVisible(tfPNG));
      o->seJPEG_Quality->setValue(30);
      o->btOK->click();
    });
    f.dlg->btFormatSettings->click();
    QCOMPARE(f.dlg->Options().JPEG_Quality, 30);
    f.RunAndClose();
    // Standard luminance table entry 16 scaled by 5000/30 %: 27.
    QCOMPARE(test::JpegFirstQuant(test::ReadFile((f.dir.path() / "out" / "q.jpg").string())), 27);

    // PNG interlaced, saved as defaults: only the PNG section is written.
    f.dlg->SetTargetFormat(tfPNG);
    QTimer::singleShot(0, f.dlg.get(), [&] {
      TfmFormatOptions* o = f.dlg->FormatOptionsDialog();
      o->cbPNG_Interlaced->setChecked(true);
      o->cbSaveAsDefaults->setChecked(true);
      o->btOK->click();
    });
    f.dlg->btFormatSettings->click();
    f.RunAndClose();
    const auto png = test::ReadFile((f.dir.path() / "out" / "q.png").string());
    QVERIFY(png.size() > 28);
    // Past the 8-byte signature and the 8 bytes of IHDR length and type, the fields sit at width
    // 16, height 20, depth 24, colour type 25, compression 26, filter 27, so offset 28 is the
    // interlace method.
    QCOMPARE(int(png[28]), 1);  // IHDR interlace method: Adam7
    reg::TRegistryStore reread(f.dir.path() / "registry.reg");
    // Only the PNG section exists in a fresh store read from the same file, holding three values.
    // The JPEG quality was changed without "save as defaults", so no JPEG key exists and the
    // stored quality is the default 80.
    QCOMPARE(reread.ValueNames(reg::THive::CurrentUser, "Software\\Pictoralynx\\Conversion\\PNG").size(), size_t(3));
    QVERIFY(!reread.KeyExists(reg::THive::CurrentUser, "Software\\Pictoralynx\\Conversion\\JPEG"));
    const TConversionOptions stored = LoadConversionOptions(reread);
    QVERIFY(stored.PNG_Interlaced);
    QCOMPARE(stored.JPEG_Quality, 80);  // changed without "save as defaults": not stored
  }

  void newerFormatPagesReachTheWrittenFiles() {
    TFixture f(languages_);
    f.dlg->Prepare({QS(f.Make("in/n.bmp", 64, 64))}, QS(f.dir.path() / "in"));
    struct TCase {
      const char* folder;
      TTargetFormat format;
      std::function<void(TfmFormatOptions&)> set;
    };
    // Each case picks a target, changes one option on its page and converts the same 64x64 image
    // into its own folder, so the outputs can be compared afterwards.
    const TCase cases[] = {
        {"webp", tfWEBP, [](TfmFormatOptions& o) { o.cbWEBP_Lossless->setChecked(true); }},
        {"avif5", tfAVIF, [](TfmFormatOptions& o) { o.seAVIF_Quality->setValue(5); }},
        {"avif95", tfAVIF, [](TfmFormatOptions& o) { o.seAVIF_Quality->setValue(95); }},
        {"jxl", tfJXL, [](TfmFormatOptions& o) { o.cbJXL_Lossless->setChecked(true); }},
        {"gif", tfGIF, [](TfmFormatOptions& o) { o.cbGIF_Interlaced->setChecked(true); }},
        {"pcx", tfPCX, [](TfmFormatOptions& o) { o.cbPCX_Compressed->setChecked(false); }},
        {"jp2_10", tfJP2, [](TfmFormatOptions& o) { o.seJ2000_Rate->setValue(10); }},
        {"jp2_100", tfJP2, [](TfmFormatOptions& o) { o.seJ2000_Rate->setValue(100); }},
        {"ps", tfPS, [](TfmFormatOptions& o) {
           o.sePS_PaperWidth->setValue(300);
           o.rgPS_Compression->SetItemIndex(3);
         }},
        {"pdf", tfPDF, [](TfmFormatOptions& o) { o.rgPDF_Compression->SetItemIndex(4); }},
    };
    for (const TCase& c : cases) {
      f.dlg->SetTargetFormat(c.format);
      QTimer::singleShot(0, f.dlg.get(), [&] {
        TfmFormatOptions* o = f.dlg->FormatOptionsDialog();
        // The options dialog must open on the page of the chosen target, and that page must be
        // offered.
        QVERIFY2(o->pcFormatOptions->isTabVisible(c.format) && o->pcFormatOptions->currentIndex() == c.format,
                 c.folder);
        c.set(*o);
        o->btOK->click();
      });
      f.dlg->btFormatSettings->click();
      f.dlg->Edit1->setText(QS(f.dir.path() / c.folder));
      f.RunAndClose();
    }
    const auto webp = test::ReadFile((f.dir.path() / "webp" / "n.webp").string());
    QVERIFY(webp.size() > 16);
    // Bytes 12–15 of a RIFF WebP file are the first chunk's type, VP8L for the lossless coding.
    QCOMPARE(std::string(webp.begin() + 12, webp.begin() + 16), std::string("VP8L"));  // the lossless coding
    QVERIFY(fs::file_size(f.dir.path() / "avif5" / "n.avif") < fs::file_size(f.dir.path() / "avif95" / "n.avif"));
    TIOParamsVals gif;
    QVERIFY(test::LoadImage((f.dir.path() / "gif" / "n.gif").string(), &gif).Width() == 64);
    QVERIFY(gif.GIF_Interlaced);
    // Byte 2 of a PCX header is the encoding; 0 means uncompressed.
    QCOMPARE(int(test::ReadFile((f.dir.path() / "pcx" / "n.pcx").string()).at(2)), 0);  // encoding: none
    QVERIFY(fs::file_size(f.dir.path() / "jp2_10" / "n.jp2") < fs::file_size(f.dir.path() / "jp2_100" / "n.jp2"));
    const auto text = [&](const char* file) {
      const auto bytes = test::ReadFile((f.dir.path() / file).string());
      return std::string(bytes.begin(), bytes.end());
    };
    // A paper width of 300 shows as a bounding box starting at 0 0 299. Compression choice 3 for
    // PS and 4 for PDF must both produce JPEG (DCT) streams.
    QVERIFY(text("ps/n.ps").find("%%BoundingBox: 0 0 299 ") != std::string::npos);
    QVERIFY(text("ps/n.ps").find("DCTDecode") != std::string::npos);
    QVERIFY(text("pdf/n.pdf").find("/DCTDecode") != std::string::npos);
    const TPxBitmap source = test::LoadImage((f.dir.path() / "in" / "n.bmp").string());
    const TPxBitmap jxl = test::LoadImage((f.dir.path() / "jxl" / "n.jxl").string());
    QCOMPARE(jxl.PixelFormat(), source.PixelFormat());
    // Lossless JPEG XL must give back every byte of each row: 64 pixels times bits per pixel,
    // divided by 8.
    for (int y = 0; y < 64; ++y)
      QVERIFY2(std::equal(source.Scanline(y), source.Scanline(y) + 64 * BitsPerPixel(source.PixelFormat()) / 8,
                          jxl.Scanline(y)),
               qPrintable(QString::number(y)));
  }

  // The options dialog alone, over its own store. It offers 8 TIFF compression choices. A stored
  // quality of 250 is shown clamped to 100. Reset restores the defaults 0 and 80, but Cancel makes
  // Edit return false, leaves the options untouched, hides the page and writes no registry key.
  void optionsDialogResetCancelAndRanges() {
    test::TempDir dir;
    reg::TRegistryStore store(dir.path() / "registry.reg");
    TfmFormatOptions o(store);
    languages_.ApplyTexts("Convert Options", o);
    QCOMPARE(o.rgTIFF_Compression->Count(), 8);
    TConversionOptions options;
    options.TIFF_Compression = 6;
    options.TIFF_JPEGQuality = 250;  // stored out of range: held inside the spin edit's range
    o.Prepare(options, tfTIFF);
    QCOMPARE(o.rgTIFF_Compression->ItemIndex(), 6);
    QCOMPARE(o.seTIFF_JPEGQuality->value(), 100);
    // Reset then Cancel: nothing changes.
    QTimer::singleShot(0, &o, [&] {
      o.btReset->click();
      QCOMPARE(o.rgTIFF_Compression->ItemIndex(), 0);
      QCOMPARE(o.seTIFF_JPEGQuality->value(), 80);
      o.btCancel->click();
    });
    TConversionOptions edited = options;
    QVERIFY(!o.Edit(edited, tfTIFF));
    QVERIFY(edited == options);
    QVERIFY(!o.pcFormatOptions->isTabVisible(tfTIFF));
    QVERIFY(!store.KeyExists(reg::THive::CurrentUser, "Software\\Pictoralynx\\Conversion"));
  }
};

// Builds the application object and runs each private slot as a test, initTestCase first.
QTEST_MAIN(TestConversionDialog)
#include "test_conversion_dialog.moc"
