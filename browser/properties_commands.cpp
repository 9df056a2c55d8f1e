// Properties of the selected files (file menu) and of the context folder (folder menu).

#include <QAction>

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "browser/properties_dialog.h"

namespace px::browser {

namespace {

// Its actions are found by object name on the main window, not through the command list, and each
// one is enabled only when it is found.
class TPropertiesCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;

  void Connect(platform::TCommandList&) override {
    On("mnuPropertiesWFile", [this] {
      if (window_.ThumbnailsMode()) window_.ThumbnailsToList();
      Show(window_.SelectedPaths());
    });
    On("mnuFolderProperties", [this] { Show({window_.ContextFolder()}); });
  }

 private:
  void On(const char* name, std::function<void()> run) {
    auto* item = window_.findChild<QAction*>(QLatin1String(name));
    // A missing action is skipped, and its command stays unconnected.
    if (!item) return;
    item->setEnabled(true);
    QObject::connect(item, &QAction::triggered, &window_, std::move(run));
  }

  void Show(const QStringList& paths) {
    // Nothing opens for an empty list or an empty first path.
    if (paths.isEmpty() || paths.front().isEmpty()) return;
    // The dialog deletes itself on close, so no pointer is kept here, and several dialogs can be
    // open at once.
    auto* dialog = new TfmProperties(window_.App().languages, paths, &window_);
    dialog->show();
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakePropertiesCommands(TfmMainForm& window) {
  return std::make_unique<TPropertiesCommands>(window);
}

}  // namespace px::browser
