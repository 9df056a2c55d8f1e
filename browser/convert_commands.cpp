// "Convert File Format": the conversion dialog with the browser's selection and folder.

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "conversion/dialog/convert_dialog.h"
#include "platform/registry/registry_store.h"

namespace px::browser {

namespace {

class TConvertCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;

  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actConvertFileFormat", [this] {
      if (window_.ThumbnailsMode()) window_.ThumbnailsToList();
      // Created on first use, kept for the rest of the run.
      auto* dlg = window_.findChild<conversion::dialog::TfmConvert*>(QString(), Qt::FindDirectChildrenOnly);
      if (!dlg) dlg = new conversion::dialog::TfmConvert(window_.App().languages, reg::UserRegistry(), &window_);
      dlg->Open(window_.SelectedPaths(), window_.CurrentFolder());
    });
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeConvertCommands(TfmMainForm& window) {
  return std::make_unique<TConvertCommands>(window);
}

}  // namespace px::browser
