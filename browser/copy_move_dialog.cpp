/*
 * Builds the copy/move destination dialog by hand and keeps three views of one choice in step: the
 * folder tree over a directories-only file system model, the editable destination combo, and the
 * history list, which mirrors the combo's items. Choose prepares the texts, the tree and the
 * history, runs the dialog modally and returns chosen_, which only Confirm fills. The combo's text
 * alone decides the OK button and what Confirm accepts; tree selection, history clicks and combo
 * picks all write into it. Every way of closing passes through done, which stores the open tab and
 * writes the history back to the store.
 */
#include "browser/copy_move_dialog.h"
#include "platform/qt/widget_texts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "browser/file_operations.h"
#include "shell/history_list.h"

namespace px::browser {

namespace {

// Uses the explicit size, so the view need not end in a null character.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  // The object name is what SetControlCaption and the language texts use to find the button.
  b->setObjectName(QLatin1String(name));
  return b;
}

}  // namespace

TfmCopyMove::TfmCopyMove(shell::TLanguages& languages, reg::TRegistryStore& store, QWidget* parent)
    : QDialog(parent), languages_(languages), store_(store) {
  setObjectName(QStringLiteral("TfmCopyMove"));
  setSizeGripEnabled(false);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  tsFolders = new QWidget;
  tsFolders->setObjectName(QStringLiteral("tsFolders"));
  model_ = new QFileSystemModel(this);
  // As the browser's tree: hidden folders too.
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
  model_->setReadOnly(true);
  // Rooted at the file system's top, the model loads folders in the background. directoryLoaded
  // below reports each one as it arrives.
  model_->setRootPath(QDir::rootPath());
  RzShellTree1 = new QTreeView(tsFolders);
  RzShellTree1->setObjectName(QStringLiteral("RzShellTree1"));
  RzShellTree1->setModel(model_);
  // Only column 0, the name, stays visible; the model's other columns are hidden one by one.
  for (int c = 1; c < model_->columnCount(); ++c) RzShellTree1->hideColumn(c);
  RzShellTree1->header()->hide();
  RzShellTree1->setSortingEnabled(true);
  RzShellTree1->sortByColumn(0, Qt::AscendingOrder);
  RzShellTree1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  RzShellTree1->setMinimumSize(380, 340);
  (new QVBoxLayout(tsFolders))->addWidget(RzShellTree1);

  tsHistory = new QWidget;
  tsHistory->setObjectName(QStringLiteral("tsHistory"));
  lbHistory = new QListWidget(tsHistory);
  lbHistory->setObjectName(QStringLiteral("lbHistory"));
  btRemove = Button(tsHistory, "btRemove", QStringLiteral("&Remove"));
  btClear = Button(tsHistory, "btClear", QStringLiteral("C&lear"));
  auto* hl = new QVBoxLayout(tsHistory);
  hl->addWidget(lbHistory, 1);
  auto* hb = new QHBoxLayout;
  hb->addStretch();
  hb->addWidget(btRemove);
  hb->addWidget(btClear);
  hl->addLayout(hb);
  PageControl1->addTab(tsFolders, QStringLiteral("Folders"));
  PageControl1->addTab(tsHistory, QStringLiteral("Recent Folders"));

  lbDestination = new QLabel(QStringLiteral("Destination:"), this);
  lbDestination->setObjectName(QStringLiteral("lbDestination"));
  cbDestination = new QComboBox(this);
  cbDestination->setObjectName(QStringLiteral("cbDestination"));
  cbDestination->setEditable(true);
  cbDestination->setInsertPolicy(QComboBox::NoInsert);
  cbDestination->setMinimumWidth(380);
  btCreateFolder = Button(this, "btCreateFolder", QStringLiteral("&New Folder"));
  btDeleteFolder = Button(this, "btDeleteFolder", QStringLiteral("&Delete Folder"));
  btOK = Button(this, "btOK", QStringLiteral("OK"));
  btOK->setDefault(true);
  btCancel = Button(this, "btCancel", QStringLiteral("Cancel"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1, 1);
  layout->addWidget(lbDestination);
  layout->addWidget(cbDestination);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btCreateFolder);
  buttons->addWidget(btDeleteFolder);
  buttons->addStretch();
  buttons->addWidget(btOK);
  buttons->addWidget(btCancel);
  layout->addLayout(buttons);

  // The tree fills in the background; keep the chosen folder in sight as it grows.
  connect(model_, &QFileSystemModel::directoryLoaded, this, [this] {
    // A zero-delay timer runs the scroll later from the event loop, after the handlers of this
    // directoryLoaded emission have returned.
    QTimer::singleShot(0, this, [this] {
      if (RzShellTree1->currentIndex().isValid())
        RzShellTree1->scrollTo(RzShellTree1->currentIndex(), QAbstractItemView::PositionAtCenter);
    });
  });
  // Moving through the tree rewrites the combo's text, which in turn runs UpdateOk through
  // editTextChanged.
  connect(RzShellTree1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { cbDestination->setEditText(TreeFolder()); });
  connect(cbDestination, &QComboBox::editTextChanged, this, [this] { UpdateOk(); });
  // Picking an entry from the combo's drop-down also selects it in the tree. A folder that no
  // longer exists leaves the tree where it was.
  connect(cbDestination, &QComboBox::activated, this, [this](int i) { SelectFolder(cbDestination->itemText(i)); });
  connect(lbHistory, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { cbDestination->setEditText(item->text()); });
  connect(lbHistory, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    cbDestination->setEditText(item->text());
    // A double-click confirms only when OK is enabled, that is, when the entry is still an
    // existing folder.
    if (btOK->isEnabled()) Confirm();
  });
  connect(btRemove, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  // Clearing empties both lists but keeps the typed text. The empty history is only written to the
  // store when the dialog closes.
  connect(btClear, &QPushButton::clicked, this, [this] { SetHistory({}); });
  connect(btCreateFolder, &QPushButton::clicked, this,
          [this] { CreateFolderAndRename(this, languages_, RzShellTree1, TreeFolder()); });
  connect(btDeleteFolder, &QPushButton::clicked, this, [this] { DeleteTreeFolder(); });
  connect(btOK, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Run once here because the combo is still empty, so OK starts disabled.
  UpdateOk();
}

QString TfmCopyMove::Choose(TMode mode, const QString& treeFolder) {
  languages_.ApplyTexts("Move and Copy To", *this);
  const char* caption = mode == TMode::Copy ? "FolderSelection_CopyTo" : "FolderSelection_MoveTo";
  // An empty text from the language table falls back to the English title below.
  QString title = Q(languages_.Kept(caption));
  if (title.isEmpty()) title = mode == TMode::Copy ? QStringLiteral("Copy to Folder") : QStringLiteral("Move to Folder");
  setWindowTitle(title);
  // Cleared first, so a cancel returns an empty string even after an earlier OK.
  chosen_.clear();
  SelectFolder(treeFolder);
  LoadHistory();
  // When there is history, its first entry replaces treeFolder in the combo and, if it is an
  // existing folder, in the tree too. Otherwise the combo shows the tree's folder, which is empty
  // if treeFolder could not be selected.
  if (cbDestination->count() > 0) {
    cbDestination->setCurrentIndex(0);
    SelectFolder(cbDestination->itemText(0));
  } else {
    cbDestination->setEditText(TreeFolder());
  }
  PageControl1->setCurrentIndex(0);
  // rememberedPage_ is set by done, so the dialog reopens on the tab it was closed on.
  PageControl1->setCurrentIndex(rememberedPage_);
  adjustSize();
  if (const QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // Blocks until done runs. chosen_ is set by Confirm only.
  exec();
  return chosen_;
}

QStringList TfmCopyMove::History() const {
  QStringList entries;
  for (int i = 0; i < cbDestination->count(); ++i) entries << cbDestination->itemText(i);
  return entries;
}

bool TfmCopyMove::SelectFolder(const QString& folder) {
  const QFileInfo info(folder);
  // Fails for an empty path, a file, a missing path, or a path the model gives no index for, and
  // then leaves the tree as it was.
  if (folder.isEmpty() || !info.isDir()) return false;
  const QModelIndex index = model_->index(info.absoluteFilePath());
  if (!index.isValid()) return false;
  // Every ancestor is expanded so the item is visible. For example, /data/photos/old expands
  // /data/photos, then /data, then the root.
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) RzShellTree1->expand(up);
  RzShellTree1->setCurrentIndex(index);
  RzShellTree1->scrollTo(index, QAbstractItemView::PositionAtCenter);
  return true;
}

QString TfmCopyMove::TreeFolder() const {
  const QModelIndex index = RzShellTree1->currentIndex();
  // Empty when no item is current or the current item is not a directory.
  return index.isValid() && model_->isDir(index) ? model_->filePath(index) : QString();
}

void TfmCopyMove::LoadHistory() {
  QStringList entries;
  for (const std::string& folder : shell::LoadCopyMoveHistory(store_)) entries << QString::fromStdString(folder);
  SetHistory(entries);
}

// Both lists hold the same entries; the combo's text stays what it was.
void TfmCopyMove::SetHistory(const QStringList& entries) {
  // clear() on an editable combo also clears its edit text, so the text is saved first and put
  // back after the items are refilled.
  const QString text = cbDestination->currentText();
  cbDestination->clear();
  cbDestination->addItems(entries);
  cbDestination->setEditText(text);
  lbHistory->clear();
  lbHistory->addItems(entries);
}

void TfmCopyMove::UpdateOk() {
  const QString text = cbDestination->currentText();
  // QFileInfo resolves a relative text against the working directory, so a relative name can
  // enable OK.
  btOK->setEnabled(!text.isEmpty() && QFileInfo(text).isDir());
}

void TfmCopyMove::Confirm() {
  const QString text = cbDestination->currentText();
  // Checked again because a double-click on a history entry reaches this without the button being
  // pressed.
  if (text.isEmpty() || !QFileInfo(text).isDir()) return;
  std::vector<std::string> entries;
  for (const QString& e : History()) entries.push_back(e.toStdString());
  shell::PromoteCopyMoveDestination(entries, text.toStdString());
  QStringList promoted;
  for (const std::string& e : entries) promoted << QString::fromStdString(e);
  SetHistory(promoted);
  // setCurrentIndex replaces the edit text with item 0's text, so the confirmed text is put back
  // right after.
  cbDestination->setCurrentIndex(0);
  cbDestination->setEditText(text);
  SelectFolder(text);
  // Returned as an absolute path, even when a relative path was typed.
  chosen_ = QFileInfo(text).absoluteFilePath();
  accept();
}

// The entry goes from both lists, so what is saved is what the user saw removed: the
// list's selected entry, else the combo's while its text shows that entry.
void TfmCopyMove::RemoveSelected() {
  QString entry;
  if (const QListWidgetItem* item = lbHistory->currentItem(); item && item->isSelected())
    entry = item->text();
  else if (const int current = cbDestination->currentIndex();
           current >= 0 && cbDestination->itemText(current) == cbDestination->currentText())
    entry = cbDestination->itemText(current);
  if (entry.isEmpty()) return;
  QStringList entries = History();
  // removeOne drops only the first matching entry.
  entries.removeOne(entry);
  SetHistory(entries);
}

void TfmCopyMove::DeleteTreeFolder() {
  const QString folder = TreeFolder();
  const QFileInfo info(folder);
  // The top of the file system and the home folder are never offered to the trash.
  if (folder.isEmpty() || info.isRoot() || QDir(folder) == QDir::home()) return;
  const QString question = FileOpText(languages_, "Message_DeleteFolderQ", {info.fileName().toStdString()});
  if (QMessageBox::question(this, windowTitle(), question) != QMessageBox::Yes) return;
  // absolutePath is the parent folder, so deleting /data/photos/old leaves /data/photos selected.
  if (DeleteItem(this, languages_, folder)) SelectFolder(info.absolutePath());
}

// OK (through accept), Cancel (through reject) and closing the window all end here. Removals or a
// cleared history are therefore saved even when the dialog is cancelled.
void TfmCopyMove::done(int result) {
  rememberedPage_ = PageControl1->currentIndex();
  std::vector<std::string> entries;
  for (const QString& e : History()) entries.push_back(e.toStdString());
  shell::SaveCopyMoveHistory(store_, entries);
  QDialog::done(result);
}

void TfmCopyMove::SetControlCaption(std::string_view control, std::string_view text) {
  const QString name = Q(control);
  // A name that matches one of the tab pages sets that tab's text. Any other name, including other
  // widgets found by findChild, goes to SetWidgetCaption.
  if (auto* page = findChild<QWidget*>(name); page && PageControl1->indexOf(page) >= 0)
    PageControl1->setTabText(PageControl1->indexOf(page), Q(text));
  else
    platform::SetWidgetCaption(*this, control, text);
}

}  // namespace px::browser
