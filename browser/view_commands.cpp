// Panels and bars, the viewer's zoom modes and full screen, the browser's mode and layout.

#include <string>

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

// Binds view commands either straight to the main window or, through WithViewer, to the current
// viewer.
class TViewCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    // Checkable commands pass the checked state that the command list holds when the command runs.
    // c is captured by reference, so the list must outlive these handlers.
    c.OnExecute("actFolders", [this, &c] { window_.ToggleFolders(c.IsChecked("actFolders")); });
    c.OnExecute("actAddress", [this, &c] { window_.ToggleAddress(c.IsChecked("actAddress")); });
    // ToggleViewer and ToggleFullScreen take no checked state; the viewer flips its own.
    c.OnExecute("actViewer", WithViewer([](viewer::TfmViewer& v) { v.ToggleViewer(); }));
    c.OnExecute("actToolBar", WithViewer([&c](viewer::TfmViewer& v) { v.SetToolBarShown(c.IsChecked("actToolBar")); }));
    c.OnExecute("actStatusBar",
                WithViewer([&c](viewer::TfmViewer& v) { v.SetStatusBarShown(c.IsChecked("actStatusBar")); }));
    // In the order of the viewer's zoom modes.
    static constexpr const char* kZoom[] = {"actNormalZoom", "actAutoZoom", "actAutoShrink",
                                            "actFitWidth",   "actFitHeight", "actZoomLock"};
    // The index is the viewer's zoom mode number: kZoom[0] "actNormalZoom" applies mode 0 and
    // kZoom[5] "actZoomLock" applies mode 5. The loop bound must stay equal to the array's length.
    for (int mode = 0; mode < 6; ++mode)
      c.OnExecute(kZoom[mode], WithViewer([mode](viewer::TfmViewer& v) { v.ApplyZoomMode(mode); }));
    c.OnExecute("act100Percent", WithViewer([](viewer::TfmViewer& v) { v.Zoom100(); }));
    c.OnExecute("actZoomTo", WithViewer([](viewer::TfmViewer& v) { v.ShowZoomDialog(); }));
    c.OnExecute("actAutoCenter",
                WithViewer([&c](viewer::TfmViewer& v) { v.SetAutoCenter(c.IsChecked("actAutoCenter")); }));
    c.OnExecute("actFullScreen", WithViewer([](viewer::TfmViewer& v) { v.ToggleFullScreen(); }));
    c.OnExecute("actThumbnails", [this] { window_.SwitchToThumbnails(); });
    c.OnExecute("actList", [this] { window_.SwitchToList(); });
    // Thumbnails and list are plain switches, while details takes the command's checked state, so
    // unchecking it is passed on as false.
    c.OnExecute("actDetails", [this, &c] { window_.SetDetailsView(c.IsChecked("actDetails")); });
    c.OnExecute("actLSAutomatic", [this] { window_.LayoutLeft(); });
    c.OnExecute("actRSAutomatic", [this] { window_.LayoutRight(); });
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeViewCommands(TfmMainForm& window) { return std::make_unique<TViewCommands>(window); }

}  // namespace px::browser
