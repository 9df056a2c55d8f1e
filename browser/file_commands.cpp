// Open, the file selection commands and Exit.

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

// Open goes to the viewer through WithViewer, while the selection commands and Exit act on the
// main window itself.
class TFileCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actOpen", WithViewer([](viewer::TfmViewer& v) { v.OpenWithDialog(); }));
    c.OnExecute("actSelectAllFiles", [this] { window_.SelectAllFiles(); });
    c.OnExecute("actClearFileSelection", [this] { window_.ClearFileSelection(); });
    c.OnExecute("actInvertFileSelection", [this] { window_.InvertFileSelection(); });
    // Exit closes the main window.
    c.OnExecute("actExit", [this] { window_.close(); });
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeFileCommands(TfmMainForm& window) { return std::make_unique<TFileCommands>(window); }

}  // namespace px::browser
