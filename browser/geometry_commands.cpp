// Crop, resample and the rotation page. The viewer's toolbar turns by 90 degrees itself.

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "viewer/viewer_editing.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

class TGeometryCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actCrop", WithViewer([](viewer::TfmViewer& v) { v.Editing().Crop(); }));
    c.OnExecute("actResample", WithViewer([](viewer::TfmViewer& v) { v.Editing().Resample(); }));
    c.OnExecute("actRotate", WithViewer([](viewer::TfmViewer& v) { v.Editing().ShowEffects(viewer::epRotate); }));
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeGeometryCommands(TfmMainForm& window) {
  return std::make_unique<TGeometryCommands>(window);
}

}  // namespace px::browser
