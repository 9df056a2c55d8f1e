/*
 * Runs a modal folder picker: a QFileSystemModel that lists only folders, shown as a single-column
 * tree under an editable address combo. SelectFolder moves the tree to a path, or to the
 * remembered last choice, and every change of the tree's current index rewrites the address text
 * through ShowSelectedPath. The New Folder and Delete Folder buttons act on the folder selected in
 * the tree, and deletion goes through the replaceable confirm and moveToTrash callbacks. OK copies
 * the selection into chosen_ and into one function-local static that every chooser in the process
 * shares.
 */
#include "browser/folder_chooser.h"
#include "platform/qt/widget_texts.h"
#include "platform/files/trash.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

namespace px::browser {

namespace {

// Builds the QString from the view's pointer and explicit length, so the view needs no terminating
// zero.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString& LastChosen() {
  // One value for the whole process: written only when OK is pressed with a non-empty selection,
  // and read when SelectFolder is given an empty path.
  static QString last;
  return last;
}

// A name the folder does not hold yet: "New Folder", "New Folder (2)", ...
QString FreeFolderName(const QDir& parent, const QString& base) {
  QString name = base;
  // Tries the base name first, then appends " (2)", " (3)" and so on until parent.exists finds no
  // entry of that name; e.g. with "New Folder" and "New Folder (2)" present the result is "New
  // Folder (3)".
  for (int n = 2; parent.exists(name); ++n) name = QStringLiteral("%1 (%2)").arg(base).arg(n);
  return name;
}

}  // namespace

TfmChooseDir::TfmChooseDir(const shell::TLanguages* languages, QWidget* parent)
    : QDialog(parent), languages_(languages) {
  setObjectName(QStringLiteral("TfmChooseDir"));
  setWindowTitle(QStringLiteral("Choose Folder"));
  setSizeGripEnabled(false);
  Label1 = new QLabel(QStringLiteral("Choose a folder:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  scSelectFolder = new QComboBox(this);
  scSelectFolder->setObjectName(QStringLiteral("scSelectFolder"));
  scSelectFolder->setEditable(true);
  // NoInsert keeps typed paths out of the drop-down list, and the combo then leaves Enter alone,
  // so the jump is wired to the line edit's returnPressed below.
  scSelectFolder->setInsertPolicy(QComboBox::NoInsert);
  model_ = new QFileSystemModel(this);
  // AllDirs with NoDotAndDotDot keeps only real subfolders and drops files and the "." and ".."
  // entries; Drives adds the roots where the platform has drives.
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setReadOnly(false);  // the new folder's name is edited in place
  stSelectFolder = new QTreeView(this);
  stSelectFolder->setObjectName(QStringLiteral("stSelectFolder"));
  stSelectFolder->setModel(model_);
  // Hides every column after the name, and the header is hidden next, so the tree shows names
  // only.
  for (int c = 1; c < model_->columnCount(); ++c) stSelectFolder->hideColumn(c);
  stSelectFolder->header()->hide();
  stSelectFolder->setSortingEnabled(true);
  stSelectFolder->sortByColumn(0, Qt::AscendingOrder);
  // Only the edit key starts an in-place rename from the keyboard; CreateFolder opens the editor
  // itself through edit().
  stSelectFolder->setEditTriggers(QAbstractItemView::EditKeyPressed);
  stSelectFolder->setMinimumSize(360, 380);
  btCreateFolder = new QPushButton(QStringLiteral("&New Folder"), this);
  btCreateFolder->setObjectName(QStringLiteral("btCreateFolder"));
  btDeleteFolder = new QPushButton(QStringLiteral("&Delete Folder"), this);
  btDeleteFolder->setObjectName(QStringLiteral("btDeleteFolder"));
  btOk = new QPushButton(QStringLiteral("OK"), this);
  btOk->setObjectName(QStringLiteral("btOk"));
  btOk->setDefault(true);
  btCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btCancel->setObjectName(QStringLiteral("btCancel"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btCreateFolder);
  buttons->addWidget(btDeleteFolder);
  buttons->addStretch();
  buttons->addWidget(btOk);
  buttons->addWidget(btCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(scSelectFolder);
  layout->addWidget(stSelectFolder, 1);
  layout->addLayout(buttons);

  // Default confirmation box titled like the dialog; a caller can assign its own function to
  // answer without a box.
  confirm = [this](const QString& question) {
    return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
  };
  // The file manager's own trash: restorable from the desktop, the volume's trash for a
  // folder on another disk, and never a silent delete where there is no trash.
  moveToTrash = [](const QString& folder) {
    const platform::TTrashResult r = platform::MoveToTrash(folder.toStdString());
    // Only a Trashed outcome counts as success and returns an empty string; any other outcome
    // gives the fixed message, with the platform's reason on a second line when it has one.
    if (r.outcome == platform::TTrashOutcome::Trashed) return QString();
    QString error = QStringLiteral("The folder could not be moved to the trash.");
    if (!r.error.empty()) error += QLatin1Char('\n') + QString::fromStdString(r.error);
    return error;
  };

  // The tree fills in the background; keep the chosen folder in sight as it grows.
  connect(model_, &QFileSystemModel::directoryLoaded, this, [this] {
    // Deferred to the next event-loop turn so the scroll runs after the view has laid out the rows
    // that were just loaded.
    QTimer::singleShot(0, this, [this] {
      if (stSelectFolder->currentIndex().isValid())
        stSelectFolder->scrollTo(stSelectFolder->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
  });
  connect(stSelectFolder->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { ShowSelectedPath(); });
  // Enter in the address line jumps to the typed path; SelectFolder's false for a missing path is
  // dropped, so the tree simply stays where it was.
  connect(scSelectFolder->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { SelectFolder(scSelectFolder->currentText()); });
  connect(btCreateFolder, &QPushButton::clicked, this, [this] { CreateFolder(); });
  connect(btDeleteFolder, &QPushButton::clicked, this, [this] { DeleteFolder(); });
  connect(btOk, &QPushButton::clicked, this, [this] {
    // chosen_ takes the selection even when it is empty, but the shared last folder only changes
    // for a real folder.
    chosen_ = SelectedFolder();
    if (!chosen_.isEmpty()) LastChosen() = chosen_;
    accept();
  });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfmChooseDir::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Deferred so the dialog has its final size before the current folder is centred in view.
  QTimer::singleShot(0, this, [this] {
    if (stSelectFolder->currentIndex().isValid())
      stSelectFolder->scrollTo(stSelectFolder->currentIndex(), QAbstractItemView::PositionAtCenter);
  });
}

QString TfmChooseDir::LastFolder() { return LastChosen(); }

bool TfmChooseDir::SelectFolder(const QString& folder) {
  // An empty argument falls back to the last confirmed folder; when that is empty too, or the path
  // is not a directory, nothing changes and false is returned.
  const QString wanted = folder.isEmpty() ? LastChosen() : folder;
  const QFileInfo info(wanted);
  if (wanted.isEmpty() || !info.isDir()) return false;
  model_->setRootPath(info.absoluteFilePath());  // loads the branch down to it first
  const QModelIndex index = model_->index(info.absoluteFilePath());
  // The model may still have no node for the path; then the tree is left as it was.
  if (!index.isValid()) return false;
  // Walks from the folder's parent up to the top, fetching each ancestor's children that are not
  // listed yet.
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
    if (model_->canFetchMore(up)) model_->fetchMore(up);  // the siblings along the way too
  stSelectFolder->setCurrentIndex(index);
  stSelectFolder->scrollTo(index);
  // Expanding the chosen folder shows its subfolders, ready for New Folder or a deeper pick.
  stSelectFolder->expand(index);
  ShowSelectedPath();
  return true;
}

QString TfmChooseDir::SelectedFolder() const {
  const QModelIndex index = stSelectFolder->currentIndex();
  // No current index, or an entry that is not a folder, gives an empty string, which OK,
  // CreateFolder and DeleteFolder all read as nothing selected.
  if (!index.isValid() || !model_->isDir(index)) return {};
  return model_->filePath(index);
}

bool TfmChooseDir::Choose(const QString& start) {
  // The result is dropped on purpose: a missing start folder leaves the tree as it was and the
  // dialog still opens.
  SelectFolder(start);
  return exec() == QDialog::Accepted;
}

// The address shows the path with the platform's own separators.
void TfmChooseDir::ShowSelectedPath() { scSelectFolder->setEditText(QDir::toNativeSeparators(SelectedFolder())); }

QString TfmChooseDir::CreateFolder() {
  const QString parentPath = SelectedFolder();
  // Without a selected folder there is no parent to create in, and nothing happens.
  if (parentPath.isEmpty()) return {};
  QDir parent(parentPath);
  const QString name = FreeFolderName(parent, QStringLiteral("New Folder"));
  // A failed mkdir shows a warning and returns an empty path.
  if (!parent.mkdir(name)) {
    QMessageBox::warning(this, windowTitle(), QStringLiteral("The folder could not be created."));
    return {};
  }
  const QString path = parent.filePath(name);
  // When the model has no node for the new folder yet, the folder exists on disk but is not
  // selected or opened for renaming; its path is still returned.
  const QModelIndex index = model_->index(path);
  if (index.isValid()) {
    stSelectFolder->setCurrentIndex(index);
    stSelectFolder->scrollTo(index);
    stSelectFolder->edit(index);
  }
  return path;
}

bool TfmChooseDir::DeleteFolder() {
  const QString path = SelectedFolder();
  const QFileInfo info(path);
  // The top of the file system and the home folder are never offered to the trash.
  if (path.isEmpty() || info.isRoot() || QDir(path) == QDir::home()) return false;
  // A non-empty pack text replaces the English question; both carry a %s that FormatPackText fills
  // with the folder's native path.
  QString question = languages_ ? Q(languages_->Text("Message_DeleteFolderQ")) : QString();
  if (question.isEmpty()) question = QStringLiteral("Move the folder \"%s\" and all it holds to the trash?");
  question = Q(shell::FormatPackText(question.toStdString(), {QDir::toNativeSeparators(path).toStdString()}));
  // With confirm unset the delete is refused, exactly as when the user answers no.
  if (!confirm || !confirm(question)) return false;
  // The parent is taken before the move, while the folder still exists, so the tree can return to
  // it afterwards.
  const QString parent = info.absolutePath();
  // With moveToTrash unset, the fixed error text is shown and nothing is removed.
  const QString error = moveToTrash ? moveToTrash(path) : QStringLiteral("No trash.");
  if (!error.isEmpty()) {
    QMessageBox::warning(this, windowTitle(), error);
    return false;
  }
  // Puts the tree on the parent, which also refreshes the address line.
  SelectFolder(parent);
  return true;
}

void TfmChooseDir::SetWindowCaption(std::string_view text) { setWindowTitle(Q(text)); }

// Pack captions for named controls are handed to the platform helper with this dialog as the
// widget to search.
void TfmChooseDir::SetControlCaption(std::string_view control, std::string_view text) {
  platform::SetWidgetCaption(*this, control, text);
}

}  // namespace px::browser
