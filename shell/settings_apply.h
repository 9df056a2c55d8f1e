#pragma once
// Pushing the settings into the windows, and the preferences dialog's view of them.
//
// The windows implement the two view interfaces; the functions here decide what to call
// with which values, so that logic is shared and testable without a window.

#include <string>
#include <string_view>
#include <vector>

#include "shell/settings.h"
#include "shell/settings_tables.h"

namespace px::shell {

enum class TFileListStyle { List, Details };

enum class TZoomOperation {
  Zoom100,     // zoom to 100 % and nothing else
  NormalZoom,  // the normal-zoom command: auto-fit and auto-shrink off, then 100 %
  AutoFit,
  AutoShrink,
  FitWidth,
  FitHeight,
  ZoomLock,
};

class IMainWindowSettingsView {
 public:
  virtual ~IMainWindowSettingsView() = default;
  virtual void SetFileListStyle(TFileListStyle style) = 0;
  // Normal position and size; shown; topmost or not.
  virtual void PlaceMainWindow(int left, int top, int width, int height, bool topmost) = 0;
  // Keeps position and size, changes only the topmost state.
  virtual void SetMainWindowTopmost(bool topmost) = 0;
  // Show maximised without the minimise/restore animation.
  virtual void MaximizeMainWindow() = 0;
  virtual void SetThumbnailFilter(int filter) = 0;
  virtual void SetThumbnailCellSize(int width, int height) = 0;
  virtual void SetThumbnailSoftShadow(bool on) = 0;
  // Drops every cached thumbnail so all are rebuilt, and repaints.
  virtual void RebuildThumbnails() = 0;
  virtual void ReselectCurrentThumbnail() = 0;
  // Check state of a command of the main window's list ("actFolders", "actZoomLock", ...).
  virtual void SetCommandChecked(std::string_view action, bool checked) = 0;
  virtual void SetNavigatorPanel(int height, bool collapsed) = 0;
  virtual void SetNavigatorBackgroundColor(uint32_t rgb) = 0;
  // The folder panel with its splitter.
  virtual void SetFolderPanel(bool visible, int height) = 0;
  virtual void SetAddressPanelVisible(bool visible) = 0;
  virtual void SetSlideShowInterval(int milliseconds) = 0;
  virtual void SetBrowserListMode(bool listMode) = 0;
  // Esc as the Exit command's secondary shortcut, or no secondary shortcut.
  virtual void SetExitOnEsc(bool on) = 0;
  virtual void RebuildFavoritesMenu() = 0;
  // Pictures in the monitor's colour profile, or exactly as decoded; a change redraws the
  // thumbnails and the viewer's picture.
  virtual void SetColourManagement(bool /*on*/) {}
};

class IViewerSettingsView {
 public:
  virtual ~IViewerSettingsView() = default;
  // Wheel: no action until asked for, absolute variation, this step.
  virtual void SetMouseWheelStep(int step) = 0;
  virtual void SetStatusBarVisible(bool visible) = 0;
  virtual void SetToolBarVisible(bool visible) = 0;
  virtual void SetCentered(bool centered) = 0;
  virtual void SetDelayedFiltering(bool on) = 0;
  virtual void SetUndoLimit(int steps) = 0;
  virtual void Zoom(TZoomOperation operation) = 0;
  virtual void SetBackgroundPattern(TBackgroundPattern pattern) = 0;
  // The image view and its hidden cache view.
  virtual void SetBackgroundColor(uint32_t rgb) = 0;
  virtual void SetGradientEndColor(uint32_t rgb) = 0;
  virtual void SetZoomFilter(int filter) = 0;
  // Runs a selection-mode command as if the user had chosen it.
  virtual void RunSelectionCommand(std::string_view action) = 0;
  virtual void PlaceViewer(int left, int top, int width, int height, bool visible) = 0;
  // Maximise without the animation; a hidden viewer stays hidden but shows maximised later.
  virtual void MaximizeViewer(bool visible) = 0;
  virtual void ShowViewer() = 0;
  virtual void SuspendPainting() = 0;
  virtual void ResumePainting() = 0;
  virtual bool HasCurrentFile() const = 0;
  virtual void ShowFileInfoCaption() = 0;  // the caption with file information
  virtual void SetCaption(std::string_view text) = 0;
};

// The main window's creation handler.
void ApplyToMainWindow(const TSettings& s, IMainWindowSettingsView& main);
// The viewer's creation handler: setup, then placement.
void ApplyToViewer(const TSettings& s, IViewerSettingsView& viewer, IMainWindowSettingsView& main);

// What the preferences dialog shows and edits, control by control.
struct TPreferencesForm {
  std::vector<std::string> fileTypes;   // extensions in upper case
  std::vector<bool> fileTypesChecked;
  std::vector<bool> fileTypesAtFill;    // association states when the dialog was filled
  std::vector<std::string> languages;
  int languageIndex = -1;
  bool fileFormat = true, atTop = true, closeOnEsc = false;
  bool listStyleList = true, listStyleDetails = false;
  bool centered = true, lastPathBool = true;
  int zoomFilter = 0, thumbFilter = 0;
  bool delayFilter = true;
  int zoomMode = 0, background = 0, backColor = 8, gradientColor = 15;
  double interval = 5;
  double durationNormal = 250, durationSlideShow = 250;
  int transNormal = 0, transSS = 0;
  bool sizeSmall = true, sizeNormal = false, sizeBig = false, sizeCustom = false;
  double customWidth = 80, customHeight = 60;
  bool softShadow = false;
  bool colourManagement = true;
  std::vector<std::pair<std::string, std::string>> favorites;  // rows: name, location
};

// Favourites in menu order: positions 0, 1, ... each taking, in list order, the entries
// with that position. Stops at a position that is not a number (`complete` false).
struct TFavoriteEntry {
  size_t index;  // into both lists
  std::string name, path;
};
std::vector<TFavoriteEntry> FavoritesInOrder(const TSettings& s, bool* complete = nullptr);

TPreferencesForm FillPreferencesForm(const TSettings& s, const std::vector<std::string>& languages,
                                     const std::vector<std::string>& fileTypes,
                                     const std::vector<bool>& associationStates);
// OK and Apply: the controls back into the record (not the language, which applies at once).
void GatherPreferences(const TPreferencesForm& form, TSettings& s);

struct TAssociationChange {
  size_t row;
  bool associate;
};
// OK and Apply, after gathering: pushes the record into both windows and takes the
// favourites from the form. Returns the file types whose check box differs from the state
// at fill time, for the caller to associate or restore, as the last step.
std::vector<TAssociationChange> ApplyPreferences(TSettings& s, const TPreferencesForm& form,
                                                 IMainWindowSettingsView& main, IViewerSettingsView& viewer,
                                                 std::string_view keptViewerCaption);

}  // namespace px::shell
