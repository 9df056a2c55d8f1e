/*
 * Exercises loading and saving TSettings through a file-backed TRegistryStore, and applying
 * settings to windows through the view interfaces. Loading reads string values under the
 * preferences, resample and favourites keys, with defaults partly derived from the work area. A
 * value of the wrong type makes the load return false: fields read before it keep their values and
 * the rest take fixed fallbacks. Saving writes every field as a string and takes window placement
 * and panel state from a TLiveWindowState snapshot, not from TSettings alone. The Recorder class
 * logs each view call as a text line, so the apply tests can check call order and arguments.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/registry/atomic_file.h"
#include "platform/registry/reg_key.h"
#include "shell/settings.h"
#include "shell/settings_apply.h"
#include "tests/support/test_support.h"

namespace px::shell {
namespace {

using px::test::TempDir;
using reg::THive;
using reg::TRegistryStore;
using reg::TRegValue;

// By the quarter rule below, this area gives a 480-pixel browser.
constexpr TWorkArea kArea{0, 0, 1920, 1040};

// Each Fixture owns a fresh temporary folder and a store backed by registry.reg inside it. The
// member order matters, because file is built from dir and store is built from file.
struct Fixture {
  TempDir dir;
  std::filesystem::path file = dir.path() / "registry.reg";
  TRegistryStore store{file};
  // ASSERT_TRUE inside a void helper only returns from Put. A failed write marks the test as
  // failed, but the calling test keeps running.
  void Put(std::string_view name, std::string_view text, std::string_view key = kPreferencesKey) {
    ASSERT_TRUE(store.SetValue(THive::CurrentUser, key, name, TRegValue::String(std::string(text))));
  }
};

// The browser width is a quarter of the work-area width, with halves rounded to even: 1920/4 =
// 480, 1366/4 = 341.5 gives 342, 1370/4 = 342.5 gives 342, and 1374/4 = 343.5 gives 344. The
// viewer fills the rest of the width to its right, and both windows start at the area's top and
// span its full height.
TEST(Settings, FirstStartUsesTheWorkAreaDefaults) {
  struct Case {
    TWorkArea area;
    int mainWidth;
  };
  // Left quarter for the browser (halves round to even), the rest for the viewer.
  for (const Case& c : {Case{{0, 0, 1920, 1040}, 480}, Case{{64, 0, 1366, 768}, 342}, Case{{0, 30, 1370, 738}, 342},
                        Case{{0, 0, 1374, 738}, 344}}) {
    Fixture f;
    TSettings s;
    ASSERT_TRUE(LoadSettings(s, f.store, c.area));
    EXPECT_EQ(s.MLeft, c.area.left);
    EXPECT_EQ(s.MTop, c.area.top);
    EXPECT_EQ(s.MWidth, c.mainWidth);
    EXPECT_EQ(s.MHeight, c.area.height);
    EXPECT_EQ(s.VLeft, c.area.left + c.mainWidth);
    EXPECT_EQ(s.VTop, c.area.top);
    EXPECT_EQ(s.VWidth, c.area.width - c.mainWidth);
    EXPECT_EQ(s.VHeight, c.area.height);
    EXPECT_TRUE(s.VVisible);
    EXPECT_TRUE(s.NavMode);
    EXPECT_TRUE(s.DelayFilter);
    EXPECT_EQ(s.BackColor, 8);
    EXPECT_EQ(s.GradientColor, 15);
    EXPECT_EQ(s.Language, "English (EN)");
    EXPECT_EQ(s.Interval, 5);
    EXPECT_TRUE(s.Favorites.empty());
    // The keys exist afterwards (opened with create), nothing else was written.
    EXPECT_TRUE(f.store.KeyExists(THive::CurrentUser, kPreferencesKey));
    EXPECT_TRUE(f.store.ValueNames(THive::CurrentUser, kPreferencesKey).empty());
  }
}

TEST(Settings, TextValuesThatAreNotNumbersReadAsDefaults) {
  Fixture f;
  f.Put("Interval", "abc");
  f.Put("ThumbW", "");
  // A leading blank still parses: " 75" reads as 75, while the empty ThumbW falls back to 80.
  f.Put("ThumbH", " 75");
  f.Put("ZoomMode", "3");
  f.Put("VVisible", "0");
  f.Put("AtTop", "yes");   // not a number: default true
  f.Put("Centered", "2");  // any non-zero number is true
  f.Put("VLeft", "x");     // computed default from what was read
  f.Put("MLeft", "10");
  f.Put("MWidth", "300");
  f.Put("Language", "");
  TSettings s;
  ASSERT_TRUE(LoadSettings(s, f.store, kArea));
  EXPECT_EQ(s.Interval, 5);
  EXPECT_EQ(s.ThumbW, 80);
  EXPECT_EQ(s.ThumbH, 75);
  EXPECT_EQ(s.ZoomMode, 3);
  EXPECT_FALSE(s.VVisible);
  EXPECT_TRUE(s.AtTop);
  EXPECT_TRUE(s.Centered);
  // 310 = MLeft 10 + MWidth 300. The VLeft default is computed from values read earlier in the
  // same load.
  EXPECT_EQ(s.VLeft, 310);
  EXPECT_EQ(s.Language, "");  // present but empty stays empty; start-up then falls back
  EXPECT_TRUE(s.DelayFilter);
}

TEST(Settings, NonTextValueMakesTheLoadFallBack) {
  {
    // A DWORD for Interval: everything takes the fixed fallbacks, NavMode was not read yet.
    Fixture f;
    f.Put("ZoomMode", "4");
    f.Put("NavMode", "1");
    f.Put("Language", "Deutsch (DE)");
    f.Put("ResampleFilter", "2", kResampleKey);
    f.Put("Home", "/home", kFavoritesKey);
    // A DWORD where a string is expected makes LoadSettings return false. Interval comes before
    // NavMode, Resample and the favourites in reading order, so none of those stored values are
    // used.
    ASSERT_TRUE(f.store.SetValue(THive::CurrentUser, kPreferencesKey, "Interval", TRegValue::Dword(7)));
    TSettings s;
    EXPECT_FALSE(LoadSettings(s, f.store, kArea));
    EXPECT_EQ(s.Interval, 5);
    EXPECT_FALSE(s.DelayFilter);  // the fallback differs from the first-start default
    EXPECT_EQ(s.ZoomMode, 0);
    EXPECT_EQ(s.Language, "English (EN)");
    EXPECT_FALSE(s.NavMode);
    EXPECT_EQ(s.ResampleFilter, 0);
    EXPECT_TRUE(s.Favorites.empty());
    // Even in the fallback path, the geometry follows the quarter rule for the 1920-wide area.
    EXPECT_EQ(s.MWidth, 480);
    EXPECT_EQ(s.VLeft, 480);
  }
  {
    // A failure after NavMode and Resample: those keep what was read, so do earlier favourites.
    Fixture f;
    f.Put("NavMode", "1");
    f.Put("ResampleFilter", "2", kResampleKey);
    f.Put("First", "/a", kFavoritesKey);
    // A binary value placed between two favourites. Favourites are read in stored order, so First
    // is kept, reading stops at Broken, and Third is never reached.
    ASSERT_TRUE(f.store.SetValue(THive::CurrentUser, kFavoritesKey, "Broken", TRegValue::Binary({1})));
    f.Put("Third", "/c", kFavoritesKey);
    TSettings s;
    // Starting from false shows that the true afterwards was read from the store, not defaulted.
    s.NavMode = false;
    EXPECT_FALSE(LoadSettings(s, f.store, kArea));
    EXPECT_TRUE(s.NavMode);
    EXPECT_EQ(s.ResampleFilter, 2);
    EXPECT_EQ(s.Favorites, (TNameValueList{{"First", "/a"}}));
    EXPECT_FALSE(s.DelayFilter);
  }
}

TEST(Settings, SaveThenLoadRestoresEveryField) {
  Fixture f;
  TSettings s;
  ASSERT_TRUE(LoadSettings(s, f.store, kArea));
  // Give every field a value different from its default.
  int n = 1;
  // Fields holding 0 or 1 are flipped, other numbers get distinct values from 1001 upwards, and
  // text fields get a string with quotes, a backslash and a non-ASCII letter, so that escaping in
  // the file is exercised.
  for (const auto& field : SettingFields()) {
    const std::string current = *SettingText(s, field.name);
    if (current == "0" || current == "1")
      SetSettingText(s, field.name, current == "0" ? "1" : "0");
    else if (reg::ParseDecimal(current))
      SetSettingText(s, field.name, std::to_string(1000 + n++));
    else
      SetSettingText(s, field.name, std::string(field.name) + " \"text\" \\ ü");
  }
  s.ResampleFilter = 2;
  // The empty name and the name holding '=' check that favourite names reach the file and come
  // back unchanged.
  s.Favorites = {{"Pictures", "/home/u/Pictures"}, {"a=b", "/x=y"}, {"", "/root of names"}};
  s.FavoritesOrder = {{"Pictures", "2"}, {"a=b", "0"}, {"", "1"}};
  // The copy is taken before saving, because SaveSettings can rewrite s; the case-folding test
  // below shows it renaming favourites.
  TSettings saved = s;
  SaveSettings(s, f.store, LiveStateFromSettings(s));

  TRegistryStore again(f.file);
  for (const auto& name : again.ValueNames(THive::CurrentUser, kPreferencesKey))
    EXPECT_EQ(again.GetValue(THive::CurrentUser, kPreferencesKey, name)->type, reg::TValueType::String) << name;
  // Every preferences value is stored as a string, with exactly one value per field.
  EXPECT_EQ(again.ValueNames(THive::CurrentUser, kPreferencesKey).size(), SettingFields().size());
  const auto names = again.ValueNames(THive::CurrentUser, kPreferencesKey);
  EXPECT_NE(std::find(names.begin(), names.end(), "Coolbar"), names.end());

  TSettings loaded;
  ASSERT_TRUE(LoadSettings(loaded, again, kArea));
  for (const auto& field : SettingFields()) {
    // Fields not marked as loaded are written but not read back, so they have no value to compare.
    if (!field.loaded) continue;
    EXPECT_EQ(SettingText(loaded, field.name), SettingText(saved, field.name)) << field.name;
  }
  EXPECT_EQ(loaded.ResampleFilter, 2);
  EXPECT_EQ(loaded.Favorites, saved.Favorites);  // a name holding "=" stays whole
  EXPECT_EQ(loaded.FavoritesOrder, saved.FavoritesOrder);
  EXPECT_EQ(again.GetValue(THive::CurrentUser, kPreferencesKey, "Caption"), TRegValue::String(saved.Caption));

  // Saving what was loaded changes nothing: values such as the folder panel height survive
  // any number of restarts.
  const std::string before = *platform::ReadWholeFile(f.file);
  SaveSettings(loaded, again, LiveStateFromSettings(loaded));
  loaded.Caption = saved.Caption;
  SaveSettings(loaded, again, LiveStateFromSettings(loaded));
  EXPECT_EQ(*platform::ReadWholeFile(f.file), before);
}

TEST(Settings, SaveTakesTheLiveWindowState) {
  Fixture f;
  TSettings s;
  LoadSettings(s, f.store, kArea);
  s.VTop = 11;  // as the viewer set it when entering full screen
  // These writes go straight to the store after s was loaded, so they show which values
  // SaveSettings leaves untouched.
  f.Put("VTop", "5");
  f.Put("MTop", "6");
  TLiveWindowState live = LiveStateFromSettings(s);
  live.navigatorOpen = false;
  live.navigatorHeight = 999;  // a collapsed navigator's height is not taken
  live.folderPanelHeight = 321;
  live.caption = "Pictoralynx ";
  live.foldersChecked = false;
  live.listChecked = false;
  live.selectedFolder = "/media/photos";
  live.mainPlacement.reset();  // the placement could not be read
  live.viewerFullScreen = true;
  SaveSettings(s, f.store, live);
  reg::TRegKey key(f.store, THive::CurrentUser, std::string(kPreferencesKey));
  // A closed navigator keeps the height already in the settings, not the live 999.
  EXPECT_EQ(key.ReadString("NavigatorHeight"), "200");
  EXPECT_EQ(key.ReadString("FolderPanelHeight"), "321");
  EXPECT_EQ(key.ReadString("Caption"), "Pictoralynx ");
  // The two unchecked commands are both stored as "0".
  EXPECT_EQ(key.ReadString("Nav"), "0");
  EXPECT_EQ(key.ReadString("NavMode"), "0");
  EXPECT_EQ(key.ReadString("LastPath"), "/media/photos");
  // The viewer is in full screen, so its placement is not saved; the 5 written earlier stays,
  // although s.VTop is 11. MTop stays 6 because the main placement is empty, and MHeight was never
  // written at all.
  EXPECT_EQ(key.ReadString("VTop"), "5");  // the placement saved before full screen stays
  EXPECT_EQ(key.ReadString("MTop"), "6");
  EXPECT_FALSE(key.ValueExists("MHeight"));
}

TEST(Settings, FavoritesDifferingOnlyInCaseAreBothKept) {
  Fixture f;
  TSettings s;
  LoadSettings(s, f.store, kArea);
  s.Favorites = {{"Photos", "/a"}, {"PHOTOS", "/b"}, {"photos", "/c"}};
  s.FavoritesOrder = {{"Photos", "0"}, {"PHOTOS", "1"}, {"photos", "2"}};
  SaveSettings(s, f.store, LiveStateFromSettings(s));
  TRegistryStore again(f.file);
  TSettings loaded;
  LoadSettings(loaded, again, kArea);
  // Value names ignore case: the later names get a number instead of overwriting.
  EXPECT_EQ(loaded.Favorites, (TNameValueList{{"Photos", "/a"}, {"PHOTOS (2)", "/b"}, {"photos (3)", "/c"}}));
  EXPECT_EQ(loaded.FavoritesOrder, (TNameValueList{{"Photos", "0"}, {"PHOTOS (2)", "1"}, {"photos (3)", "2"}}));
  EXPECT_EQ(s.Favorites, loaded.Favorites);  // the running program shows the stored names
  // Removing favourites removes their values.
  loaded.Favorites.clear();
  loaded.FavoritesOrder.clear();
  SaveSettings(loaded, again, LiveStateFromSettings(loaded));
  // Clearing the lists removes every favourite value, but the order key itself remains.
  EXPECT_TRUE(again.ValueNames(THive::CurrentUser, kFavoritesKey).empty());
  EXPECT_TRUE(again.KeyExists(THive::CurrentUser, kFavoritesOrderKey));
}

// A path inside a regular file cannot be created, so SaveSettings throws TRegistryError instead of
// failing silently. Nothing is written before the save, so the load result is not checked.
TEST(Settings, SaveReportsAFileThatCannotBeWritten) {
  TempDir dir;
  px::test::WriteFile(dir.file("not-a-folder"), {'x'});
  TRegistryStore store(dir.path() / "not-a-folder" / "registry.reg");
  TSettings s;
  LoadSettings(s, store, kArea);
  EXPECT_THROW(SaveSettings(s, store, LiveStateFromSettings(s)), reg::TRegistryError);
}

// Records every call as text, in order.
class Recorder : public IMainWindowSettingsView, public IViewerSettingsView {
 public:
  std::vector<std::string> calls;
  bool hasFile = false;
  std::string throwOn;

  // Joins the name and each argument with spaces. Without boolalpha, bools print as 1 or 0, which
  // is why the expectations use digits. The call is recorded before the throwOn check, so the call
  // that throws is still in calls.
  template <typename... A>
  void Log(const char* name, const A&... args) {
    std::ostringstream o;
    o << name;
    ((o << ' ' << args), ...);
    calls.push_back(o.str());
    if (!throwOn.empty() && calls.back() == throwOn) throw std::runtime_error("window failed");
  }
  bool Has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
  size_t Count(const std::string& prefix) const {
    // rfind with position 0 only matches at the start, so this counts calls beginning with prefix.
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }

  void SetFileListStyle(TFileListStyle s) override { Log("ListStyle", s == TFileListStyle::List ? "list" : "details"); }
  void PlaceMainWindow(int l, int t, int w, int h, bool top) override { Log("PlaceMain", l, t, w, h, top); }
  void SetMainWindowTopmost(bool top) override { Log("Topmost", top); }
  void MaximizeMainWindow() override { Log("MaximizeMain"); }
  void SetThumbnailFilter(int v) override { Log("ThumbFilter", v); }
  void SetThumbnailCellSize(int w, int h) override { Log("ThumbCell", w, h); }
  void SetThumbnailSoftShadow(bool on) override { Log("SoftShadow", on); }
  void RebuildThumbnails() override { Log("RebuildThumbnails"); }
  void ReselectCurrentThumbnail() override { Log("Reselect"); }
  void SetCommandChecked(std::string_view a, bool c) override { Log("Check", a, c); }
  void SetNavigatorPanel(int h, bool closed) override { Log("Navigator", h, closed); }
  void SetNavigatorBackgroundColor(uint32_t rgb) override { Log("NavigatorColor", rgb); }
  void SetFolderPanel(bool v, int h) override { Log("FolderPanel", v, h); }
  void SetAddressPanelVisible(bool v) override { Log("AddressPanel", v); }
  void SetSlideShowInterval(int ms) override { Log("Interval", ms); }
  void SetBrowserListMode(bool list) override { Log("ListMode", list); }
  void SetExitOnEsc(bool on) override { Log("ExitOnEsc", on); }
  void RebuildFavoritesMenu() override { Log("FavoritesMenu"); }
  void SetMouseWheelStep(int step) override { Log("Wheel", step); }
  void SetStatusBarVisible(bool v) override { Log("StatusBar", v); }
  void SetToolBarVisible(bool v) override { Log("ToolBar", v); }
  void SetCentered(bool v) override { Log("Centered", v); }
  void SetDelayedFiltering(bool v) override { Log("Delayed", v); }
  void SetUndoLimit(int n) override { Log("Undo", n); }
  void Zoom(TZoomOperation op) override { Log("Zoom", static_cast<int>(op)); }
  void SetBackgroundPattern(TBackgroundPattern p) override { Log("Pattern", static_cast<int>(p)); }
  void SetBackgroundColor(uint32_t rgb) override { Log("BackColor", rgb); }
  void SetGradientEndColor(uint32_t rgb) override { Log("Gradient", rgb); }
  void SetZoomFilter(int v) override { Log("ZoomFilter", v); }
  void RunSelectionCommand(std::string_view a) override { Log("Select", a); }
  void PlaceViewer(int l, int t, int w, int h, bool v) override { Log("PlaceViewer", l, t, w, h, v); }
  void MaximizeViewer(bool v) override { Log("MaximizeViewer", v); }
  void ShowViewer() override { Log("ShowViewer"); }
  void SuspendPainting() override { Log("Suspend"); }
  void ResumePainting() override { Log("Resume"); }
  // ApplyPreferences uses this to choose between the file-info caption and the plain caption.
  bool HasCurrentFile() const override { return hasFile; }
  void ShowFileInfoCaption() override { Log("FileCaption"); }
  void SetCaption(std::string_view t) override { Log("Caption", t); }
};

TEST(SettingsApply, MainWindowAndViewerGetWhatTheSettingsSay) {
  TSettings s;
  s.MLeft = 1, s.MTop = 2, s.MWidth = 3, s.MHeight = 4;
  s.MShowCmd = kShowMaximized;
  s.ListStyle = false;
  s.DetailsList = true;
  s.ThumbW = 100, s.ThumbH = 75;
  s.SelectionType = 2;
  s.ZoomMode = 3;
  s.NavMode = false;
  s.Interval = 20000;
  s.Background = 2;
  s.BackColor = 9;
  s.GradientColor = 99;  // outside the colour list
  s.VVisible = false;
  s.VShowCmd = kShowMaximized;
  Recorder r;
  ApplyToMainWindow(s, r);
  EXPECT_EQ(r.calls.front(), "ListStyle details");
  EXPECT_EQ(r.calls[1], "PlaceMain 1 2 3 4 1");
  EXPECT_EQ(r.calls[2], "MaximizeMain");
  // The cell size is derived from the thumbnail size, not passed through unchanged: 100x75 gives a
  // 100x118 cell.
  EXPECT_TRUE(r.Has("ThumbCell 100 118"));
  EXPECT_TRUE(r.Has("Check actPolySelect 1"));
  EXPECT_TRUE(r.Has("Check actFitWidth 1"));
  // Exactly the five other zoom commands are unchecked once each; only fit width stays checked.
  EXPECT_EQ(r.Count("Check actNormalZoom 0") + r.Count("Check actAutoZoom 0") + r.Count("Check actAutoShrink 0") +
                r.Count("Check actFitHeight 0") + r.Count("Check actZoomLock 0"),
            5u);
  EXPECT_TRUE(r.Has("Check actThumbnails 1"));
  EXPECT_TRUE(r.Has("ListMode 0"));
  // 20000 seconds times 1000 gives 20000000 milliseconds.
  EXPECT_TRUE(r.Has("Interval 20000000"));
  EXPECT_EQ(r.calls.back(), "FavoritesMenu");

  Recorder v;
  ApplyToViewer(s, v, v);
  EXPECT_EQ(v.Count("Zoom "), 0u);  // fit width acts once an image is shown
  EXPECT_TRUE(v.Has("Pattern 2"));
  // BackColor 9 is looked up in the colour table, and the same colour goes to the navigator.
  // GradientColor 99 is outside the table, so no Gradient call is made.
  EXPECT_TRUE(v.Has("BackColor 16711680"));
  EXPECT_TRUE(v.Has("NavigatorColor 16711680"));
  EXPECT_EQ(v.Count("Gradient"), 0u);
  EXPECT_TRUE(v.Has("Select actPolySelect"));
  EXPECT_TRUE(v.Has("Undo 10"));
  const std::vector<std::string> tail(v.calls.end() - 2, v.calls.end());
  // With the viewer hidden, placement comes last-but-one, followed by MaximizeViewer 0. The zeros
  // are the unset V geometry of this TSettings.
  EXPECT_EQ(tail, (std::vector<std::string>{"PlaceViewer 0 0 0 0 0", "MaximizeViewer 0"}));

  // Out-of-range numbers from a hand-edited file neither index past a table nor overflow.
  s.Interval = 3000000;
  s.Background = 10;
  s.SelectionType = 6;
  s.ZoomMode = 0;
  s.VVisible = true;
  s.VShowCmd = kShowNormal;
  Recorder w;
  ApplyToMainWindow(s, w);
  ApplyToViewer(s, w, w);
  // 3000000 * 1000 = 3000000000 is more than an int can hold, so the interval is clamped to
  // 2147483647.
  EXPECT_TRUE(w.Has("Interval 2147483647"));
  // Background 10 and SelectionType 6 are past their tables, so no Pattern or Select call is made.
  EXPECT_EQ(w.Count("Pattern"), 0u);
  EXPECT_EQ(w.Count("Select"), 0u);
  EXPECT_TRUE(w.Has("Zoom 0"));
  // A visible viewer in normal placement ends with ShowViewer.
  EXPECT_EQ(w.calls.back(), "ShowViewer");
}

TEST(SettingsApply, PreferencesFormRoundTrip) {
  TSettings s;
  s.Language = "Deutsch (DE)";
  s.Favorites = {{"B", "/b"}, {"A", "/a"}, {"C", "/c"}};
  s.FavoritesOrder = {{"B", "1"}, {"A", "0"}, {"C", "x"}};
  struct SizeCase {
    int w, h;
    bool small, normal, big, custom;
  };
  // Only 80x60, 120x90 and 160x120 select a preset radio. Any other size, even one pixel off as in
  // 120x91, selects custom.
  for (const SizeCase& c : {SizeCase{80, 60, 1, 0, 0, 0}, SizeCase{120, 90, 0, 1, 0, 0}, SizeCase{160, 120, 0, 0, 1, 0},
                            SizeCase{120, 91, 0, 0, 0, 1}, SizeCase{100, 75, 0, 0, 0, 1}}) {
    s.ThumbW = c.w, s.ThumbH = c.h;
    const TPreferencesForm f = FillPreferencesForm(s, {"English (EN)", "Deutsch (DE)"}, {"BMP", "DIB"}, {true});
    EXPECT_EQ(std::vector<bool>({f.sizeSmall, f.sizeNormal, f.sizeBig, f.sizeCustom}),
              std::vector<bool>({c.small, c.normal, c.big, c.custom}))
        << c.w << "x" << c.h;
    // The custom width always shows the current width, whichever radio is selected.
    EXPECT_EQ(f.customWidth, c.w);
  }
  const TPreferencesForm f = FillPreferencesForm(s, {"English (EN)", "Deutsch (DE)"}, {"BMP", "DIB"}, {true});
  EXPECT_EQ(f.languageIndex, 1);
  // The file types have two entries but only one flag is given, so the missing flag is filled with
  // false.
  EXPECT_EQ(f.fileTypesAtFill, (std::vector<bool>{true, false}));
  // In position order; the scan for position 0 meets the entry whose position is not a
  // number, and the list ends there.
  EXPECT_EQ(f.favorites, (std::vector<std::pair<std::string, std::string>>{{"A", "/a"}}));
  s.FavoritesOrder[2].second = "2";
  EXPECT_EQ(FillPreferencesForm(s, {}, {}, {}).favorites,
            (std::vector<std::pair<std::string, std::string>>{{"A", "/a"}, {"B", "/b"}, {"C", "/c"}}));

  struct GatherCase {
    double interval;
    int expectedInterval;
    bool custom, big;
    double w, h;
    int expectedW, expectedH;
  };
  // Values are rounded half to even: interval 7.5 gives 8 and 6.5 gives 6, and the custom size
  // 100.6x74.5 gives 101x74. The big radio gives 160x120. With no size radio selected, the old
  // 55x44 stays. Language is left alone by GatherPreferences.
  for (const GatherCase& c : {GatherCase{7.5, 8, true, false, 100.6, 74.5, 101, 74},
                              GatherCase{6.5, 6, false, true, 1, 1, 160, 120},
                              GatherCase{3, 3, false, false, 1, 1, 55, 44}}) {
    TSettings t;
    t.ThumbW = 55, t.ThumbH = 44;
    TPreferencesForm g = FillPreferencesForm(t, {}, {}, {});
    g.sizeSmall = g.sizeNormal = false;
    g.sizeCustom = c.custom;
    g.sizeBig = c.big;
    g.customWidth = c.w, g.customHeight = c.h;
    g.interval = c.interval;
    g.durationNormal = 349.9;
    t.Language = "kept";
    GatherPreferences(g, t);
    EXPECT_EQ(t.Interval, c.expectedInterval);
    EXPECT_EQ(t.ThumbW, c.expectedW);
    EXPECT_EQ(t.ThumbH, c.expectedH);
    // DurationNormal 349.9 is rounded to 350.
    EXPECT_EQ(t.DurationNormal, 350);
    EXPECT_EQ(t.Language, "kept");
  }
}

TEST(SettingsApply, ApplyPreferencesReturnsChangedFileTypesAndResumesPainting) {
  TSettings s;
  s.ThumbnailsChanged = true;
  TPreferencesForm f = FillPreferencesForm(s, {}, {"BMP", "DIB", "DCX"}, {true, false, false});
  // Rows 0 and 2 differ from the flags at fill, so two changes come back: row 0 with associate
  // false and row 2 with associate true. Row 1 is unchanged and is not reported.
  f.fileTypesChecked = {false, false, true};
  f.favorites = {{"Z", "/z"}, {"Y", "/y"}};
  Recorder r;
  const auto changes = ApplyPreferences(s, f, r, r, "Pictoralynx");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].row, 0u);
  EXPECT_FALSE(changes[0].associate);
  EXPECT_EQ(changes[1].row, 2u);
  EXPECT_TRUE(changes[1].associate);
  EXPECT_EQ(r.calls.front(), "Suspend");
  EXPECT_EQ(r.calls.back(), "Resume");
  EXPECT_TRUE(r.Has("RebuildThumbnails"));
  // The rebuild consumes ThumbnailsChanged, clearing it.
  EXPECT_FALSE(s.ThumbnailsChanged);
  EXPECT_TRUE(r.Has("Caption Pictoralynx"));  // no file shown
  EXPECT_TRUE(r.Has("Zoom 1"));               // mode 0 is the normal-zoom command
  // The order is rebuilt from the form's row positions: Z first, then Y.
  EXPECT_EQ(s.FavoritesOrder, (TNameValueList{{"Z", "0"}, {"Y", "1"}}));

  Recorder failing;
  failing.hasFile = true;
  failing.throwOn = "FileCaption";
  // The throw from the file caption reaches the caller, yet Resume is still the last call, so
  // painting is resumed even when a view call fails.
  EXPECT_THROW(ApplyPreferences(s, f, failing, failing, ""), std::runtime_error);
  EXPECT_EQ(failing.calls.back(), "Resume");
  EXPECT_FALSE(failing.Has("RebuildThumbnails"));  // the flag was consumed before
}

}  // namespace
}  // namespace px::shell
