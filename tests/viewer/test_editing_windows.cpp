// Editing through the running program (offscreen): immediate effects with undo and redo,
// the effects dialog's preview with Cancel and OK, crop of an elliptical selection,
// quarter turns from the toolbar, the resample dialog, the question about unsaved edits,
// and saving: every writable format, a folder that refuses the file, the lossless JPEG path.
#include <unistd.h>

#include <cmath>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFileDialog>
#include <QToolButton>
#include <QtTest>

#include "browser/image_save.h"
#include "browser/main_window.h"
#include "codecs/io/image_io.h"
#include "editing/geometry.h"
#include "shell/app/program.h"
#include "viewer/effects_dialog.h"
#include "viewer/resample_dialog.h"
#include "viewer/viewer_editing.h"
#include "viewer/viewer_window.h"
#include "tests/support/viewer_shown.h"

using namespace px;

namespace {

// A 24-bit picture of colour blocks (few colours, so palette formats keep it exactly).
TPxBitmap Blocks(int w, int h) {
  TPxBitmap b;
  b.Allocate(w, h, px24RGB);
  const TRGB colours[] = {RGBColor(200, 30, 40), RGBColor(20, 180, 60), RGBColor(30, 40, 220), RGBColor(240, 240, 240)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Four columns and two rows of blocks: the column is x * 4 / w, and the lower row shifts the
      // colour index by two. With w = 64 and h = 48, pixel (0, 0) gets index 0, red (200, 30, 40).
      // Pixel (5, 30) gets 0 + 2 * 1 = 2, the blue block, and (20, 30) gets 1 + 2 = 3, the light
      // grey.
      const TRGB c = colours[(x * 4 / w + 2 * (y * 2 / h)) % 4];
      uint8_t* p = b.Scanline(y) + 3 * x;
      // Bytes are stored as B, G, R, the order At reads in reverse.
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  return b;
}

// Saves through the codec layer with default parameters, and success is judged only by the writer
// not setting Aborting. TImageIO takes a non-const pointer, hence the copy of the const argument.
bool Write(const TPxBitmap& picture, const QString& path) {
  TPxBitmap copy = picture;
  TImageIO io(&copy);
  io.Params.ResetAllParameters(&copy);
  io.SaveToFile(QFile::encodeName(path).toStdString());
  return !io.Aborting;
}

// Returns whatever TImageIO loaded into the bitmap; no error is reported, so callers judge the
// result by its size or pixels.
TPxBitmap Read(const QString& path) {
  TPxBitmap b;
  TImageIO io(&b);
  io.Load(QFile::encodeName(path).toStdString());
  return b;
}

// Pixel (x, y) as R, G, B of a 24-bit bitmap.
std::array<int, 3> At(const TPxBitmap& b, int x, int y) {
  const uint8_t* p = b.Scanline(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

// Mean absolute difference per byte over all rows. For example, one channel off by 3 in a 2 x 1
// picture gives 3 / 6 = 0.5. The 1e9 result for bitmaps of different size or not both 24-bit makes
// any limit a test sets fail.
double MeanDifference(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != px24RGB || b.PixelFormat() != px24RGB)
    return 1e9;
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (size_t i = 0; i < a.RowLen(); ++i) sum += std::abs(a.Scanline(y)[i] - b.Scanline(y)[i]);
  return sum / (static_cast<double>(a.RowLen()) * a.Height());
}

// Exact equality: no byte may differ.
bool Same(const TPxBitmap& a, const TPxBitmap& b) { return MeanDifference(a, b) == 0; }

// Runs `act` on the first visible top-level widget named `name` once it shows up (the
// modal dialogs block the test until answered).
void WhenShown(const char* name, std::function<void(QWidget*)> act) {
  // The timer has no parent and deletes itself once it stops, found or not. It keeps firing while
  // a modal dialog's own event loop blocks the test's call, which is how act gets to answer that
  // dialog.
  auto* timer = new QTimer;
  // The counter lives in a shared_ptr because the lambda is not mutable and is copied into the
  // connection.
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, name, act] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->objectName() == QLatin1String(name)) {
        timer->stop();
        timer->deleteLater();
        // PX_SHOT_DIR: keeps a picture of each dialog, for looking at them under a real display.
        if (const QByteArray dir = qgetenv("PX_SHOT_DIR"); !dir.isEmpty()) {
          QTest::qWait(300);
          static int shot = 0;
          w->grab().save(QStringLiteral("%1/%2-%3.png").arg(QString::fromLocal8Bit(dir)).arg(++shot).arg(QLatin1String(name)));
        }
        act(w);
        return;
      }
    // Gives up after 250 ticks of 20 ms, about five seconds, with only a warning; the failure then
    // shows in the test's own checks.
    if (++*tries > 250) {
      qWarning() << "never shown:" << name;
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(20);
}

// Chooses `path` in the save dialog and confirms it.
void Answer(QFileDialog* d, const QString& path) {
  // The folder is set first, then the bare file name is typed into the dialog's own name field, as
  // a user would.
  d->setDirectory(QFileInfo(path).absolutePath());
  auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  QVERIFY(name);
  name->setText(QFileInfo(path).fileName());
  QTRY_COMPARE(d->selectedFiles().value(0), path);  // a real display changes folders later
  // Accepting goes through the dialog, so the program receives the chosen file as if it had been
  // confirmed by hand.
  static_cast<QDialog*>(d)->accept();
}

// Presses the push button with that object name inside box; a missing button fails the test with
// its name as the message.
void Click(QWidget* box, const char* button) {
  auto* b = box->findChild<QPushButton*>(QLatin1String(button));
  QVERIFY2(b, button);
  b->click();
}

}  // namespace

class TestEditingWindows : public QObject {
  Q_OBJECT
  QTemporaryDir home_, photos_, elsewhere_;
  std::unique_ptr<app::TProgram> program_;
  browser::TfmMainForm* main_ = nullptr;
  viewer::TfmViewer* viewer_ = nullptr;
  TPxBitmap blocks_ = Blocks(64, 48);

  QString Photo(const char* name) const { return photos_.filePath(QLatin1String(name)); }
  // The bitmap behind the viewer's image view, read after each command to see its effect.
  const TPxBitmap& Shown() const { return *viewer_->ImageView()->Image()->bitmap; }
  viewer::TViewerEditing& Editing() { return viewer_->Editing(); }
  // Returns what the command list's Execute reports; each test checks it with QVERIFY.
  bool Execute(const char* command) { return program_->Context().commands->Execute(command); }

  bool ShownAfter(const std::function<void()>& step, const QString& path) {
    return test::ShownAfter(viewer_, step, path);
  }
  // Brings name into the viewer and waits until it is shown. Returns false on a timeout or when
  // the file is not in the list.
  bool Open(const char* name) {
    // A refill of the list (the saved file appearing) may still be opening the current file.
    QTest::qWait(50);
    if (!QTest::qWaitFor([&] { return !viewer_->Loader().Busy(); })) return false;
    // Shown already (maybe edited and marked saved by an earlier test): read it again.
    if (viewer_->State().CurrentFileName == Photo(name) && !Editing().Editor().Modified())
      return ShownAfter([&] { viewer_->LoadSelected(); }, Photo(name));
    // The list may be refilling.
    QTest::qWaitFor([&] { return main_->FileModel()->RowOfName(QLatin1String(name)) >= 0; });
    // Looked up again after the wait, since the wait alone does not say whether the row appeared.
    const int row = main_->FileModel()->RowOfName(QLatin1String(name));
    if (row < 0) {
      qWarning() << name << "is not listed";
      return false;
    }
    // Selecting the row in the file list is what opens the file in the viewer.
    return ShownAfter([&] { main_->FileList()->setCurrentIndex(main_->FileModel()->index(row, 0)); }, Photo(name));
  }

 private slots:
  void initTestCase() {
    // Home and configuration point into the temporary folder before the program is made, so it
    // starts from settings kept there.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    program_ = std::make_unique<app::TProgram>();
    // Prepare gets a socket path inside the temporary home and must report Running before Start is
    // called.
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
    main_ = program_->MainForm();
    viewer_ = program_->Viewer();
    QVERIFY(main_ && viewer_);
    viewer_->resize(600, 450);
    // The viewer may start hidden; the actViewer command opens it.
    if (!viewer_->isVisible()) program_->Context().commands->Execute("actViewer");
    // Written after the codecs are registered.
    QVERIFY(Write(blocks_, Photo("a_blocks.png")));
    QVERIFY(Write(Blocks(40, 30), Photo("b_small.png")));
    // The JPEG copy of the blocks is the one the lossless save test turns later.
    QVERIFY(Write(Blocks(64, 48), Photo("c_photo.jpg")));
    QVERIFY(Write(Blocks(400, 300), Photo("d_wide.png")));
    // Selecting the folder must end with a_blocks.png shown in the viewer.
    QVERIFY(ShownAfter([&] { main_->SelectFolder(photos_.path()); }, Photo("a_blocks.png")));
  }

  void undoAndRedoThroughTheViewer() {
    QVERIFY(Open("a_blocks.png"));
    // A freshly opened file has nothing to undo.
    QVERIFY(!program_->Context().commands->Action("actUndo")->isEnabled());
    QVERIFY(Execute("actNegative"));
    // The negative of the top-left red block (200, 30, 40) is 255 minus each channel: (55, 225,
    // 215).
    QCOMPARE(At(Shown(), 0, 0), (std::array<int, 3>{55, 225, 215}));
    QVERIFY(Editing().Editor().Modified());
    QVERIFY(program_->Context().commands->Action("actUndo")->isEnabled());
    QVERIFY(Execute("actUndo"));
    QVERIFY(Same(Shown(), blocks_));
    QVERIFY(program_->Context().commands->Action("actRedo")->isEnabled());
    QVERIFY(!Editing().Editor().Modified());  // back where the file was
    QVERIFY(Execute("actRedo"));
    QCOMPARE(At(Shown(), 0, 0), (std::array<int, 3>{55, 225, 215}));

    // An immediate effect clears redo; a dialog page keeps it.
    QVERIFY(Execute("actUndo"));
    QVERIFY(Execute("actConvertToGray"));
    // Undo had left a redo entry; the gray conversion dropped it.
    QVERIFY(!Editing().Editor().History().CanRedo());
    QVERIFY(Execute("actUndo"));
    QVERIFY(Editing().Editor().History().CanRedo());
    // The Gamma page is answered with 2.0 and OK once it shows; Execute below blocks until then.
    WhenShown("TfmEffects", [](QWidget* w) {
      auto* d = static_cast<viewer::TfmEffects*>(w);
      d->SetValue("Effects_Gamma", 2.0);
      Click(d, "btOK");
    });
    QVERIFY(Execute("actGamma"));
    QVERIFY(Editing().Editor().History().CanRedo());
    QCOMPARE(Editing().Editor().History().UndoCaption(), std::string("Gamma Correction"));

    // Ten entries at most.
    for (int i = 0; i < 11; ++i) QVERIFY(Execute("actNegative"));
    // Eleven negatives on top of the gamma entry still leave a count of ten.
    QCOMPARE(Editing().Editor().History().UndoCount(), size_t{10});
    // Marking saved keeps the next Open from meeting the unsaved-edits question and lets Open
    // reload the file from disk.
    Editing().Editor().MarkSaved();
  }

  void effectsKeepToTheSelection() {
    QVERIFY(Open("a_blocks.png"));
    using platform::TMouseTool;
    // Each shape has one point inside and one outside; only the inside point may change.
    const struct {
      platform::TSelectionShape shape;
      QPoint inside, outside;
    } cases[] = {
        {{TMouseTool::Rectangle, QRectF(2.4, 3.6, 10, 8), {}, {}}, {5, 6}, {20, 6}},
        {{TMouseTool::Polygon, {}, QPolygonF({{0, 0}, {30, 0}, {0, 20}}), {}}, {3, 3}, {40, 40}},
        {{TMouseTool::Lasso, {}, QPolygonF({{40, 30}, {60, 30}, {60, 45}}), {}}, {58, 40}, {45, 40}},
        {{TMouseTool::MagicWand, {}, {}, {5, 30}}, {5, 40}, {20, 30}},  // the blue block only
    };
    // For the wand case, the start (5, 30) has colour index 2 in Blocks. Point (5, 40) lies in the
    // same blue block, and (20, 30) lies in the grey block next to it.
    for (const auto& c : cases) {
      viewer_->ImageView()->SetSelectionShape(c.shape);
      QVERIFY(viewer_->ImageView()->HasSelection());
      QVERIFY(Execute("actNegative"));
      const auto in = At(blocks_, c.inside.x(), c.inside.y());
      // Inside, each channel is inverted from the original blocks, since every case ends with an
      // undo.
      QCOMPARE(At(Shown(), c.inside.x(), c.inside.y()), (std::array<int, 3>{255 - in[0], 255 - in[1], 255 - in[2]}));
      QCOMPARE(At(Shown(), c.outside.x(), c.outside.y()), At(blocks_, c.outside.x(), c.outside.y()));
      QVERIFY(Execute("actUndo"));
    }
    // Cleared so later tests start without a selection, which crop and the effects would otherwise
    // act on.
    viewer_->ImageView()->ClearSelection();
    Editing().Editor().MarkSaved();
  }

  void previewThenCancelLeavesThePixels_OkApplies() {
    QVERIFY(Open("b_small.png"));
    // Copied so that the check after Cancel compares against the pixels from before the dialog.
    const TPxBitmap before = Shown();
    bool previewed = false;
    WhenShown("TfmEffects", [&](QWidget* w) {
      auto* d = static_cast<viewer::TfmEffects*>(w);
      // This command opens the effects dialog with only the Contrast page visible.
      QCOMPARE(d->VisiblePages(), QStringList{QStringLiteral("Contrast")});
      d->SetValue("Effects_Brightness", 50);
      // Waits until the preview for brightness 50 is computed before checking that it holds a
      // picture.
      QTRY_VERIFY(d->PreviewReady());
      previewed = d->PreviewLabel()->pixmap().width() > 0;
      Click(d, "btCancel");
    });
    QVERIFY(Execute("actContrastAndBrightness"));
    QVERIFY(previewed);
    // Cancel left the pixels alone and added no undo entry.
    QVERIFY(Same(Shown(), before));
    QVERIFY(!Editing().Editor().History().CanUndo());

    WhenShown("TfmEffects", [](QWidget* w) {
      static_cast<viewer::TfmEffects*>(w)->SetValue("Effects_Gamma", 2.0);
      Click(w, "btOK");
    });
    QVERIFY(Execute("actGamma"));
    // 255 * (v / 255) ^ (1 / 2) for each channel of the top-left block (200, 30, 40).
    auto gamma = [](int v) { return static_cast<int>(std::lround(255 * std::sqrt(v / 255.0))); };
    const auto p = At(Shown(), 0, 0);
    // Traced: 200 gives 255 * sqrt(0.784), about 225.8, so 226; 30 gives about 87.46, so 87; 40
    // gives about 100.99, so 101. Each channel may be off by one level.
    QVERIFY(std::abs(p[0] - gamma(200)) <= 1 && std::abs(p[1] - gamma(30)) <= 1 && std::abs(p[2] - gamma(40)) <= 1);
    // Only the gamma step counts; the cancelled preview left nothing behind.
    QCOMPARE(Editing().Editor().History().UndoCount(), size_t{1});
    Editing().Editor().MarkSaved();
  }

  void cropOfAnEllipseAndQuarterTurns() {
    QVERIFY(Open("a_blocks.png"));
    // An ellipse inscribed in the 40 x 30 rectangle at (4, 6).
    viewer_->ImageView()->SetSelectionShape({platform::TMouseTool::Ellipse, QRectF(4, 6, 40, 30), {}, {}});
    QVERIFY(Execute("actCrop"));
    QCOMPARE(Shown().Width(), 40);
    QCOMPARE(Shown().Height(), 30);
    const QColor back = viewer_->ImageView()->BackgroundColor();
    // The corners of the bounding box lie outside the ellipse and are filled with the view's
    // background colour.
    QCOMPARE(At(Shown(), 0, 0), (std::array<int, 3>{back.red(), back.green(), back.blue()}));
    QCOMPARE(At(Shown(), 39, 29), (std::array<int, 3>{back.red(), back.green(), back.blue()}));
    // The crop centre (20, 15) is (4 + 20, 6 + 15) = (24, 21) in the original.
    QCOMPARE(At(Shown(), 20, 15), At(blocks_, 24, 21));
    // Cropping uses up the selection.
    QVERIFY(!viewer_->ImageView()->HasSelection());
    // Without a selection: unchanged, but one more undo entry.
    QVERIFY(Execute("actCrop"));
    QCOMPARE(Editing().Editor().History().UndoCount(), size_t{2});

    // Kept to check the turns against.
    const TPxBitmap cropped = Shown();
    // The two toolbar buttons are found by object name; the test uses the first as a left turn and
    // the second as a right turn.
    auto* left = viewer_->findChild<QToolButton*>(QStringLiteral("RzToolButton10"));
    auto* right = viewer_->findChild<QToolButton*>(QStringLiteral("RzToolButton12"));
    left->click();
    // A 40 x 30 picture turned a quarter becomes 30 wide and 40 high.
    QCOMPARE(Shown().Width(), 30);
    QCOMPARE(At(Shown(), 0, 39), At(cropped, 0, 0));  // top-left went to bottom-left
    right->click();
    QVERIFY(Same(Shown(), cropped));
    // Four more right turns make a full circle and land back on the cropped picture.
    for (int i = 0; i < 4; ++i) right->click();
    QVERIFY(Same(Shown(), cropped));
    Editing().Editor().MarkSaved();
  }

  void rotatePageTurnsByAnyAngle() {
    // Negative then undo leaves a redo entry, so the check below can see that the Rotate page
    // keeps it.
    QVERIFY(Open("b_small.png"));
    QVERIFY(Execute("actNegative"));
    QVERIFY(Execute("actUndo"));
    WhenShown("TfmEffects", [](QWidget* w) {
      auto* d = static_cast<viewer::TfmEffects*>(w);
      QCOMPARE(d->VisiblePages(), QStringList{QStringLiteral("Rotate")});
      d->SetValue("Effects_Angle", 30);
      QTRY_VERIFY(d->PreviewReady());
      Click(d, "btOK");
    });
    QVERIFY(Execute("actRotate"));
    int w = 0, h = 0;
    // The expected canvas for 40 x 30 turned by 30 degrees comes from editing::RotatedSize.
    editing::RotatedSize(40, 30, 30, w, h);
    QCOMPARE(Shown().Width(), w);
    QCOMPARE(Shown().Height(), h);
    const QColor back = viewer_->ImageView()->BackgroundColor();
    // The top-left corner falls outside the turned picture and shows the background.
    QCOMPARE(At(Shown(), 0, 0), (std::array<int, 3>{back.red(), back.green(), back.blue()}));
    QVERIFY(Editing().Editor().History().CanRedo());  // the page keeps redo
    // A turn by an arbitrary angle is not marked as a lossless transform.
    QVERIFY(!Editing().Editor().LosslessTransform());
    Editing().Editor().MarkSaved();
  }

  void resampleDialogKeepsProportions() {
    QVERIFY(Open("d_wide.png"));
    // A typed width must fill in the height in proportion to 400 x 300: 200 gives 150, and 301
    // gives 225.75, shown as 226.
    struct {
      const char* width;
      const char* height;
    } typed[] = {{"200", "150"}, {"301", "226"}};
    for (const auto& t : typed) {
      WhenShown("TfmResample", [&](QWidget* w) {
        auto* d = static_cast<viewer::TfmResample*>(w);
        // The width is replaced by real key presses rather than by setting the text.
        d->Edit1->selectAll();
        QTest::keyClicks(d->Edit1, QLatin1String(t.width));
        QCOMPARE(d->Edit2->text(), QLatin1String(t.height));
        // Filter choice 5 is stored in the settings; this is checked after the loop.
        d->ComboBox1->setCurrentIndex(5);
        Click(d, "Button1");
      });
      QVERIFY(Execute("actResample"));
      QCOMPARE(Shown().Width(), QByteArray(t.width).toInt());
      QCOMPARE(Shown().Height(), QByteArray(t.height).toInt());
      // Undo returns to 400 x 300 before the next size is typed.
      QVERIFY(Execute("actUndo"));
    }
    QCOMPARE(program_->Context().settings.ResampleFilter, 5);
    WhenShown("TfmResample", [](QWidget* w) {
      auto* d = static_cast<viewer::TfmResample*>(w);
      // A width of 0 leaves the picture 400 wide.
      d->Edit1->setText(QStringLiteral("0"));
      Click(d, "Button1");
    });
    QVERIFY(Execute("actResample"));
    QCOMPARE(Shown().Width(), 400);
    QVERIFY(!Editing().Editor().History().CanRedo());  // the dialog leaves nothing to redo
    Editing().Editor().MarkSaved();
  }

  void unsavedEditsAreAskedAbout() {
    QVERIFY(Open("a_blocks.png"));
    QVERIFY(Execute("actNegative"));
    // Kept to show that Cancel left exactly these pixels.
    const TPxBitmap edited = Shown();
    // Cancel: the edited picture stays, and so does its list item.
    WhenShown("UnsavedEditsQuestion", [](QWidget* w) { Click(w, "Cancel"); });
    main_->NavigateTo(QStringLiteral("next"));
    QVERIFY(Same(Shown(), edited));
    QCOMPARE(viewer_->State().CurrentFileName, Photo("a_blocks.png"));
    // The file list's focus stays on the edited file as well.
    QCOMPARE(main_->ListPath(main_->FocusedIndex()), Photo("a_blocks.png"));
    // Closing the viewer asks as well; Cancel keeps it open.
    WhenShown("UnsavedEditsQuestion", [](QWidget* w) { Click(w, "Cancel"); });
    viewer_->close();
    QVERIFY(viewer_->isVisible());
    // Quitting asks; Cancel keeps the program running.
    WhenShown("UnsavedEditsQuestion", [](QWidget* w) { Click(w, "Cancel"); });
    // close returns false while the question is cancelled, and the context is not flagged as
    // closing.
    QVERIFY(!main_->close());
    QVERIFY(!program_->Context().closing);
    // Discard: the next image opens.
    WhenShown("UnsavedEditsQuestion", [](QWidget* w) { Click(w, "Discard"); });
    // Discard drops the edit and moves on to the next file, b_small.png.
    QVERIFY(ShownAfter([&] { main_->NavigateTo(QStringLiteral("next")); }, Photo("b_small.png")));
    QVERIFY(!Editing().Editor().Modified());
  }

  void everyWritableFormatReopens() {
    // Limits are mean byte differences: 6 for jpg and 4 for jp2 and j2k. For wbmp, 200 means only
    // the size is checked. For ico, -2 means it must read back but is not compared; for ps and
    // pdf, -1 means they need not read back at all.
    struct {
      const char* ext;
      double meanLimit;  // 0: lossless; < 0: written but not read back (no reader)
    } formats[] = {{"tif", 0}, {"gif", 0}, {"jpg", 6}, {"pcx", 0}, {"bmp", 0},  {"ico", -2},   {"png", 0},  {"tga", 0},
                   {"ppm", 0}, {"wbmp", 200}, {"jp2", 4}, {"j2k", 4}, {"ps", -1}, {"pdf", -1}, {"psd", 0}, {"dcx", 0}};
    // Conversion options from the user registry are passed to every writer.
    const auto options = conversion::LoadConversionOptions(reg::UserRegistry());
    // Square: icons are written square.
    const TPxBitmap picture = Blocks(48, 48);
    for (const auto& f : formats) {
      const QString path = elsewhere_.filePath(QStringLiteral("out.") + QLatin1String(f.ext));
      // An empty string means the file was written; otherwise the string holds the reason it was
      // not.
      const std::string why = browser::WritePicture(picture, nullptr, true, QFile::encodeName(path).toStdString(), options);
      QVERIFY2(why.empty(), (std::string(f.ext) + ": " + why).c_str());
      QVERIFY2(QFileInfo(path).size() > 0, f.ext);
      TPxBitmap back = Read(path);
      // Only formats marked -1 may read back empty.
      QVERIFY2(!back.IsEmpty() || f.meanLimit == -1, f.ext);
      // The icon writer adds its standard sizes; the largest is what reads back.
      if (f.meanLimit < 0) continue;
      QVERIFY2(back.Width() == 48 && back.Height() == 48,
               (std::string(f.ext) + " reads back as " + std::to_string(back.Width()) + "x" + std::to_string(back.Height())).c_str());
      if (f.meanLimit >= 200) continue;  // one bit per pixel: the size is what can be compared
      TPxBitmap rgb = back;
      // Palette and gray results are expanded to B, G, R so that MeanDifference, which rejects
      // anything but 24-bit, can compare them.
      if (rgb.PixelFormat() != px24RGB) {
        TPxBitmap converted;
        converted.Allocate(rgb.Width(), rgb.Height(), px24RGB);
        for (int y = 0; y < rgb.Height(); ++y)
          for (int x = 0; x < rgb.Width(); ++x) {
            uint8_t* p = converted.Scanline(y) + 3 * x;
            const uint8_t* s = rgb.Scanline(y);
            if (rgb.PixelFormat() == px8p) {
              const TRGB c = rgb.Palette()[s[x]];
              p[0] = c.b, p[1] = c.g, p[2] = c.r;
            } else if (rgb.PixelFormat() == px8g) {
              p[0] = p[1] = p[2] = s[x];
            }
          }
        rgb = std::move(converted);
      }
      const double mean = MeanDifference(rgb, picture);
      QVERIFY2(mean <= f.meanLimit, (std::string(f.ext) + " differs by " + std::to_string(mean)).c_str());
    }
  }

  void saveThroughTheDialogShowsTheSavedFile() {
    QVERIFY(Open("b_small.png"));
    // The flip marks the picture modified, so actSave has something to write.
    QVERIFY(Execute("actFlipHorizontally"));
    const TPxBitmap flipped = Shown();
    WhenShown("dlgSave", [this](QWidget* w) {
      auto* d = static_cast<QFileDialog*>(w);
      // The dialog opens on the third entry of SaveFilterList and proposes the current name with a
      // .jpg extension.
      QCOMPARE(d->selectedNameFilter(), browser::SaveFilterList()[2]);
      QCOMPARE(QFileInfo(d->selectedFiles().value(0)).fileName(), QStringLiteral("b_small.jpg"));
      // The answer overrides both with e_saved.png in the photos folder.
      Answer(d, Photo("e_saved.png"));
    });
    // After saving, the viewer shows the new file.
    QVERIFY(ShownAfter([&] { QVERIFY(Execute("actSave")); }, Photo("e_saved.png")));
    QVERIFY(Same(Read(Photo("e_saved.png")), flipped));
    // The folder saved into is remembered as SavePath.
    QCOMPARE(QString::fromStdString(program_->Context().settings.SavePath), photos_.path());
    // The new file appears in the list and takes the focus.
    QCOMPARE(main_->ListPath(main_->FocusedIndex()), Photo("e_saved.png"));
  }

  void aFolderThatRefusesTheFileKeepsTheOldOne() {
    const QString folder = elsewhere_.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    const QString old = folder + QStringLiteral("/keep.png");
    QVERIFY(Write(Blocks(8, 8), old));
    QFile f(old);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    // The owner keeps full rights on elsewhere_; others may only read and enter it, which matters
    // when the save runs as nobody.
    QFile::setPermissions(elsewhere_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther);
    // The locked folder can be read and entered, but no file can be created or replaced in it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QVERIFY(Open("a_blocks.png"));
    QVERIFY(Execute("actNegative"));
    QString reported;
    WhenShown("dlgSave", [&](QWidget* w) {
      auto* d = static_cast<QFileDialog*>(w);
      // The dialog's own overwrite question is answered by the test's accept.
      d->setOption(QFileDialog::DontConfirmOverwrite, true);
      Answer(d, old);
    });
    WhenShown("SaveFailed", [&](QWidget* w) {
      // The message box text is kept to check that it names the file.
      reported = static_cast<QMessageBox*>(w)->text();
      static_cast<QMessageBox*>(w)->accept();
    });
    // Permissions do not hold back the superuser; the save runs as nobody then.
    const bool root = geteuid() == 0;
    if (root) QVERIFY(seteuid(65534) == 0);
    // The result is not checked; the save is expected to fail.
    Execute("actSave");
    if (root) QVERIFY(seteuid(0) == 0);
    main_->FileModel()->Refresh();  // a refill meanwhile ran as nobody
    QVERIFY2(reported.contains(QStringLiteral("keep.png")), qPrintable(reported));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The old file's bytes are unchanged.
    QCOMPARE(f.readAll(), bytes);
    QVERIFY(Editing().Editor().Modified());  // nothing was saved
    // No temporary or partial file is left beside keep.png.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    Editing().Editor().MarkSaved();
  }

  void losslessJpegSaveOfATurnedPicture() {
    QVERIFY(Open("c_photo.jpg"));
    // The decoded pixels before any turn, the base of the expected picture.
    const TPxBitmap decoded = Shown();
    viewer_->findChild<QToolButton*>(QStringLiteral("RzToolButton12"))->click();
    QVERIFY(Execute("actFlipVertically"));
    TPxBitmap expected = decoded;
    // The right turn plus the vertical flip must match RotateQuarter by -1 followed by Flip on the
    // decoded pixels.
    QCOMPARE(editing::RotateQuarter(expected, -1), editing::TEditStatus::Done);
    QCOMPARE(editing::Flip(expected, editing::TFlip::Vertical), editing::TEditStatus::Done);
    QVERIFY(Same(Shown(), expected));
    const QString target = elsewhere_.filePath(QStringLiteral("turned.jpg"));
    WhenShown("dlgSave", [&](QWidget* w) {
      Answer(static_cast<QFileDialog*>(w), target);
    });
    // The question about saving a turned JPEG is answered with the Lossless button.
    WhenShown("LosslessQuestion", [](QWidget* w) { Click(w, "Lossless"); });
    QVERIFY(Execute("actSave"));
    // Moved, not encoded again: it decodes to the turned picture (chroma upsampling may
    // round a level differently once turned).
    TPxBitmap fromFile = Read(Photo("c_photo.jpg"));
    QCOMPARE(editing::RotateQuarter(fromFile, -1), editing::TEditStatus::Done);
    QCOMPARE(editing::Flip(fromFile, editing::TFlip::Vertical), editing::TEditStatus::Done);
    const double mean = MeanDifference(Read(target), fromFile);
    QVERIFY2(mean < 0.5, qPrintable(QString::number(mean)));
    // The lossless save clears the modified flag.
    QVERIFY(!Editing().Editor().Modified());
  }
};

// QTEST_MAIN runs the private slots in order, so later tests rely on the viewer state that earlier
// ones leave.
QTEST_MAIN(TestEditingWindows)
#include "test_editing_windows.moc"
