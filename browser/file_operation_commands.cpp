// Cut, copy, paste, delete and new folder for the browser's files and for the folder under
// the tree's context menu.

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include "browser/command_group.h"
#include "browser/file_operations.h"
#include "browser/main_window.h"
#include "platform/qt/file_clipboard.h"

namespace px::browser {

namespace {

// Works on two targets: the browser's selected files through the act* commands, and the folder
// under the tree's context menu through the mnuFolder* actions. Paste availability is shared
// state, kept the same on both.
class TFileOperationCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;

  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actCutFiles", [this] { PutSelection(true); });
    c.OnExecute("actCopyFiles", [this] { PutSelection(false); });
    c.OnExecute("actPasteFiles", [this] { Paste(window_.TreeFolder()); });
    c.OnExecute("actDeleteFiles", [this] { DeleteSelection(); });
    // Paste starts disabled until a cut or copy in this group has put files on the clipboard.
    SetPasteAvailable(false);

    // Whether the file popup's items are enabled is decided again each time it opens.
    if (auto* popup = window_.findChild<QMenu*>(QStringLiteral("PopupMenu1")))
      QObject::connect(popup, &QMenu::aboutToShow, &window_, [this] { PrepareFileMenu(); });
    // New Folder uses the tree's folder, unlike the other folder items, which use the context
    // folder.
    Folder("mnuFolderNew", [this] { NewFolder(window_.TreeFolder()); });
    Folder("mnuFolderCut", [this] { PutFiles({window_.ContextFolder()}, true); });
    Folder("mnuFolderCopy", [this] { PutFiles({window_.ContextFolder()}, false); });
    Folder("mnuFolderPaste", [this] { Paste(window_.ContextFolder()); });
    Folder("mnuFolderDelete", [this] { DeleteFolder(window_.ContextFolder()); });
  }

 private:
  const shell::TLanguages& Languages() const { return window_.App().languages; }

  // Keeps the paste command and the folder popup's paste item enabled or disabled together.
  void SetPasteAvailable(bool on) {
    window_.Commands().SetEnabled("actPasteFiles", on);
    if (QAction* a = FolderAction("mnuFolderPaste")) a->setEnabled(on);
  }

  QAction* FolderAction(const char* name) const { return window_.findChild<QAction*>(QString::fromLatin1(name)); }

  // A missing action is skipped without notice; one that is present is enabled because it now has
  // a handler.
  void Folder(const char* name, std::function<void()> run) {
    QAction* a = FolderAction(name);
    if (!a) return;
    a->setEnabled(true);
    QObject::connect(a, &QAction::triggered, &window_, std::move(run));
  }

  // Nothing to act on after moving through the thumbnails by keyboard until one is clicked.
  void PrepareFileMenu() {
    // In thumbnail mode an item counts only when ThumbMouse() is 0; in list mode any selected row
    // counts.
    const bool any = window_.ThumbnailsMode() ? window_.ThumbMouse() == 0 : window_.SelectedListCount() > 0;
    for (const char* name : {"actCutFiles", "actCopyFiles", "actDeleteFiles", "actCopyTo", "actMoveTo"})
      window_.Commands().SetEnabled(name, any);
    if (auto* properties = window_.findChild<QAction*>(QStringLiteral("mnuPropertiesWFile")))
      properties->setEnabled(any);
  }

  QStringList Selection() {
    // In thumbnail mode the thumbnails' state is carried into the list before the selected paths
    // are read.
    if (window_.ThumbnailsMode()) window_.ThumbnailsToList();
    return window_.SelectedPaths();
  }

  void PutSelection(bool cut) {
    const QStringList files = Selection();
    if (!files.isEmpty()) PutFiles(files, cut);
  }

  void PutFiles(const QStringList& paths, bool cut) {
    // An empty list or an empty first path, such as an empty context folder, does nothing and
    // leaves Paste as it was.
    if (paths.isEmpty() || paths.front().isEmpty()) return;
    platform::PutFilesOnClipboard(paths, cut);
    SetPasteAvailable(true);
  }

  void Paste(const QString& folder) {
    // Paste is disabled first, so even a paste that fails or finds nothing leaves it off until the
    // next cut or copy.
    SetPasteAvailable(false);
    const auto files = platform::FilesOnClipboard();
    if (!files || folder.isEmpty()) return;
    // The clipboard's cut flag decides between move and copy.
    const auto mode = files->cut ? platform::TTransferMode::Move : platform::TTransferMode::Copy;
    const platform::TTransferResult result = RunTransfer(&window_, Languages(), files->paths, folder, mode);
    // Cut files are gone from where the clipboard says; pasting them again would fail.
    if (result.Ok() && files->cut) platform::ClearFilesFromClipboard();
    // The list is refreshed whether or not the transfer succeeded.
    window_.FileModel()->Refresh();
  }

  void DeleteSelection() {
    const QStringList files = Selection();
    if (files.isEmpty()) return;
    // The focused item is remembered before the list changes; after the refresh,
    // NavigateTo("current") moves the cursor again.
    window_.RememberFocusedItem();
    // With the English fallback, one file gives "Move "a.jpg" to the trash?" and three give "Move
    // the 3 selected items to the trash?".
    const QString question =
        files.size() == 1
            ? FileOpText(Languages(), "Message_DeleteFileQ", {QFileInfo(files.front()).fileName().toStdString()})
            : FileOpText(Languages(), "Message_DeleteFilesQ", {static_cast<long long>(files.size())});
    if (!Confirm(question)) return;
    // Stops at the first item that stays, so after a declined permanent delete or a failure the
    // rest are not tried.
    for (const QString& f : files)
      if (!Delete(f)) break;
    window_.FileModel()->Refresh();
    window_.NavigateTo(QStringLiteral("current"));
  }

  void DeleteFolder(const QString& folder) {
    if (folder.isEmpty()) return;
    if (!Confirm(FileOpText(Languages(), "Message_DeleteFolderQ", {QFileInfo(folder).fileName().toStdString()})))
      return;
    // The result is not checked here, since DeleteItem has already told the user about a failure.
    Delete(folder);
    window_.FileModel()->Refresh();
  }

  bool Confirm(const QString& question) {
    // Any answer other than Yes, including closing the box, counts as No.
    return QMessageBox::question(&window_, QApplication::applicationDisplayName(), question) == QMessageBox::Yes;
  }

  bool Delete(const QString& path) { return DeleteItem(&window_, Languages(), path); }

  void NewFolder(const QString& parent) { CreateFolderAndRename(&window_, Languages(), window_.FolderTree(), parent); }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeFileOperationCommands(TfmMainForm& window) {
  return std::make_unique<TFileOperationCommands>(window);
}

}  // namespace px::browser
