/*
 * Saves the picture as a BMP in the first candidate folder that accepts it. It then writes the
 * file path and style under the current user's desktop registry key and hands the same file to the
 * running desktop. Registry errors are swallowed, while the save and desktop outcomes are returned
 * in the result.
 */
#include "platform/desktop/wallpaper.h"

#include <system_error>

#include "codecs/io/image_io.h"
#include "platform/registry/app_paths.h"
#include "platform/registry/reg_key.h"

namespace px::platform {

TWallpaperRegistryValues WallpaperRegistryValues(TWallpaperStyle style) {
  // Returns the pair {TileWallpaper, WallpaperStyle}. Centered, and any other value, gives "0" and
  // "0".
  switch (style) {
    case TWallpaperStyle::Tiled: return {"1", "0"};
    case TWallpaperStyle::Stretched: return {"0", "2"};
    default: return {"0", "0"};
  }
}

std::vector<std::filesystem::path> WallpaperFileCandidates(const reg::TRegistryStore& store) {
  std::vector<std::filesystem::path> out;
  // Reads the program's installation folder from the local-machine hive; only a non-empty string
  // value is used.
  const auto install = store.GetValue(reg::THive::LocalMachine, "Software\\Pictoralynx", "Install_Dir");
  // A missing value must not put the file at the root of the file system.
  if (install && install->type == reg::TValueType::String && !install->text.empty())
    out.push_back(std::filesystem::path(install->text) / kWallpaperFileName);
  // The user's data folder always comes last, so there is at least one candidate.
  out.push_back(XdgDataHome() / "Pictoralynx" / kWallpaperFileName);
  return out;
}

TWallpaperResult SetWallpaper(const TPxBitmap& image, TWallpaperStyle style, reg::TRegistryStore& store,
                              const TDesktopSession& session) {
  TWallpaperResult result;
  if (image.IsEmpty()) {
    result.saveError = "there is no image";
    return result;
  }
  // The copy exists because TImageIO is given a non-const pointer.
  TPxBitmap copy(image);  // writers take their bitmap unprotected
  // Stops at the first folder that takes the file. saveError keeps the latest failure and is
  // cleared on success.
  for (const std::filesystem::path& file : WallpaperFileCandidates(store)) {
    std::error_code ec;
    // The error is ignored here; a folder that could not be made shows up as a failed save.
    std::filesystem::create_directories(file.parent_path(), ec);
    TImageIO io(&copy);
    try {
      io.SaveBmpFile(file.string());
    } catch (const std::exception& e) {  // the folder cannot be written
      // A thrown error is folded into Aborting and LastError, so both kinds of failure share the
      // check below.
      io.Aborting = true;
      io.LastError = e.what();
    }
    if (!io.Aborting) {
      result.file = file;
      result.saveError.clear();
      break;
    }
    result.saveError = io.LastError;
  }
  // Without a saved file the status stays at its default, SaveFailed, and neither the registry nor
  // the desktop is touched.
  if (result.file.empty()) return result;

  try {
    reg::TRegKey desktop(store, reg::THive::CurrentUser, std::string(kDesktopKey), true);
    const TWallpaperRegistryValues values = WallpaperRegistryValues(style);
    desktop.WriteString("Wallpaper", result.file.string());
    desktop.WriteString("TileWallpaper", values.tile);
    desktop.WriteString("WallpaperStyle", values.style);
    // Any registry error is swallowed, and the desktop is told anyway.
    store.Flush();
  } catch (const std::exception&) {
  }
  result.desktop = ApplyDesktopWallpaper(result.file, style, session);
  result.status = result.desktop.Applied() ? TWallpaperResult::TStatus::Applied : TWallpaperResult::TStatus::NotApplied;
  return result;
}

}  // namespace px::platform
