// Copy To Folder and Move To Folder: the selected files go through the system clipboard
// into the folder chosen in the copy/move dialog.

#include "browser/command_group.h"
#include "browser/copy_move_dialog.h"
#include "browser/file_operations.h"
#include "browser/main_window.h"
#include "platform/qt/file_clipboard.h"

namespace px::browser {

namespace {

class TCopyMoveCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;

  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actCopyTo", [this] { Run(TfmCopyMove::TMode::Copy); });
    c.OnExecute("actMoveTo", [this] {
      Run(TfmCopyMove::TMode::Move);
      window_.NavigateTo(QStringLiteral("current"));
    });
  }

 private:
  void Run(TfmCopyMove::TMode mode) {
    if (window_.ThumbnailsMode()) window_.ThumbnailsToList();
    const QStringList files = window_.SelectedPaths();
    // Created on first use, kept for the rest of the run.
    auto* dialog = window_.findChild<TfmCopyMove*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog) dialog = new TfmCopyMove(window_.App().languages, reg::UserRegistry(), &window_);
    const QString folder = dialog->Choose(mode, window_.TreeFolder());
    if (folder.isEmpty() || files.isEmpty()) return;
    const bool move = mode == TfmCopyMove::TMode::Move;
    platform::PutFilesOnClipboard(files, move);
    const platform::TTransferResult result =
        RunTransfer(&window_, window_.App().languages, files, folder,
                    move ? platform::TTransferMode::Move : platform::TTransferMode::Copy);
    // As after a paste: moved files are no longer where the clipboard says.
    if (result.Ok() && move) platform::ClearFilesFromClipboard();
    window_.FileModel()->Refresh();
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeCopyMoveCommands(TfmMainForm& window) {
  return std::make_unique<TCopyMoveCommands>(window);
}

}  // namespace px::browser
