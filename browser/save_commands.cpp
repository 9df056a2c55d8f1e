// Saving the viewer's picture (the File menu and the viewer's save button).

#include "browser/command_group.h"
#include "browser/image_save.h"
#include "browser/main_window.h"
#include "viewer/viewer_editing.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

class TSaveCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actSave", [this] { SaveShownPicture(window_); });
  }
  // The unsaved-edits question offers the same save.
  void ViewerAttached(viewer::TfmViewer& v) override {
    v.Editing().saveHandler = [this] { return SaveShownPicture(window_); };
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeSaveCommands(TfmMainForm& window) { return std::make_unique<TSaveCommands>(window); }

}  // namespace px::browser
