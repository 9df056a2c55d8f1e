// The viewer's image as the desktop wallpaper: centred, tiled or stretched.

#include <QApplication>

#include "browser/command_group.h"
#include "browser/main_window.h"
#include "browser/user_message.h"
#include "platform/desktop/wallpaper.h"
#include "viewer/viewer_window.h"

namespace px::browser {

namespace {

// All three commands share Set and differ only in the wallpaper style they pass.
class TWallpaperCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;
  void Connect(platform::TCommandList& c) override {
    using platform::TWallpaperStyle;
    c.OnExecute("actSetCentered", [this] { Set(TWallpaperStyle::Centered); });
    c.OnExecute("actSetTiled", [this] { Set(TWallpaperStyle::Tiled); });
    c.OnExecute("actSetStreched", [this] { Set(TWallpaperStyle::Stretched); });
  }

 private:
  // Does nothing, and says nothing, when there is no viewer or it shows no bitmap. The wait cursor
  // covers the blocking SetWallpaper call and is restored before any message box, so the box does
  // not appear under a busy cursor.
  void Set(platform::TWallpaperStyle style) {
    viewer::TfmViewer* v = window_.Viewer();
    const std::shared_ptr<const TPxBitmap> image = v ? v->ShownBitmap() : nullptr;
    if (!image) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const platform::TWallpaperResult r = platform::SetWallpaper(*image, style, reg::UserRegistry());
    QApplication::restoreOverrideCursor();
    using S = platform::TWallpaperResult::TStatus;
    // Only SaveFailed and NotApplied are reported; any other status passes silently. A save
    // failure adds the writer's error, and NotApplied names the written file as the text's
    // argument and adds the desktop's message.
    if (r.status == S::SaveFailed) {
      TellUser(window_, "Message_Wallpaper_SaveFailed", {}, r.saveError);
    } else if (r.status == S::NotApplied) {
      TellUser(window_, "Message_Wallpaper_NotApplied", {r.file.string()}, r.desktop.message);
    }
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeWallpaperCommands(TfmMainForm& window) {
  return std::make_unique<TWallpaperCommands>(window);
}

}  // namespace px::browser
