/*
 * Pairs each "Preferences" value name with its TSettings member and default in one table, and
 * drives construction, load, save and access by name from it. Construction and load set each row's
 * default first, and a load then reads the stored value over it. Work-area defaults are computed
 * from the area and from fields set earlier in the same pass, so table order matters. A load that
 * throws falls back to defaults, and a save flushes whatever it wrote even when it throws.
 */
#include "shell/settings.h"

#include <cmath>

#include "platform/registry/reg_key.h"
#include "shell/ascii_text.h"

namespace px::shell {

namespace {

using reg::TRegKey;
using reg::THive;

// One table row. fixedDefault must hold the member's own type, or SetDefault's std::get throws
// std::bad_variant_access. For int fields, an optional function can compute the default from the
// work area and the fields already set.
struct TFieldRow {
  TSettingField field;
  std::variant<int, bool, std::string_view> fixedDefault;
  int (*areaDefault)(const TWorkArea&, const TSettings&) = nullptr;
};

int AreaTop(const TWorkArea& a, const TSettings&) { return a.top; }
int AreaLeft(const TWorkArea& a, const TSettings&) { return a.left; }
int AreaQuarter(const TWorkArea& a, const TSettings&) { return QuarterWidth(a); }
int AreaHeight(const TWorkArea& a, const TSettings&) { return a.height; }
// Reads MLeft and MWidth, so the VLeft row must come after both in the table. On a 1920-pixel area
// at left 0, MLeft 0 and MWidth 480 give VLeft 480, and ViewerWidth gives 1920 - 480 = 1440.
// During a load these hold the stored values.
int ViewerLeft(const TWorkArea&, const TSettings& s) { return s.MLeft + s.MWidth; }
int ViewerWidth(const TWorkArea& a, const TSettings&) { return a.width - QuarterWidth(a); }

using S = TSettings;

// Built once on first call; its order is both the load order and the order in which defaults are
// computed.
const std::vector<TFieldRow>& Rows() {
  static const std::vector<TFieldRow> rows = {
      {{"MTop", &S::MTop}, 0, AreaTop},
      {{"MLeft", &S::MLeft}, 0, AreaLeft},
      {{"MWidth", &S::MWidth}, 0, AreaQuarter},
      {{"MHeight", &S::MHeight}, 0, AreaHeight},
      {{"MShowCmd", &S::MShowCmd}, kShowNormal},
      {{"Nav", &S::Nav}, true},
      {{"Fav", &S::Fav}, true},
      {{"Stat", &S::Stat}, true},
      {{"CoolBar", &S::CoolBar}, true},
      {{"NavigatorHeight", &S::NavigatorHeight}, 200},
      {{"NavigatorClosed", &S::NavigatorClosed}, false},
      {{"FolderPanelHeight", &S::FolderPanelHeight}, 200},
      {{"Language", &S::Language}, kDefaultLanguage},
      {{"LastPathBool", &S::LastPathBool}, true},
      {{"LastPath", &S::LastPath}, std::string_view()},
      {{"VTop", &S::VTop}, 0, AreaTop},
      {{"VLeft", &S::VLeft}, 0, ViewerLeft},
      {{"VWidth", &S::VWidth}, 0, ViewerWidth},
      {{"VHeight", &S::VHeight}, 0, AreaHeight},
      {{"VShowCmd", &S::VShowCmd}, kShowNormal},
      {{"VVisible", &S::VVisible}, true},
      {{"AtTop", &S::AtTop}, true},
      {{"ListStyle", &S::ListStyle}, true},
      {{"DetailsList", &S::DetailsList}, false},
      {{"FileFormat", &S::FileFormat}, true},
      {{"Centered", &S::Centered}, true},
      {{"ZoomFilter", &S::ZoomFilter}, 0},
      {{"ThumbFilter", &S::ThumbFilter}, 0},
      {{"SelectionType", &S::SelectionType}, 0},
      {{"ZoomMode", &S::ZoomMode}, 0},
      {{"Background", &S::Background}, 0},
      {{"BackColor", &S::BackColor}, 8},
      {{"GradientColor", &S::GradientColor}, 15},
      {{"DelayFilter", &S::DelayFilter}, true},
      {{"Interval", &S::Interval}, 5},
      {{"ThumbW", &S::ThumbW}, 80},
      {{"ThumbH", &S::ThumbH}, 60},
      {{"SoftShadow", &S::SoftShadow}, false},
      {{"DurationNormal", &S::DurationNormal}, 250},
      {{"DurationSlideShow", &S::DurationSlideShow}, 250},
      {{"TransNormal", &S::TransNormal}, 0},
      {{"TransSS", &S::TransSS}, 0},
      {{"CloseOnEsc", &S::CloseOnEsc}, false},
      {{"NavMode", &S::NavMode}, true},
      {{"LoadPath", &S::LoadPath}, std::string_view()},
      {{"SavePath", &S::SavePath}, std::string_view()},
      {{"Caption", &S::Caption, false}, std::string_view()},
      {{"ColourManagement", &S::ColourManagement}, true},
  };
  return rows;
}

// Uses an exact, case-sensitive match, so every name SaveSettings passes must be spelled as in the
// table, or a logic_error is thrown.
const TFieldRow& Row(std::string_view name) {
  for (const auto& r : Rows())
    if (r.field.name == name) return r;
  throw std::logic_error("unknown setting " + std::string(name));
}

// Area functions receive s itself, so they can read fields set by earlier rows.
void SetDefault(const TFieldRow& row, TSettings& s, const TWorkArea& area) {
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<T, int>)
          s.*member = row.areaDefault ? row.areaDefault(area, s) : std::get<int>(row.fixedDefault);
        else if constexpr (std::is_same_v<T, bool>)
          s.*member = std::get<bool>(row.fixedDefault);
        else
          s.*member = std::string(std::get<std::string_view>(row.fixedDefault));
      },
      row.field.member);
}

void ReadRow(const TFieldRow& row, const TRegKey& key, TSettings& s, const TWorkArea& area) {
  // The default is set first and then passed to the read as its fallback, so a missing value
  // leaves the default rather than whatever s held before.
  SetDefault(row, s, area);
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<T, int>) {
          s.*member = key.ReadInteger(row.field.name, s.*member);
        } else if constexpr (std::is_same_v<T, bool>) {
          s.*member = key.ReadBool(row.field.name, s.*member);
        } else {
          std::string text = key.ReadString(row.field.name);  // throws for a non-text value
          // Only an existing value replaces the default, so an absent Language keeps "English
          // (EN)".
          if (key.ValueExists(row.field.name)) s.*member = std::move(text);
        }
      },
      row.field.member);
}

// The name under which a setting is written, where it differs from the one it is read by.
std::string_view WriteName(std::string_view name) { return name == "CoolBar" ? "Coolbar" : name; }

// Finds the member's type through the table and writes under WriteName, so CoolBar is stored as
// "Coolbar".
void WriteField(TRegKey& key, const TSettings& s, std::string_view name) {
  const TFieldRow& row = Row(name);
  std::visit(
      [&](auto member) {
        using T = std::remove_cvref_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<T, int>)
          key.WriteInteger(WriteName(name), s.*member);
        else if constexpr (std::is_same_v<T, bool>)
          key.WriteBool(WriteName(name), s.*member);
        else
          key.WriteString(WriteName(name), s.*member);
      },
      row.field.member);
}

// What a load that met an unreadable value leaves behind: the table's defaults, except
// that NavMode is left to LoadSettings and delayed filtering is off.
void SetLoadFallbacks(TSettings& s, const TWorkArea& area) {
  for (const auto& row : Rows())
    if (row.field.loaded && row.field.name != "NavMode") SetDefault(row, s, area);
  s.DelayFilter = false;
}

// Appends pair by pair, so a failure keeps the entries read before it.
void ReadPairs(reg::TRegistryStore& store, std::string_view keyPath, TNameValueList& pairs) {
  TRegKey key(store, THive::CurrentUser, std::string(keyPath));
  for (const auto& name : key.ValueNames()) pairs.emplace_back(name, key.ReadString(name));
}

}  // namespace

// TWorkArea{} is all zeros, so every work-area default here is 0.
TSettings::TSettings() {
  for (const auto& row : Rows()) SetDefault(row, *this, TWorkArea{});
}

const std::vector<TSettingField>& SettingFields() {
  // Copies the table's fields on first call. FindSettingField returns pointers into this static
  // vector, and they stay valid for the program's life.
  static const std::vector<TSettingField> fields = [] {
    std::vector<TSettingField> f;
    for (const auto& r : Rows()) f.push_back(r.field);
    return f;
  }();
  return fields;
}

const TSettingField* FindSettingField(std::string_view name) {
  for (const auto& f : SettingFields())
    if (EqualsNoCaseAscii(f.name, name)) return &f;
  return nullptr;
}

std::optional<std::string> SettingText(const TSettings& s, std::string_view name) {
  const TSettingField* f = FindSettingField(name);
  if (!f) return std::nullopt;
  return std::visit(
      [&](auto member) -> std::string {
        using T = std::remove_cvref_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<T, int>)
          return std::to_string(s.*member);
        else if constexpr (std::is_same_v<T, bool>)
          return s.*member ? "1" : "0";
        else
          return s.*member;
      },
      f->member);
}

// Strings take the text as given. Ints and bools need ParseDecimal to succeed, and any nonzero
// number, such as "2", makes a bool true. Returns false for an unknown name or an unparsable
// number, leaving s unchanged.
bool SetSettingText(TSettings& s, std::string_view name, std::string_view text) {
  const TSettingField* f = FindSettingField(name);
  if (!f) return false;
  return std::visit(
      [&](auto member) -> bool {
        using T = std::remove_cvref_t<decltype(s.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          s.*member = std::string(text);
          return true;
        } else {
          auto v = reg::ParseDecimal(text);
          if (!v) return false;
          if constexpr (std::is_same_v<T, bool>)
            s.*member = *v != 0;
          else
            s.*member = *v;
          return true;
        }
      },
      f->member);
}

// For example, width 1922 gives 480.5, which becomes 480; width 1926 gives 481.5, which becomes
// 482.
int QuarterWidth(const TWorkArea& area) {
  // Halves round to even, as the placement arithmetic always has.
  return static_cast<int>(std::nearbyint(area.width * 0.25));
}

bool LoadSettings(TSettings& s, reg::TRegistryStore& store, const TWorkArea& area) {
  bool navModeRead = false, resampleRead = false;
  try {
    TRegKey prefs(store, THive::CurrentUser, std::string(kPreferencesKey), true);
    for (const auto& row : Rows()) {
      if (!row.field.loaded) continue;
      ReadRow(row, prefs, s, area);
      // This is set only after ReadRow has returned, so a throw inside the NavMode read leaves the
      // flag false.
      if (row.field.name == "NavMode") navModeRead = true;
    }
    TRegKey resample(store, THive::CurrentUser, std::string(kResampleKey), true);
    s.ResampleFilter = resample.ReadInteger("ResampleFilter", 0);
    resampleRead = true;
    // The favourite lists are emptied before ReadPairs appends to them, so a second load does not
    // duplicate entries. The two history lists are cleared here but not read.
    s.CopyMoveHistory.clear();
    s.UrlHistory.clear();
    s.Favorites.clear();
    s.FavoritesOrder.clear();
    ReadPairs(store, kFavoritesKey, s.Favorites);
    ReadPairs(store, kFavoritesOrderKey, s.FavoritesOrder);
    return true;
  } catch (const std::exception&) {
    // Defaults replace what was read. NavMode keeps a value it managed to read and is otherwise
    // false, and ResampleFilter falls to 0 unless read. Favourite pairs read before the throw stay
    // in the lists.
    SetLoadFallbacks(s, area);
    if (!navModeRead) s.NavMode = false;
    if (!resampleRead) s.ResampleFilter = 0;
    return false;
  }
}

// Both placements are present and viewerFullScreen is false, so SaveSettings given this state
// writes the record's own values back.
TLiveWindowState LiveStateFromSettings(const TSettings& s) {
  TLiveWindowState live;
  live.navigatorOpen = !s.NavigatorClosed;
  live.navigatorHeight = s.NavigatorHeight;
  live.folderPanelHeight = s.FolderPanelHeight;
  live.caption = s.Caption;
  live.foldersChecked = s.Nav;
  live.addressChecked = s.Fav;
  live.listChecked = s.NavMode;
  live.statusBarChecked = s.Stat;
  live.toolBarChecked = s.CoolBar;
  live.selectedFolder = s.LastPath;
  live.mainPlacement = TWindowPlacement{s.MLeft, s.MTop, s.MWidth, s.MHeight, s.MShowCmd};
  live.viewerPlacement = TWindowPlacement{s.VLeft, s.VTop, s.VWidth, s.VHeight, s.VShowCmd};
  return live;
}

void SaveSettings(TSettings& s, reg::TRegistryStore& store, const TLiveWindowState& live) {
  // Whatever was written before a failure still reaches the file.
  struct TFlushGuard {
    reg::TRegistryStore& store;
    bool done = false;
    ~TFlushGuard() {
      if (!done) store.Flush();
    }
  } guard{store};

  TRegKey prefs(store, THive::CurrentUser, std::string(kPreferencesKey), true);
  auto write = [&](std::initializer_list<std::string_view> names) {
    for (auto name : names) WriteField(prefs, s, name);
  };

  // A closed navigator keeps the height last stored, not the live one.
  if (live.navigatorOpen) s.NavigatorHeight = live.navigatorHeight;
  write({"NavigatorHeight", "NavigatorClosed"});
  s.FolderPanelHeight = live.folderPanelHeight;
  write({"FolderPanelHeight"});
  s.Caption = live.caption;
  write({"Caption"});
  s.Nav = live.foldersChecked;
  s.Fav = live.addressChecked;
  s.NavMode = live.listChecked;
  s.Stat = live.statusBarChecked;
  s.CoolBar = live.toolBarChecked;
  write({"Nav", "Fav", "NavMode", "Stat", "CoolBar"});
  s.LastPath = live.selectedFolder;
  write({"Language", "LastPathBool", "LastPath"});
  if (const auto& p = live.mainPlacement) {
    s.MTop = p->top, s.MLeft = p->left, s.MWidth = p->width, s.MHeight = p->height, s.MShowCmd = p->showCmd;
    write({"MTop", "MLeft", "MWidth", "MHeight", "MShowCmd"});
  }
  // Skipped while the viewer is full screen, so the stored windowed placement stays.
  if (const auto& p = live.viewerPlacement; p && !live.viewerFullScreen) {
    s.VTop = p->top, s.VLeft = p->left, s.VWidth = p->width, s.VHeight = p->height, s.VShowCmd = p->showCmd;
    write({"VTop", "VLeft", "VWidth", "VHeight", "VShowCmd"});
  }
  write({"VVisible", "AtTop", "DetailsList", "ListStyle", "FileFormat", "Centered", "ZoomFilter", "ThumbFilter",
         "SelectionType", "ZoomMode", "Background", "BackColor", "GradientColor", "DelayFilter", "Interval",
         "ThumbW", "ThumbH", "SoftShadow", "DurationNormal", "DurationSlideShow", "TransNormal", "TransSS",
         "CloseOnEsc", "LoadPath", "SavePath", "ColourManagement"});
  TRegKey resample(store, THive::CurrentUser, std::string(kResampleKey), true);
  resample.WriteInteger("ResampleFilter", s.ResampleFilter);

  TRegKey favorites(store, THive::CurrentUser, std::string(kFavoritesKey), true);
  TRegKey order(store, THive::CurrentUser, std::string(kFavoritesOrderKey), true);
  // Both sections are emptied first, so entries removed from the lists do not remain in the store.
  for (const auto& name : favorites.ValueNames()) favorites.DeleteValue(name);
  for (const auto& name : order.ValueNames()) order.DeleteValue(name);
  for (size_t i = 0; i < s.Favorites.size(); ++i) {
    // Value names ignore letter case: a name taken already gets a number, or the later
    // favourite would overwrite the earlier one.
    std::string name = s.Favorites[i].first;
    // For example, favourites "Photos" then "photos": the second finds its name taken and is
    // written as "photos (2)". A third would try "(2)", then "(3)".
    for (int n = 2; favorites.ValueExists(name); ++n) name = s.Favorites[i].first + " (" + std::to_string(n) + ")";
    s.Favorites[i].first = name;
    favorites.WriteString(name, s.Favorites[i].second);
    if (i < s.FavoritesOrder.size()) {
      // The final name goes into both lists at the same index, keeping them aligned. Favourites
      // past the end of FavoritesOrder get no order entry.
      s.FavoritesOrder[i].first = name;
      order.WriteString(name, s.FavoritesOrder[i].second);
    }
  }

  // Set before the final flush, so the guard does not flush a second time. A failed flush throws
  // with the user file's path.
  guard.done = true;
  if (!store.Flush()) throw reg::TRegistryError("Cannot write " + store.UserFile().string());
}

}  // namespace px::shell
