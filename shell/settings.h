#pragma once
// The process-wide settings record: every preference and window placement, read from the
// registry once at start-up and written back once when the main window closes.
//
// Fields carry the registry value names of the "Preferences" section, so the rest of the
// program reads them by those names (settings.ZoomMode, settings.Interval, ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/registry/registry_store.h"

namespace px::shell {

// Keys below the current user's hive.
inline constexpr std::string_view kProgramKey = "Software\\Pictoralynx";
inline constexpr std::string_view kPreferencesKey = "Software\\Pictoralynx\\Preferences";
inline constexpr std::string_view kResampleKey = "Software\\Pictoralynx\\Resample";
inline constexpr std::string_view kFavoritesKey = "Software\\Pictoralynx\\Favorites";
inline constexpr std::string_view kFavoritesOrderKey = "Software\\Pictoralynx\\FavoritesOrder";
inline constexpr std::string_view kCopyMoveHistoryKey = "Software\\Pictoralynx\\CMHistory";
inline constexpr std::string_view kUrlHistoryKey = "Software\\Pictoralynx\\URL";
inline constexpr std::string_view kConversionKey = "Software\\Pictoralynx\\Conversion";

inline constexpr std::string_view kDefaultLanguage = "English (EN)";

// The primary screen minus the task bar, in pixels.
struct TWorkArea {
  int left = 0, top = 0, width = 0, height = 0;
};

// name=value pairs in list order (favourite name = path, favourite name = position).
using TNameValueList = std::vector<std::pair<std::string, std::string>>;

// Show-state numbers as the window placement reports them.
inline constexpr int kShowNormal = 1;
inline constexpr int kShowMinimized = 2;
inline constexpr int kShowMaximized = 3;

struct TSettings {
  // The defaults of a first start on a zero-sized work area, from the settings table (the
  // one place they are written); LoadSettings computes the work-area ones.
  TSettings();

  // Section "Preferences", in load order.
  int MTop;
  int MLeft;
  int MWidth;
  int MHeight;
  int MShowCmd;
  bool Nav;
  bool Fav;
  bool Stat;
  bool CoolBar;
  int NavigatorHeight;
  bool NavigatorClosed;
  int FolderPanelHeight;
  std::string Language;
  bool LastPathBool;
  std::string LastPath;
  int VTop;
  int VLeft;
  int VWidth;
  int VHeight;
  int VShowCmd;
  bool VVisible;
  bool AtTop;
  bool ListStyle;
  bool DetailsList;
  bool FileFormat;
  bool Centered;
  int ZoomFilter;     // 0 none, 1 triangle, 2 Mitchell
  int ThumbFilter;    // same
  int SelectionType;  // 0 scroll, 1 rectangle, 2 polygon, 3 ellipse, 4 lasso, 5 magic wand
  int ZoomMode;       // 0 normal, 1 auto-zoom, 2 auto-shrink, 3 fit width, 4 fit height, 5 lock
  int Background;     // kBackgroundPatterns
  int BackColor;      // index into kColorList
  int GradientColor;
  bool DelayFilter;
  int Interval;  // seconds
  int ThumbW;
  int ThumbH;
  bool SoftShadow;
  int DurationNormal;  // milliseconds
  int DurationSlideShow;
  int TransNormal;
  int TransSS;
  bool CloseOnEsc;
  bool NavMode;  // true list, false thumbnails
  std::string LoadPath;
  std::string SavePath;
  std::string Caption;  // written at exit, never read
  bool ColourManagement;  // pictures shown in the monitor's colour profile

  // Section "Resample".
  int ResampleFilter = 0;

  // Sections "Favorites" (name = path) and "FavoritesOrder" (name = position), index-aligned.
  TNameValueList Favorites;
  TNameValueList FavoritesOrder;
  // Filled and saved by the copy/move dialog and the URL dialog.
  std::vector<std::string> CopyMoveHistory;
  std::vector<std::string> UrlHistory;

  // Remembered from the preferences dialog; not stored.
  bool ThumbSizeSmall = false, ThumbSizeNormal = false, ThumbSizeBig = false, ThumbSizeCustom = false;
  bool ThumbnailsChanged = false;
};

// One row of the "Preferences" table.
struct TSettingField {
  using TMember = std::variant<int TSettings::*, bool TSettings::*, std::string TSettings::*>;
  std::string_view name;
  TMember member;
  bool loaded = true;  // false: written only
};

// The "Preferences" rows in load order.
const std::vector<TSettingField>& SettingFields();
const TSettingField* FindSettingField(std::string_view name);  // case-insensitive

// Generic access by value name (used by tools and tests); nullopt for an unknown name.
std::optional<std::string> SettingText(const TSettings& s, std::string_view name);
bool SetSettingText(TSettings& s, std::string_view name, std::string_view text);

// The work-area defaults: main window on the left quarter, viewer on the rest.
int QuarterWidth(const TWorkArea& area);

// Reads the settings (section "Preferences" in table order, "Resample", the favourites).
// Never throws: a value stored with a non-text type stops the load there and sets the
// fixed fallbacks. Returns false when that happened.
bool LoadSettings(TSettings& s, reg::TRegistryStore& store, const TWorkArea& area);

// What the main window knows at exit beyond the record; SaveSettings takes it from here.
struct TWindowPlacement {
  int left = 0, top = 0, width = 0, height = 0;
  int showCmd = kShowNormal;
};
struct TLiveWindowState {
  bool navigatorOpen = true;
  int navigatorHeight = 200;    // taken only when the navigator is open
  int folderPanelHeight = 200;
  std::string caption;
  bool foldersChecked = true, addressChecked = true, listChecked = true;
  bool statusBarChecked = true, toolBarChecked = true;
  std::string selectedFolder;   // empty when the tree's node is not a folder on disk
  std::optional<TWindowPlacement> mainPlacement;    // nullopt when it could not be read
  bool viewerFullScreen = false;
  std::optional<TWindowPlacement> viewerPlacement;  // ignored while full screen
};
// The live state as the record alone describes it (headless runs, tests).
TLiveWindowState LiveStateFromSettings(const TSettings& s);

// Writes the record in the documented order, updating it from `live` first, and flushes.
// A failure stops at that value and throws reg::TRegistryError.
void SaveSettings(TSettings& s, reg::TRegistryStore& store, const TLiveWindowState& live);

}  // namespace px::shell
