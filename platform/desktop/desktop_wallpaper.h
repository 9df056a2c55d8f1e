#pragma once
// Telling the running desktop to show a picture file as its wallpaper.
//
// The desktop is recognised by $XDG_CURRENT_DESKTOP and reached through its own settings:
// GSettings for the GNOME family (GNOME, Unity, Budgie, Pantheon), Cinnamon and MATE;
// the Plasma shell's scripting call and Xfce's xfconf channel over the session bus.

#include <filesystem>
#include <string>

namespace px::platform {

enum class TWallpaperStyle { Centered = 0, Tiled = 1, Stretched = 2 };

// Where the desktop is reached. Empty fields mean the process's own: its environment, the
// session bus, the default GSettings backend. Tests point them at a private bus or a key file.
struct TDesktopSession {
  std::string currentDesktop;  // $XDG_CURRENT_DESKTOP, e.g. "ubuntu:GNOME"
  std::string busAddress;      // a D-Bus address instead of the session bus
  std::filesystem::path gsettingsKeyFile;  // a GSettings key file instead of the default backend

  static TDesktopSession FromEnvironment();
};

struct TDesktopApplyResult {
  enum class TStatus { Applied, NoDesktop, Failed } status = TStatus::Failed;
  std::string desktop;  // which one was told ("GNOME", "Plasma", ...), empty when none
  std::string message;  // why not, in the desktop's or library's words
  bool Applied() const { return status == TStatus::Applied; }
};

TDesktopApplyResult ApplyDesktopWallpaper(const std::filesystem::path& picture, TWallpaperStyle style,
                                          const TDesktopSession& session = TDesktopSession::FromEnvironment());

// The Plasma shell script that sets `picture` on every desktop (exposed for tests).
std::string PlasmaWallpaperScript(const std::filesystem::path& picture, TWallpaperStyle style);

}  // namespace px::platform
