// The viewer's mouse tools and clearing its selection.

#include <string>

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "shell/settings_tables.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

// Binds the selection-tool commands, and the clear-selection command, to whichever viewer
// WithViewer supplies.
class TToolCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    // Entry i of kSelectionCommands selects mouse tool type i, so the first six entries must
    // follow the viewer's tool types in order. Each lambda holds its own copy of type.
    for (int type = 0; type < 6; ++type)
      c.OnExecute(shell::kSelectionCommands[static_cast<size_t>(type)],
                  WithViewer([type](viewer::TfmViewer& v) { v.SetMouseToolByType(type); }));
    c.OnExecute("actClearSelect", WithViewer([](viewer::TfmViewer& v) { v.ImageView()->ClearSelection(); }));
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeToolCommands(TfmMainForm& window) { return std::make_unique<TToolCommands>(window); }

}  // namespace px::browser
