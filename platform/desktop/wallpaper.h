#pragma once
// "Set as wallpaper": the picture saved as a BMP file, the classic desktop values in the
// registry, then the running desktop told to show it.

#include <filesystem>
#include <string>
#include <vector>

#include "codecs/io/bitmap.h"
#include "platform/desktop/desktop_wallpaper.h"
#include "platform/registry/registry_store.h"

namespace px::platform {

inline constexpr std::string_view kDesktopKey = "Control Panel\\Desktop";
inline constexpr std::string_view kWallpaperFileName = "Wallpaper.bmp";

// "TileWallpaper" and "WallpaperStyle" for a style.
struct TWallpaperRegistryValues {
  const char* tile;
  const char* style;
};
TWallpaperRegistryValues WallpaperRegistryValues(TWallpaperStyle style);

// Where the file may go, in order: the installation folder ("Install_Dir" of the
// local-machine key "Software\Pictoralynx") when it is named, then the user's data folder.
std::vector<std::filesystem::path> WallpaperFileCandidates(const reg::TRegistryStore& store);

struct TWallpaperResult {
  enum class TStatus {
    Applied,     // file, registry values and the desktop all done
    NotApplied,  // file and values written; the desktop was not found or said no (see `desktop`)
    SaveFailed,  // no candidate folder took the file; nothing else was changed
  } status = TStatus::SaveFailed;
  std::filesystem::path file;
  std::string saveError;
  TDesktopApplyResult desktop;
};

// `image` is only read. The registry values are flushed; errors writing them are ignored,
// as with every other setting.
TWallpaperResult SetWallpaper(const TPxBitmap& image, TWallpaperStyle style, reg::TRegistryStore& store,
                              const TDesktopSession& session = TDesktopSession::FromEnvironment());

}  // namespace px::platform
