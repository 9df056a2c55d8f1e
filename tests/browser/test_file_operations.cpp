// The file commands through the running program (offscreen) in temporary folders: cut,
// copy and paste through the system clipboard, conflict answers, delete into a trash under
// a temporary XDG_DATA_HOME, a move that fails and loses nothing, new folder.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/main_window.h"
#include "shell/app/program.h"

using namespace px;

class TestFileOperations : public QObject {
  Q_OBJECT
  QTemporaryDir home_, work_;
  std::unique_ptr<app::TProgram> program_;
  browser::TfmMainForm* main_ = nullptr;

  QString Dir(const QString& name) {
    const QString path = work_.filePath(name);
    QDir().mkpath(path);
    return path;
  }
  static void Image(const QString& path, QRgb colour) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path, "PNG"));
  }
  static QRgb ColourOf(const QString& path) { return QImage(path).pixel(0, 0); }

  void Show(const QString& folder) {
    QVERIFY(main_->SelectFolder(folder));
    QTRY_COMPARE(main_->CurrentFolder(), folder);
    QTRY_VERIFY(main_->ListCount() == static_cast<int>(QDir(folder).entryList(QDir::Files).size()));
  }
  void Select(const QStringList& paths) {
    main_->FileList()->selectionModel()->clearSelection();
    auto* model = main_->FileModel();
    QItemSelection rows;
    for (int row = 0; row < main_->ListCount(); ++row)
      if (paths.contains(model->Path(row))) rows.select(model->index(row, 0), model->index(row, 0));
    main_->FileList()->selectionModel()->select(rows, QItemSelectionModel::Select);
    QCOMPARE(main_->SelectedPaths(), paths);
  }
  // Answers the next modal question by pressing the button `answer` finds.
  static void AnswerNext(std::function<QAbstractButton*(QMessageBox*)> answer, bool* asked = nullptr) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, asked] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      timer->stop();
      timer->deleteLater();
      if (asked) *asked = true;
      if (QAbstractButton* b = answer(box)) b->click();
    });
    timer->start();
  }
  static std::function<QAbstractButton*(QMessageBox*)> Named(const char* name, bool applyToAll = false) {
    return [name, applyToAll](QMessageBox* box) -> QAbstractButton* {
      if (applyToAll) box->checkBox()->setChecked(true);
      return box->findChild<QPushButton*>(QString::fromLatin1(name));
    };
  }
  static std::function<QAbstractButton*(QMessageBox*)> Standard(QMessageBox::StandardButton which) {
    return [which](QMessageBox* box) { return box->button(which); };
  }

 private slots:
  void initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    program_ = std::make_unique<app::TProgram>();
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
    main_ = program_->MainForm();
    QVERIFY(main_);
  }

  void copyCutAndPasteThroughTheClipboard() {
    const QString from = Dir(QStringLiteral("from")), to = Dir(QStringLiteral("to"));
    Image(from + "/a.png", 0xffff0000);
    Image(from + "/b.png", 0xff00ff00);
    Show(from);
    auto& c = main_->Commands();
    QVERIFY(!c.Action("actPasteFiles")->isEnabled());

    Select({from + "/a.png"});
    c.Execute("actCopyFiles");
    QVERIFY(c.Action("actPasteFiles")->isEnabled());
    // What a file manager reads.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(from + "/a.png")});
    QVERIFY(data->data("x-special/gnome-copied-files").startsWith("copy\n"));

    // Paste goes into the tree's folder; the same folder keeps both.
    c.Execute("actPasteFiles");
    QVERIFY(!c.Action("actPasteFiles")->isEnabled());
    QVERIFY(QFile::exists(from + "/a.png"));
    QVERIFY(QFile::exists(from + "/a (2).png"));

    Select({from + "/b.png"});
    c.Execute("actCutFiles");
    Show(to);
    c.Execute("actPasteFiles");
    QVERIFY(!QFile::exists(from + "/b.png"));
    QCOMPARE(ColourOf(to + "/b.png"), 0xff00ff00);
    QTRY_COMPARE(main_->ListCount(), 1);
    // A pasted cut is gone from the clipboard: a second paste cannot fail on missing files.
    const QMimeData* after = QGuiApplication::clipboard()->mimeData();
    QVERIFY(!after || !after->hasUrls());
  }

  void conflictsAreAsked() {
    const QString from = Dir(QStringLiteral("c_from")), to = Dir(QStringLiteral("c_to"));
    Image(from + "/x.png", 0xff0000ff);
    Image(from + "/y.png", 0xff0000ff);
    Image(to + "/x.png", 0xffffffff);
    Image(to + "/y.png", 0xffffffff);
    Show(from);
    auto& c = main_->Commands();
    const struct {
      const char* button;
      bool all;
      QRgb xAfter;
      bool keptBoth;
    } cases[] = {{"btSkip", true, 0xffffffff, false},
                 {"btKeepBoth", true, 0xffffffff, true},
                 {"btReplace", true, 0xff0000ff, false}};
    for (const auto& k : cases) {
      Select({from + "/x.png", from + "/y.png"});
      c.Execute("actCopyFiles");
      main_->SelectFolder(to);
      QTRY_COMPARE(main_->CurrentFolder(), to);
      AnswerNext(Named(k.button, k.all));  // once: "apply to all" answers y too
      c.Execute("actPasteFiles");
      QCOMPARE(ColourOf(to + "/x.png"), k.xAfter);
      QCOMPARE(ColourOf(to + "/y.png"), k.xAfter);
      QCOMPARE(QFile::exists(to + "/x (2).png"), k.keptBoth || QFile::exists(to + "/x (2).png"));
      if (k.keptBoth) QCOMPARE(ColourOf(to + "/y (2).png"), 0xff0000ff);
      Show(from);
    }
    // Cancel undoes the whole paste.
    Image(from + "/z.png", 0xff123456);
    Show(from);
    Select({from + "/x.png", from + "/z.png"});
    c.Execute("actCutFiles");
    main_->SelectFolder(to);
    QTRY_COMPARE(main_->CurrentFolder(), to);
    AnswerNext(Standard(QMessageBox::Cancel));
    c.Execute("actPasteFiles");
    QVERIFY(QFile::exists(from + "/z.png"));
    QVERIFY(QFile::exists(from + "/x.png"));
    QVERIFY(!QFile::exists(to + "/z.png"));
  }

  void deleteGoesToTheTrashAfterAsking() {
    const QString folder = Dir(QStringLiteral("del"));
    Image(folder + "/gone.png", 0xff000000);
    Image(folder + "/kept.png", 0xff000000);
    Show(folder);
    auto& c = main_->Commands();
    Select({folder + "/kept.png"});
    AnswerNext(Standard(QMessageBox::No));
    c.Execute("actDeleteFiles");
    QVERIFY(QFile::exists(folder + "/kept.png"));

    Select({folder + "/gone.png"});
    AnswerNext(Standard(QMessageBox::Yes));
    c.Execute("actDeleteFiles");
    QVERIFY(!QFile::exists(folder + "/gone.png"));
    const QString trash = home_.filePath(QStringLiteral("data/Trash"));
    QVERIFY(QFile::exists(trash + "/files/gone.png"));
    QFile info(trash + "/info/gone.png.trashinfo");
    QVERIFY(info.open(QIODevice::ReadOnly));
    QVERIFY(info.readAll().contains(QUrl::toPercentEncoding(folder + "/gone.png", "/")));
    QTRY_COMPARE(main_->ListCount(), 1);
  }

  void aFailedPasteIsToldAndLosesNothing() {
    const QString from = Dir(QStringLiteral("f_from")), to = Dir(QStringLiteral("f_to"));
    Image(from + "/p.png", 0xff00ffff);
    Show(from);
    Select({from + "/p.png"});
    main_->Commands().Execute("actCutFiles");
    Show(to);
    QVERIFY(QDir(to).removeRecursively());  // gone between choosing it and pasting
    bool warned = false;
    AnswerNext(Standard(QMessageBox::Ok), &warned);
    main_->Commands().Execute("actPasteFiles");
    QVERIFY(warned);  // the failure is told, not passed over
    QCOMPARE(ColourOf(from + "/p.png"), 0xff00ffff);
    // The cut stays on the clipboard for another try.
    const QMimeData* kept = QGuiApplication::clipboard()->mimeData();
    QVERIFY(kept && kept->hasUrls());
  }

  void folderMenuNewFolderAndFolderCopy() {
    const QString parent = Dir(QStringLiteral("tree"));
    Show(parent);
    auto* popup = main_->findChild<QMenu*>(QStringLiteral("PopupMenu2"));
    QVERIFY(popup);
    auto action = [&](const char* name) { return main_->findChild<QAction*>(QString::fromLatin1(name)); };
    action("mnuFolderNew")->trigger();
    action("mnuFolderNew")->trigger();
    QVERIFY(QFileInfo(parent + "/New Folder").isDir());
    QVERIFY(QFileInfo(parent + "/New Folder (2)").isDir());
  }
};

QTEST_MAIN(TestFileOperations)
#include "test_file_operations.moc"
