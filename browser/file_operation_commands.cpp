// Cut, copy, paste, delete and new folder for the browser's files and for the folder under
// the tree's context menu.

#include <QApplication>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QTreeView>

#include "browser/command_group.h"
#include "browser/file_operations.h"
#include "browser/main_window.h"
#include "platform/files/file_names.h"
#include "platform/files/trash.h"
#include "platform/qt/file_clipboard.h"

namespace px::browser {

namespace {

namespace fs = std::filesystem;

class TFileOperationCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;

  void Connect(platform::TCommandList& c) override {
    for (const char* name : {"actCutFiles", "actCopyFiles", "actDeleteFiles"}) c.SetEnabled(name, true);
    c.OnExecute("actCutFiles", [this] { PutSelection(true); });
    c.OnExecute("actCopyFiles", [this] { PutSelection(false); });
    c.OnExecute("actPasteFiles", [this] { Paste(window_.TreeFolder()); });
    c.OnExecute("actDeleteFiles", [this] { DeleteSelection(); });
    SetPasteAvailable(false);

    if (auto* popup = window_.findChild<QMenu*>(QStringLiteral("PopupMenu1")))
      QObject::connect(popup, &QMenu::aboutToShow, &window_, [this] { PrepareFileMenu(); });
    QTreeView* tree = window_.FolderTree();
    // Runs after the window's own handler has opened the menu, before any item can be chosen.
    QObject::connect(tree, &QWidget::customContextMenuRequested, &window_, [this, tree](const QPoint& pos) {
      const QModelIndex index = tree->indexAt(pos);
      auto* model = qobject_cast<QFileSystemModel*>(tree->model());
      contextFolder_ = index.isValid() && model ? model->filePath(index) : window_.TreeFolder();
    });
    Folder("mnuFolderNew", [this] { NewFolder(window_.TreeFolder()); });
    Folder("mnuFolderCut", [this] { PutFiles({contextFolder_}, true); });
    Folder("mnuFolderCopy", [this] { PutFiles({contextFolder_}, false); });
    Folder("mnuFolderPaste", [this] { Paste(contextFolder_); });
    Folder("mnuFolderDelete", [this] { DeleteFolder(contextFolder_); });
  }

 private:
  const shell::TLanguages& Languages() const { return window_.App().languages; }

  void SetPasteAvailable(bool on) {
    window_.Commands().SetEnabled("actPasteFiles", on);
    if (QAction* a = FolderAction("mnuFolderPaste")) a->setEnabled(on);
  }

  QAction* FolderAction(const char* name) const { return window_.findChild<QAction*>(QString::fromLatin1(name)); }

  void Folder(const char* name, std::function<void()> run) {
    QAction* a = FolderAction(name);
    if (!a) return;
    a->setEnabled(true);
    QObject::connect(a, &QAction::triggered, &window_, std::move(run));
  }

  // Nothing to act on after moving through the thumbnails by keyboard until one is clicked.
  void PrepareFileMenu() {
    const bool any = window_.ThumbnailsMode() ? window_.ThumbMouse() == 0 : window_.SelectedListCount() > 0;
    for (const char* name : {"actCutFiles", "actCopyFiles", "actDeleteFiles"}) window_.Commands().SetEnabled(name, any);
  }

  QStringList Selection() {
    if (window_.ThumbnailsMode()) window_.ThumbnailsToList();
    return window_.SelectedPaths();
  }

  void PutSelection(bool cut) {
    const QStringList files = Selection();
    if (!files.isEmpty()) PutFiles(files, cut);
  }

  void PutFiles(const QStringList& paths, bool cut) {
    if (paths.isEmpty() || paths.front().isEmpty()) return;
    platform::PutFilesOnClipboard(paths, cut);
    SetPasteAvailable(true);
  }

  void Paste(const QString& folder) {
    SetPasteAvailable(false);
    const auto files = platform::FilesOnClipboard();
    if (!files || folder.isEmpty()) return;
    const auto mode = files->cut ? platform::TTransferMode::Move : platform::TTransferMode::Copy;
    const platform::TTransferResult result = RunTransfer(&window_, Languages(), files->paths, folder, mode);
    // Cut files are gone from where the clipboard says; pasting them again would fail.
    if (result.Ok() && files->cut) platform::ClearFilesFromClipboard();
    window_.FileModel()->Refresh();
  }

  void DeleteSelection() {
    const QStringList files = Selection();
    if (files.isEmpty()) return;
    window_.RememberFocusedItem();
    const QString question =
        files.size() == 1
            ? FileOpText(Languages(), "Message_DeleteFileQ", {QFileInfo(files.front()).fileName().toStdString()})
            : FileOpText(Languages(), "Message_DeleteFilesQ", {static_cast<long long>(files.size())});
    if (!Confirm(question)) return;
    for (const QString& f : files)
      if (!Delete(f)) break;
    window_.FileModel()->Refresh();
    window_.NavigateTo(QStringLiteral("current"));
  }

  void DeleteFolder(const QString& folder) {
    if (folder.isEmpty()) return;
    if (!Confirm(FileOpText(Languages(), "Message_DeleteFolderQ", {QFileInfo(folder).fileName().toStdString()})))
      return;
    Delete(folder);
    window_.FileModel()->Refresh();
  }

  bool Confirm(const QString& question) {
    return QMessageBox::question(&window_, QApplication::applicationDisplayName(), question) == QMessageBox::Yes;
  }

  // Into the trash; where the item's drive has none, only after asking, for good. False
  // when the user stopped or the item could not go.
  bool Delete(const QString& path) {
    const fs::path item = path.toStdString();
    platform::TTrashResult trashed = platform::MoveToTrash(item);
    std::string error = trashed.error;
    if (trashed.outcome == platform::TTrashOutcome::Trashed) return true;
    if (trashed.outcome == platform::TTrashOutcome::NoTrash) {
      const QString q = FileOpText(Languages(), "Message_NoTrashQ", {path.toStdString()});
      if (QMessageBox::warning(&window_, QApplication::applicationDisplayName(), q, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) != QMessageBox::Yes)
        return false;
      const std::error_code ec = platform::DeletePermanently(item);
      if (!ec) return true;
      error = ec.message();
    }
    QMessageBox::warning(&window_, QApplication::applicationDisplayName(),
                         FileOpText(Languages(), "Message_DeleteFailed", {path.toStdString(), error}));
    return false;
  }

  void NewFolder(const QString& parent) {
    if (parent.isEmpty()) return;
    std::error_code ec;
    const std::string base =
        FileOpText(Languages(), "Menu_PopUpFolder_FolderNew").remove(QLatin1Char('&')).toStdString();
    const fs::path made = platform::CreateNewFolder(parent.toStdString(), base, ec);
    if (made.empty()) {
      QMessageBox::warning(&window_, QApplication::applicationDisplayName(),
                           FileOpText(Languages(), "Message_NewFolderFailed", {ec.message()}));
      return;
    }
    QTreeView* tree = window_.FolderTree();
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    if (!model) return;
    const QString path = QString::fromStdString(made.string());
    tree->expand(model->index(parent));
    // Renaming goes through the model; only this command starts it, never a click.
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    model->setReadOnly(false);
    // The model learns of the folder asynchronously; rename once it is there.
    QTimer::singleShot(200, tree, [tree, model, path] {
      const QModelIndex index = model->index(path);
      if (!index.isValid()) return;
      tree->setCurrentIndex(index);
      tree->edit(index);
    });
  }

  QString contextFolder_;
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeFileOperationCommands(TfmMainForm& window) {
  return std::make_unique<TFileOperationCommands>(window);
}

}  // namespace px::browser
