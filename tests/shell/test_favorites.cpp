// Favourites added from the browser, the favourites page's rules, and the copy/move
// dialog's history, through the settings store and a restart.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry/reg_key.h"
#include "shell/favorites.h"
#include "shell/history_list.h"
#include "shell/settings.h"
#include "shell/settings_apply.h"
#include "tests/support/test_support.h"

namespace px::shell {
namespace {

using reg::THive;
using reg::TRegistryStore;
using reg::TRegValue;

const TWorkArea kArea{0, 0, 1600, 1000};

TEST(Favorites, AddedFromTheBrowserThenReorderedSurviveARestart) {
  test::TempDir dir;
  const auto file = dir.path() / "registry.reg";
  {
    TRegistryStore store(file);
    TSettings s;
    LoadSettings(s, store, kArea);
    EXPECT_EQ(FavoriteAliasFor("/home/u/Pictures"), "Pictures");
    EXPECT_EQ(FavoriteAliasFor("/home/u/Pictures/"), "Pictures");
    EXPECT_EQ(FavoriteAliasFor("/"), "");
    EXPECT_EQ(AddFavorite(s, "", "/"), std::nullopt);  // an empty name adds nothing
    EXPECT_EQ(AddFavorite(s, "Pictures", "/home/u/Pictures"), 0u);
    EXPECT_EQ(AddFavorite(s, "a=b", "/x=y"), 1u);
    EXPECT_EQ(AddFavorite(s, "Scans", "/srv/scans"), 2u);
    EXPECT_EQ(s.FavoritesOrder, (TNameValueList{{"Pictures", "0"}, {"a=b", "1"}, {"Scans", "2"}}));
    SaveSettings(s, store, LiveStateFromSettings(s));
  }
  {
    // The favourites page moves "Scans" to the top and applies.
    TRegistryStore store(file);
    TSettings s;
    LoadSettings(s, store, kArea);
    TPreferencesForm form = FillPreferencesForm(s, {}, {}, {});
    int selected = 2;
    selected = MoveFavoriteRow(form.favorites, selected, -1);
    selected = MoveFavoriteRow(form.favorites, selected, -1);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(MoveFavoriteRow(form.favorites, selected, -1), 0);  // the first row cannot go up
    SetFavorites(s, form.favorites);  // what applying the preferences does with the page
    SaveSettings(s, store, LiveStateFromSettings(s));
  }
  TRegistryStore store(file);
  TSettings s;
  LoadSettings(s, store, kArea);
  std::vector<std::pair<std::string, std::string>> menu;
  for (const auto& e : FavoritesInOrder(s)) menu.emplace_back(e.name, e.path);
  EXPECT_EQ(menu, (TFavoriteRows{{"Scans", "/srv/scans"}, {"Pictures", "/home/u/Pictures"}, {"a=b", "/x=y"}}));
}

TEST(Favorites, PageButtons) {
  struct Case {
    int selected, rows;
    TFavoriteButtons buttons;  // up, down, remove, clear
  };
  const std::vector<Case> cases = {
      {-1, 0, {true, false, true, false}},  // an empty list counts as "the last row"
      {0, 1, {false, false, true, true}},   // one row: neither up nor down
      {2, 3, {true, false, true, true}},
      {0, 3, {false, true, true, true}},
      {1, 3, {true, true, true, true}},
      {-1, 3, {false, false, false, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FavoriteButtonsFor(c.selected, c.rows), c.buttons) << c.selected << " of " << c.rows;

  TFavoriteRows rows = {{"a", "/a"}, {"b", "/b"}};
  EXPECT_EQ(MoveFavoriteRow(rows, 1, +1), 1);  // the last row cannot go down
  EXPECT_EQ(MoveFavoriteRow(rows, -1, +1), -1);
  EXPECT_EQ(MoveFavoriteRow(rows, 0, +1), 1);
  EXPECT_EQ(rows, (TFavoriteRows{{"b", "/b"}, {"a", "/a"}}));
}

TEST(CopyMoveHistory, MostRecentFirstAndRewrittenWhole) {
  test::TempDir dir;
  const auto file = dir.path() / "registry.reg";
  std::filesystem::create_directories(dir.path() / "Photos");
  std::filesystem::create_directories(dir.path() / "photos");  // another folder here
  const std::string upper = (dir.path() / "Photos").string(), lower = (dir.path() / "photos").string();
  {
    TRegistryStore store(file);
    std::vector<std::string> history = LoadCopyMoveHistory(store);
    EXPECT_TRUE(history.empty());
    for (const std::string& folder : {std::string("/srv/a"), upper, std::string("/srv/b"), std::string("/srv/a"), lower})
      PromoteCopyMoveDestination(history, folder);
    EXPECT_EQ(history, (std::vector<std::string>{lower, "/srv/a", "/srv/b", upper}));
    store.SetValue(THive::CurrentUser, kCopyMoveHistoryKey, "Stale", TRegValue::String("/old"));
    SaveCopyMoveHistory(store, history);
  }
  TRegistryStore store(file);
  EXPECT_EQ(store.ValueNames(THive::CurrentUser, kCopyMoveHistoryKey),
            (std::vector<std::string>{"CMHistory0", "CMHistory1", "CMHistory2", "CMHistory3"}));
  EXPECT_EQ(LoadCopyMoveHistory(store), (std::vector<std::string>{lower, "/srv/a", "/srv/b", upper}));
  SaveCopyMoveHistory(store, {});  // "Clear" then Cancel
  EXPECT_TRUE(LoadCopyMoveHistory(store).empty());
}

}  // namespace
}  // namespace px::shell
