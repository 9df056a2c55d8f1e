/*
 * Pushes a TSettings record onto the main window and viewer through their settings-view
 * interfaces. It also moves values between the record and the preferences dialog's form.
 * ApplyToMainWindow and ApplyToViewer apply a whole record. For the dialog, FillPreferencesForm
 * builds the form, GatherPreferences copies it back into the record, and ApplyPreferences applies
 * the record and returns the file-type rows the user toggled.
 */
#include "shell/settings_apply.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/registry/reg_key.h"
#include "shell/favorites.h"

namespace px::shell {

namespace {

// Settings come from a file the user can edit; keep the timer arithmetic in range.
int IntervalMilliseconds(int seconds) {
  // Widened before multiplying: 5 s gives 5000 ms, while 3000000 s would give 3000000000, which
  // clamps to INT_MAX (2147483647).
  const long long ms = static_cast<long long>(seconds) * 1000;
  return static_cast<int>(std::clamp<long long>(ms, INT_MIN, INT_MAX));
}

int RoundSpin(double v) {
  const double r = std::nearbyint(v);
  // NaN fails every comparison and so lands here as INT_MIN. For example, 2.5 rounds to 2 under
  // the default rounding mode, and 1e12 gives INT_MAX.
  if (!(r > INT_MIN)) return INT_MIN;  // also NaN
  if (r >= INT_MAX) return INT_MAX;
  return static_cast<int>(r);
}

void ApplyFileListStyle(const TSettings& s, IMainWindowSettingsView& main) {
  // List wins when both flags are set; with neither set, the style is not touched.
  if (s.ListStyle)
    main.SetFileListStyle(TFileListStyle::List);
  else if (s.DetailsList)
    main.SetFileListStyle(TFileListStyle::Details);
}

void CheckZoomCommands(const TSettings& s, IMainWindowSettingsView& main) {
  // Checks the command at index ZoomMode and unchecks every other, so an out-of-range mode leaves
  // all of them unchecked.
  for (size_t i = 0; i < kZoomModeCommands.size(); ++i)
    main.SetCommandChecked(kZoomModeCommands[i], static_cast<int>(i) == s.ZoomMode);
}

void ApplyBackground(const TSettings& s, IViewerSettingsView& viewer, IMainWindowSettingsView& main) {
  // When BackgroundPatternOf gives no pattern for the number, the pattern stays.
  if (auto pattern = BackgroundPatternOf(s.Background)) viewer.SetBackgroundPattern(*pattern);
  // An index outside the colour list leaves the colour as it is.
  if (auto rgb = ColorOf(s.BackColor)) {
    viewer.SetBackgroundColor(*rgb);
    main.SetNavigatorBackgroundColor(*rgb);
  }
  if (auto rgb = ColorOf(s.GradientColor)) viewer.SetGradientEndColor(*rgb);
}

}  // namespace

void ApplyToMainWindow(const TSettings& s, IMainWindowSettingsView& main) {
  ApplyFileListStyle(s, main);
  main.PlaceMainWindow(s.MLeft, s.MTop, s.MWidth, s.MHeight, s.AtTop);
  if (s.MShowCmd == kShowMaximized) main.MaximizeMainWindow();
  main.SetThumbnailFilter(s.ThumbFilter);
  main.SetThumbnailCellSize(s.ThumbW, s.ThumbH + kThumbCellExtraHeight);
  main.SetThumbnailSoftShadow(s.SoftShadow);
  main.SetColourManagement(s.ColourManagement);
  main.SetCommandChecked("actAutoCenter", s.Centered);
  main.SetCommandChecked("actFolders", s.Nav);
  main.SetCommandChecked("actAddress", s.Fav);
  main.SetCommandChecked("actStatusBar", s.Stat);
  main.SetCommandChecked("actToolBar", s.CoolBar);
  // Only the command for a valid SelectionType is checked; the others are not unchecked here.
  if (s.SelectionType >= 0 && s.SelectionType < static_cast<int>(kSelectionCommands.size()))
    main.SetCommandChecked(kSelectionCommands[static_cast<size_t>(s.SelectionType)], true);
  main.SetNavigatorPanel(s.NavigatorHeight, s.NavigatorClosed);
  main.SetFolderPanel(s.Nav, s.FolderPanelHeight);
  main.SetAddressPanelVisible(s.Fav);
  main.SetSlideShowInterval(IntervalMilliseconds(s.Interval));
  CheckZoomCommands(s, main);
  main.SetCommandChecked("actViewer", s.VVisible);
  main.SetCommandChecked(s.NavMode ? "actList" : "actThumbnails", true);
  main.SetBrowserListMode(s.NavMode);
  main.SetExitOnEsc(s.CloseOnEsc);
  main.RebuildFavoritesMenu();
}

void ApplyToViewer(const TSettings& s, IViewerSettingsView& viewer, IMainWindowSettingsView& main) {
  viewer.SetMouseWheelStep(15);
  viewer.SetStatusBarVisible(s.Stat);
  viewer.SetToolBarVisible(s.CoolBar);
  viewer.SetCentered(s.Centered);
  viewer.SetDelayedFiltering(s.DelayFilter);
  viewer.SetUndoLimit(10);
  // Only modes 0 to 2 zoom here; lock and out-of-range values also make no call.
  switch (s.ZoomMode) {
    case 0: viewer.Zoom(TZoomOperation::Zoom100); break;
    case 1: viewer.Zoom(TZoomOperation::AutoFit); break;
    case 2: viewer.Zoom(TZoomOperation::AutoShrink); break;
    default: break;  // the fit modes act when an image is shown
  }
  ApplyBackground(s, viewer, main);
  viewer.SetZoomFilter(s.ZoomFilter);
  if (s.SelectionType >= 0 && s.SelectionType < static_cast<int>(kSelectionCommands.size()))
    viewer.RunSelectionCommand(kSelectionCommands[static_cast<size_t>(s.SelectionType)]);

  // The viewer is placed first, maximized if the stored show state says so, and shown only when
  // VVisible is set.
  viewer.PlaceViewer(s.VLeft, s.VTop, s.VWidth, s.VHeight, s.VVisible);
  if (s.VShowCmd == kShowMaximized) viewer.MaximizeViewer(s.VVisible);
  if (s.VVisible) viewer.ShowViewer();
}

std::vector<TFavoriteEntry> FavoritesInOrder(const TSettings& s, bool* complete) {
  std::vector<TFavoriteEntry> out;
  if (complete) *complete = true;
  const size_t count = s.FavoritesOrder.size();
  // Pass p emits, in list order, every entry whose position is p. Order values "1","0" give index
  // 1, then index 0. Duplicate positions are all emitted, while negative positions or ones not
  // below the count never are. An unparsable position returns at once with what was gathered and
  // clears *complete.
  for (size_t p = 0; p < count; ++p) {
    for (size_t i = 0; i < count; ++i) {
      const auto position = reg::ParseDecimal(s.FavoritesOrder[i].second);
      if (!position) {
        if (complete) *complete = false;
        return out;
      }
      if (static_cast<size_t>(*position) != p || *position < 0) continue;
      TFavoriteEntry e{i, {}, {}};
      // An order entry without a favourite at its index is kept with an empty name and path.
      if (i < s.Favorites.size()) e.name = s.Favorites[i].first, e.path = s.Favorites[i].second;
      out.push_back(std::move(e));
    }
  }
  return out;
}

TPreferencesForm FillPreferencesForm(const TSettings& s, const std::vector<std::string>& languages,
                                     const std::vector<std::string>& fileTypes,
                                     const std::vector<bool>& associationStates) {
  TPreferencesForm f;
  f.fileTypes = fileTypes;
  f.fileTypesAtFill = associationStates;
  // Missing states count as unchecked and extras are dropped, so the lengths match fileTypes.
  // Checked starts equal to this, so only the user's toggles count as changes.
  f.fileTypesAtFill.resize(fileTypes.size(), false);
  f.fileTypesChecked = f.fileTypesAtFill;
  f.languages = languages;
  for (size_t i = 0; i < languages.size(); ++i)
    if (languages[i] == s.Language) {
      f.languageIndex = static_cast<int>(i);
      break;
    }
  f.fileFormat = s.FileFormat;
  f.atTop = s.AtTop;
  f.closeOnEsc = s.CloseOnEsc;
  f.listStyleList = s.ListStyle;
  f.listStyleDetails = s.DetailsList;
  f.centered = s.Centered;
  f.lastPathBool = s.LastPathBool;
  f.zoomFilter = s.ZoomFilter;
  f.thumbFilter = s.ThumbFilter;
  f.delayFilter = s.DelayFilter;
  f.zoomMode = s.ZoomMode;
  f.background = s.Background;
  f.backColor = s.BackColor;
  f.gradientColor = s.GradientColor;
  f.interval = s.Interval;
  f.durationNormal = s.DurationNormal;
  f.durationSlideShow = s.DurationSlideShow;
  f.transNormal = s.TransNormal;
  f.transSS = s.TransSS;
  const TThumbSizeChoice choice = ThumbSizeChoiceOf(s.ThumbW, s.ThumbH);
  f.sizeSmall = choice == TThumbSizeChoice::Small;
  f.sizeNormal = choice == TThumbSizeChoice::Normal;
  f.sizeBig = choice == TThumbSizeChoice::Big;
  f.sizeCustom = choice == TThumbSizeChoice::Custom;
  f.customWidth = s.ThumbW;
  f.customHeight = s.ThumbH;
  f.softShadow = s.SoftShadow;
  f.colourManagement = s.ColourManagement;
  for (const auto& e : FavoritesInOrder(s)) f.favorites.emplace_back(e.name, e.path);
  return f;
}

void GatherPreferences(const TPreferencesForm& f, TSettings& s) {
  s.AtTop = f.atTop;
  s.CloseOnEsc = f.closeOnEsc;
  s.ListStyle = f.listStyleList;
  s.DetailsList = f.listStyleDetails;
  s.FileFormat = f.fileFormat;
  s.LastPathBool = f.lastPathBool;
  s.Interval = RoundSpin(f.interval);
  s.ZoomFilter = f.zoomFilter;
  s.DelayFilter = f.delayFilter;
  s.Centered = f.centered;
  s.ZoomMode = f.zoomMode;
  s.Background = f.background;
  s.BackColor = f.backColor;
  s.GradientColor = f.gradientColor;
  s.TransNormal = f.transNormal;
  s.DurationNormal = RoundSpin(f.durationNormal);
  s.TransSS = f.transSS;
  s.DurationSlideShow = RoundSpin(f.durationSlideShow);
  s.ThumbSizeSmall = f.sizeSmall;
  s.ThumbSizeNormal = f.sizeNormal;
  s.ThumbSizeBig = f.sizeBig;
  s.ThumbSizeCustom = f.sizeCustom;
  // A custom size takes the rounded spin values; otherwise the first preset set wins, small before
  // normal before big. With none set, the size stays as it was.
  if (f.sizeCustom) {
    s.ThumbW = RoundSpin(f.customWidth);
    s.ThumbH = RoundSpin(f.customHeight);
  } else if (f.sizeSmall || f.sizeNormal || f.sizeBig) {
    const TThumbSize preset = f.sizeSmall ? kThumbSmall : f.sizeNormal ? kThumbNormal : kThumbBig;
    s.ThumbW = preset.width;
    s.ThumbH = preset.height;
  }
  s.ThumbFilter = f.thumbFilter;
  s.SoftShadow = f.softShadow;
  s.ColourManagement = f.colourManagement;
}

std::vector<TAssociationChange> ApplyPreferences(TSettings& s, const TPreferencesForm& form,
                                                 IMainWindowSettingsView& main, IViewerSettingsView& viewer,
                                                 std::string_view keptViewerCaption) {
  // Resumes painting in its destructor, so painting comes back even when a call below throws. The
  // block ends before the association changes are counted.
  struct TPaintingPause {
    IViewerSettingsView& v;
    explicit TPaintingPause(IViewerSettingsView& view) : v(view) { v.SuspendPainting(); }
    ~TPaintingPause() { v.ResumePainting(); }
  };
  {
    TPaintingPause pause(viewer);
    // Values come from s, not the form, apart from favourites and file types, so s must already
    // hold the dialog's choices, as GatherPreferences leaves them.
    main.SetExitOnEsc(s.CloseOnEsc);
    main.SetMainWindowTopmost(s.AtTop);
    ApplyFileListStyle(s, main);
    main.SetThumbnailCellSize(s.ThumbW, s.ThumbH + kThumbCellExtraHeight);
    main.SetThumbnailSoftShadow(s.SoftShadow);
    // Rebuilt only when flagged, and the flag is cleared so the next apply does not rebuild again.
    if (s.ThumbnailsChanged) {
      main.RebuildThumbnails();
      s.ThumbnailsChanged = false;
    }
    main.SetThumbnailFilter(s.ThumbFilter);
    main.SetColourManagement(s.ColourManagement);
    main.SetCommandChecked("actAutoCenter", s.Centered);
    CheckZoomCommands(s, main);
    main.SetSlideShowInterval(IntervalMilliseconds(s.Interval));
    main.ReselectCurrentThumbnail();
    // A shown file with FileFormat set gets the file-info caption; otherwise the caller's kept
    // caption is restored.
    if (s.FileFormat && viewer.HasCurrentFile())
      viewer.ShowFileInfoCaption();
    else
      viewer.SetCaption(keptViewerCaption);
    viewer.SetCentered(s.Centered);
    viewer.SetDelayedFiltering(s.DelayFilter);
    static constexpr TZoomOperation kZoomOps[] = {TZoomOperation::NormalZoom, TZoomOperation::AutoFit,
                                                  TZoomOperation::AutoShrink, TZoomOperation::FitWidth,
                                                  TZoomOperation::FitHeight,  TZoomOperation::ZoomLock};
    // Indexed by ZoomMode 0 to 5; any other value makes no zoom call.
    if (s.ZoomMode >= 0 && s.ZoomMode < 6) viewer.Zoom(kZoomOps[s.ZoomMode]);
    ApplyBackground(s, viewer, main);
    viewer.SetZoomFilter(s.ZoomFilter);
    SetFavorites(s, form.favorites);
    main.RebuildFavoritesMenu();
  }
  std::vector<TAssociationChange> changes;
  // Each row whose checked state differs from its state at fill is reported with its index and new
  // state. The loop stops at the shorter vector.
  for (size_t i = 0; i < form.fileTypesChecked.size() && i < form.fileTypesAtFill.size(); ++i)
    if (form.fileTypesChecked[i] != form.fileTypesAtFill[i]) changes.push_back({i, form.fileTypesChecked[i]});
  return changes;
}

}  // namespace px::shell
