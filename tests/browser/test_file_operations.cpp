// The file commands through the running program (offscreen) in temporary folders: cut,
// copy and paste through the system clipboard, conflict answers, delete into a trash under
// a temporary XDG_DATA_HOME, a move that fails and loses nothing, new folder, copy/move
// to a folder with its history, favourites, properties; history and favourites across a
// restart.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "browser/copy_move_dialog.h"
#include "browser/favorite_input.h"
#include "browser/main_window.h"
#include "browser/properties_dialog.h"
#include "codecs/io/format_registry.h"
#include "platform/registry/registry_store.h"
#include "shell/app/program.h"
#include "shell/history_list.h"

using namespace px;

// QtTest runs the private slots in declaration order against one program started in initTestCase,
// so the slots share its state. work_ holds every test folder, and home_ holds the environment,
// trash and stored settings. Later slots rely on earlier ones, such as the Pictures favourite the
// restart slot expects.
class TestFileOperations : public QObject {
  Q_OBJECT
  QTemporaryDir home_, work_;
  // Owns the running program; the restart slot destroys it and StartProgram makes a new one.
  std::unique_ptr<app::TProgram> program_;
  // Borrowed from program_, so it dangles after program_ is reset until StartProgram sets it
  // again.
  browser::TfmMainForm* main_ = nullptr;

  // Makes the folder under work_ with any parents and returns its path; asking again for the same
  // name reuses the folder.
  QString Dir(const QString& name) {
    const QString path = work_.filePath(name);
    QDir().mkpath(path);
    return path;
  }
  // Writes a 4×4 PNG filled with one colour. A failed QVERIFY here returns only from this helper,
  // so the calling slot carries on.
  static void Image(const QString& path, QRgb colour) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path, "PNG"));
  }
  // Each test file gets its own fill colour, so the top-left pixel tells which source a copy came
  // from.
  static QRgb ColourOf(const QString& path) { return QImage(path).pixel(0, 0); }

  // Waits until the browser shows folder and its list has one row per file, so a following Select
  // finds every row.
  void Show(const QString& folder) {
    QVERIFY(main_->SelectFolder(folder));
    QTRY_COMPARE(main_->CurrentFolder(), folder);
    QTRY_VERIFY(main_->ListCount() == static_cast<int>(QDir(folder).entryList(QDir::Files).size()));
  }
  // Selects exactly the list rows whose paths are given, then checks that the browser reports the
  // same list. The comparison is order-sensitive, so callers must pass paths in the order
  // SelectedPaths returns them.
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
    // The timer must be started before the command runs, because the question's modal loop keeps
    // Execute from returning. Polling every 20 ms from inside that loop finds the box. Until a box
    // shows, the timer stays armed and would answer one from a later step.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, asked] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      timer->stop();
      timer->deleteLater();
      // This is set before the click, so the caller learns a box was shown even when answer finds
      // no button; in that case the box stays open.
      if (asked) *asked = true;
      if (QAbstractButton* b = answer(box)) b->click();
    });
    timer->start();
  }
  // Runs `act` on the next modal dialog of type T once it shows.
  template <class T>
  static void WhenShown(std::function<void(T*)> act) {
    // Uses the same polling as AnswerNext, but act runs inside the dialog's own loop, so Execute
    // returns only after act closes the dialog. A failing check in act returns from act before its
    // closing click.
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
      auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      act(dialog);
    });
    timer->start();
  }
  // Reads what was stored, not what the dialog shows, in stored order.
  QStringList StoredHistory() {
    QStringList out;
    for (const std::string& f : shell::LoadCopyMoveHistory(reg::UserRegistry())) out << QString::fromStdString(f);
    return out;
  }
  QStringList FavoriteItems() {
    QStringList out;
    const auto items = main_->findChild<QMenu*>(QStringLiteral("mnuFavorites"))->actions();
    // mid(2) drops the first two actions, and a separator becomes "-". After Pictures is added,
    // the list reads {"-", "Pictures"}.
    for (QAction* a : items.mid(2)) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  }
  // A failed QCOMPARE returns from here before Start, so main_ is only refreshed when Prepare
  // answers Running.
  void StartProgram() {
    program_ = std::make_unique<app::TProgram>();
    QCOMPARE(program_->Prepare({}, home_.filePath(QStringLiteral("socket"))), app::TProgram::TStart::Running);
    int code = -1;
    QVERIFY(program_->Start({}, code));
    main_ = program_->MainForm();
    QVERIFY(main_);
  }

  // Finds the button by object name. applyToAll first ticks the box's check box, so one answer
  // covers the remaining conflicts.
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
  // The variables must be set before the first start so that settings, the trash and stored data
  // land inside home_ rather than the real home.
  void initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
    qputenv("PICTORALYNX_CONFIG_DIR", home_.filePath(QStringLiteral("px")).toUtf8());
    StartProgram();
  }

  void copyCutAndPasteThroughTheClipboard() {
    const QString from = Dir(QStringLiteral("from")), to = Dir(QStringLiteral("to"));
    Image(from + "/a.png", 0xffff0000);
    Image(from + "/b.png", 0xff00ff00);
    Show(from);
    auto& c = main_->Commands();
    // Paste must stay disabled until something is copied.
    QVERIFY(!c.Action("actPasteFiles")->isEnabled());

    Select({from + "/a.png"});
    c.Execute("actCopyFiles");
    QVERIFY(c.Action("actPasteFiles")->isEnabled());
    // What a file manager reads.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(from + "/a.png")});
    // The GNOME clipboard format puts the operation word on its first line.
    QVERIFY(data->data("x-special/gnome-copied-files").startsWith("copy\n"));

    // Paste goes into the tree's folder; the same folder keeps both.
    c.Execute("actPasteFiles");
    // Pasting, even a copy, leaves Paste disabled.
    QVERIFY(!c.Action("actPasteFiles")->isEnabled());
    QVERIFY(QFile::exists(from + "/a.png"));
    // No AnswerNext is armed, so this passes only if a same-folder paste renames to "a (2).png"
    // without asking.
    QVERIFY(QFile::exists(from + "/a (2).png"));

    Select({from + "/b.png"});
    c.Execute("actCutFiles");
    Show(to);
    c.Execute("actPasteFiles");
    QVERIFY(!QFile::exists(from + "/b.png"));
    QCOMPARE(ColourOf(to + "/b.png"), 0xff00ff00);
    // The list of to refreshes asynchronously, hence QTRY.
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
    // Source files are blue and target files white, so a replace turns the target blue. The rounds
    // run in this order, and the target keeps what each one leaves.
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
      // The right side accepts an existing x (2).png in any round, so this only requires it after
      // keep-both. The copy made then stays for the replace round.
      QCOMPARE(QFile::exists(to + "/x (2).png"), k.keptBoth || QFile::exists(to + "/x (2).png"));
      if (k.keptBoth) QCOMPARE(ColourOf(to + "/y (2).png"), 0xff0000ff);
      // Going back to the source lets the next Select find its rows.
      Show(from);
    }
    // Cancel undoes the whole paste.
    Image(from + "/z.png", 0xff123456);
    Show(from);
    // z has no counterpart in to, so its staying put shows that the cancel also reaches files that
    // needed no answer.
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
    // XDG_DATA_HOME from initTestCase puts the trash at data/Trash, with the file under files and
    // a .trashinfo under info.
    const QString trash = home_.filePath(QStringLiteral("data/Trash"));
    QVERIFY(QFile::exists(trash + "/files/gone.png"));
    QFile info(trash + "/info/gone.png.trashinfo");
    QVERIFY(info.open(QIODevice::ReadOnly));
    // The info file holds the original path percent-encoded, with "/" left as is.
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
    // The same colour at the source shows the failed cut moved nothing.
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
    // The second folder gets the " (2)" suffix beside the first.
    action("mnuFolderNew")->trigger();
    QVERIFY(QFileInfo(parent + "/New Folder").isDir());
    QVERIFY(QFileInfo(parent + "/New Folder (2)").isDir());
    // The newest folder becomes the tree's, its name open for editing.
    QTRY_COMPARE(main_->TreeFolder(), parent + "/New Folder (2)");
    auto* editor = main_->FolderTree()->findChild<QLineEdit*>();
    QVERIFY(editor && editor->isVisible());
    QCOMPARE(editor->text(), QStringLiteral("New Folder (2)"));
    // Escape leaves the name editor so it is not left open over later slots.
    QTest::keyClick(editor, Qt::Key_Escape);
  }

  void copyAndMoveToAFolderWithItsHistory() {
    const QString from = Dir(QStringLiteral("cm_from")), a = Dir(QStringLiteral("cm_a")), b = Dir(QStringLiteral("cm_b"));
    Image(from + "/one.png", 0xff010203);
    Image(from + "/two.png", 0xff040506);
    // Seeded before the dialog opens: a first, then a folder that does not exist, so lbHistory row
    // 1 is the missing one.
    shell::SaveCopyMoveHistory(reg::UserRegistry(), {a.toStdString(), "/no/such/folder"});
    Show(from);
    auto& c = main_->Commands();

    // Copy: the history's first entry is offered; a folder that does not exist cannot be
    // confirmed; a folder already in the history moves to the top instead of repeating.
    Select({from + "/one.png"});
    QString caption;
    WhenShown<browser::TfmCopyMove>([&](browser::TfmCopyMove* d) {
      caption = d->windowTitle();
      QCOMPARE(d->cbDestination->currentText(), a);
      QCOMPARE(d->lbHistory->count(), 2);
      QVERIFY(d->btOK->isEnabled());
      d->cbDestination->setEditText(from + "/missing");
      QVERIFY(!d->btOK->isEnabled());
      // Return with a missing folder must not accept, so the dialog stays open.
      QTest::keyClick(d->cbDestination, Qt::Key_Return);
      QVERIFY(d->isVisible());
      d->lbHistory->setCurrentRow(1);
      d->btRemove->click();  // "/no/such/folder" goes
      // b is new to the history, so it goes on top: {b, a}.
      d->cbDestination->setEditText(b);
      d->btOK->click();
    });
    c.Execute("actCopyTo");
    QCOMPARE(caption, QStringLiteral("Copy to Folder"));
    QCOMPARE(ColourOf(b + "/one.png"), 0xff010203);
    QVERIFY(QFile::exists(from + "/one.png"));
    // The clipboard holds one.png afterwards, replacing the cut that the failed-paste slot left
    // there.
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(from + "/one.png")});
    QCOMPARE(StoredHistory(), (QStringList{b, a}));

    // Move: choosing "a" again from the list brings it to the top, once.
    Select({from + "/two.png"});
    WhenShown<browser::TfmCopyMove>([&](browser::TfmCopyMove* d) {
      caption = d->windowTitle();
      // The history is now {b, a}, so row 1 is a; the double-click picks and accepts it.
      d->lbHistory->setCurrentRow(1);
      emit d->lbHistory->itemDoubleClicked(d->lbHistory->item(1));
    });
    c.Execute("actMoveTo");
    QCOMPARE(caption, QStringLiteral("Move to Folder"));
    QVERIFY(!QFile::exists(from + "/two.png"));
    QCOMPARE(ColourOf(a + "/two.png"), 0xff040506);
    QCOMPARE(StoredHistory(), (QStringList{a, b}));
    // two.png moved out, so one row remains.
    QTRY_COMPARE(main_->ListCount(), 1);

    // Cancel keeps the files where they are but saves a cleared history.
    Select({from + "/one.png"});
    WhenShown<browser::TfmCopyMove>([](browser::TfmCopyMove* d) {
      d->btClear->click();
      d->btCancel->click();
    });
    c.Execute("actCopyTo");
    QVERIFY(!QFile::exists(a + "/one.png"));
    QCOMPARE(StoredHistory(), QStringList());
  }

  void favouritesFromTheBrowser() {
    const QString pics = Dir(QStringLiteral("Pictures")), scans = Dir(QStringLiteral("scans"));
    Image(pics + "/p.png", 0xff000000);
    Show(pics);
    auto& c = main_->Commands();
    // Snapshot taken before any adding; every refused add must leave the menu equal to it.
    const QStringList before = FavoriteItems();
    // The current folder: its own name is proposed; Cancel adds nothing.
    QString proposed, shownFolder;
    WhenShown<browser::TfmInput>([&](browser::TfmInput* d) {
      proposed = d->edAlias->text();
      shownFolder = d->edFavoritePath->text();
      // The path field only shows the folder; the alias is the field to edit.
      QVERIFY(d->edFavoritePath->isReadOnly());
      d->btCancel->click();
    });
    c.Execute("actAddToFavorites");
    QCOMPARE(proposed, QStringLiteral("Pictures"));
    QCOMPARE(shownFolder, pics);
    QCOMPARE(FavoriteItems(), before);
    // An empty name adds nothing either.
    WhenShown<browser::TfmInput>([](browser::TfmInput* d) {
      d->edAlias->clear();
      d->btOK->click();
    });
    c.Execute("actAddToFavorites");
    QCOMPARE(FavoriteItems(), before);
    WhenShown<browser::TfmInput>([](browser::TfmInput* d) { d->btOK->click(); });
    c.Execute("actAddToFavorites");
    QCOMPARE(FavoriteItems(), QStringList({"-", "Pictures"}));

    // The context folder's name starts empty.
    main_->SelectFolder(scans);
    QTRY_COMPARE(main_->CurrentFolder(), scans);
    // Emitting the signal at the current item's centre makes scans the context folder; the popup
    // it opens is hidden right after.
    emit main_->FolderTree()->customContextMenuRequested(
        main_->FolderTree()->visualRect(main_->FolderTree()->currentIndex()).center());
    main_->findChild<QMenu*>(QStringLiteral("PopupMenu2"))->hide();
    QCOMPARE(main_->ContextFolder(), scans);
    WhenShown<browser::TfmInput>([&](browser::TfmInput* d) {
      proposed = d->edAlias->text();
      d->edAlias->setText(QStringLiteral("A&B Scans"));
      d->btOK->click();
    });
    main_->findChild<QAction*>(QStringLiteral("mnuAddFolderToFavorites1"))->trigger();
    QCOMPARE(proposed, QString());
    // Menu text treats & as a shortcut marker, so a literal & is stored doubled.
    QCOMPARE(FavoriteItems(), QStringList({"-", "Pictures", "A&&B Scans"}));

    // Choosing a favourite opens its folder; one whose folder went is told.
    main_->findChild<QMenu*>(QStringLiteral("mnuFavorites"))->actions().at(3)->trigger();
    QTRY_COMPARE(main_->CurrentFolder(), pics);
    QVERIFY(QDir(scans).removeRecursively());
    bool warned = false;
    AnswerNext(Standard(QMessageBox::Ok), &warned);
    main_->findChild<QMenu*>(QStringLiteral("mnuFavorites"))->actions().at(4)->trigger();
    QVERIFY(warned);
    QCOMPARE(main_->CurrentFolder(), pics);
  }

  void propertiesOfAnImageAndAFolder() {
    const QString folder = Dir(QStringLiteral("props"));
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(folder + "/seven.png", "PNG"));
    QFile text(folder + "/notes.png");  // named like an image, holds none
    QVERIFY(text.open(QIODevice::WriteOnly));
    // Twelve bytes, which the Size row must report.
    text.write("not an image");
    text.close();
    auto rows = [](const QStringList& paths) {
      static shell::TLanguages english;  // no pack: the built-in texts
      browser::TfmProperties dialog(english, paths);
      QMap<QString, QString> out;
      // Rows are caption/value pairs; a repeated caption keeps its last value.
      for (const auto& [caption, value] : dialog.Rows()) out[caption] = value;
      return out;
    };
    const auto image7 = rows({folder + "/seven.png"});
    QCOMPARE(image7.value("Name:"), QStringLiteral("seven.png"));
    QCOMPARE(image7.value("Folder:"), folder);
    // The value starts with 7 × 5, using the multiplication sign; anything may follow.
    QVERIFY2(image7.value("Image size:").startsWith(QStringLiteral("7 × 5")), qPrintable(image7.value("Image size:")));
    QCOMPARE(image7.value("Image format:"), QString::fromStdString(FormatName(ioPNG)));
    QVERIFY(image7.value("Permissions:").startsWith(QStringLiteral("rw")));
    const auto notes = rows({folder + "/notes.png"});
    QVERIFY(!notes.contains("Image size:"));
    QVERIFY(notes.value("Size:").contains(QStringLiteral("12 bytes")));
    const auto dir = rows({folder});
    QCOMPARE(dir.value("Type:"), QStringLiteral("Folder"));
    // The folder holds seven.png and notes.png.
    QCOMPARE(dir.value("Contains:"), QStringLiteral("2 items"));
  }

  void fileMenuFollowsTheLastTouchOfTheThumbnails() {
    const QString folder = Dir(QStringLiteral("thumbs"));
    Image(folder + "/t1.png", 0xff111111);
    Image(folder + "/t2.png", 0xff222222);
    Show(folder);
    main_->SwitchToThumbnails();
    QTRY_COMPARE(main_->Thumbnails()->Model()->Count(), 2);
    auto* popup = main_->findChild<QMenu*>(QStringLiteral("PopupMenu1"));
    // Emitting aboutToShow lets the program set what the menu offers. The result has one digit per
    // action, 1 for enabled: the five commands, then Properties.
    auto offered = [&] {
      emit popup->aboutToShow();
      QString on;
      for (const char* name : {"actCutFiles", "actCopyFiles", "actDeleteFiles", "actCopyTo", "actMoveTo"})
        on += main_->Commands().Action(name)->isEnabled() ? "1" : "0";
      on += main_->findChild<QAction*>(QStringLiteral("mnuPropertiesWFile"))->isEnabled() ? "1" : "0";
      return on;
    };
    // After only a Right key press, every action is expected disabled.
    QTest::keyClick(main_->Thumbnails(), Qt::Key_Right);
    QCOMPARE(offered(), QStringLiteral("000000"));
    auto* thumbs = main_->Thumbnails();
    const QPoint onFirst = thumbs->visualRect(thumbs->model()->index(0, 0)).center();
    QCOMPARE(thumbs->RowAt(onFirst), 0);
    // A click on the first thumbnail enables all six actions.
    QTest::mouseClick(main_->Thumbnails()->viewport(), Qt::LeftButton, {}, onFirst);
    QCOMPARE(offered(), QStringLiteral("111111"));
    // Switches back to the list view, which Show and Select work on.
    main_->SwitchToList();
  }

  // Last: the history and the favourites come back in a new run.
  void historyAndFavouritesSurviveARestart() {
    const QString dest = Dir(QStringLiteral("restart_dest"));
    // Written just before closing, so the check below sees what the shutdown keeps.
    shell::SaveCopyMoveHistory(reg::UserRegistry(), {dest.toStdString()});
    const QStringList favourites = FavoriteItems();
    // Added by favouritesFromTheBrowser, so this slot must run after it.
    QVERIFY(favourites.contains(QStringLiteral("Pictures")));
    main_->close();
    program_.reset();
    // Flush writes the registry out. A separate store read from the default user file then proves
    // the history reached disk.
    reg::UserRegistry().Flush();
    reg::TRegistryStore onDisk(reg::TRegistryStore::DefaultUserFile());
    QCOMPARE(shell::LoadCopyMoveHistory(onDisk), std::vector<std::string>{dest.toStdString()});
    StartProgram();
    QCOMPARE(FavoriteItems(), favourites);
  }
};

// Creates the application object and runs the slots in order; the .moc include below is needed
// because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestFileOperations)
#include "test_file_operations.moc"
