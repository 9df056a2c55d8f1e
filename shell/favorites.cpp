/*
 * Keeps the two parallel lists of TSettings, Favorites and FavoritesOrder, aligned by index, and
 * holds the favourites page's rules for its buttons and for moving rows. FavoritesOrder pairs each
 * name with its position written as decimal text.
 */
#include "shell/favorites.h"

#include <filesystem>

namespace px::shell {

std::string FavoriteAliasFor(const std::string& path) {
  std::filesystem::path p(path);
  // The path "/a/b/" has an empty filename, so its parent "/a/b" supplies "b". The root has no
  // relative path and gives an empty name.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // "/a/b/" is "b"
  return p.filename().string();
}

std::optional<size_t> AddFavorite(TSettings& s, const std::string& name, const std::string& path) {
  if (name.empty()) return std::nullopt;
  const size_t n = s.FavoritesOrder.size();
  // Pads Favorites to the length of FavoritesOrder so that inserting at position n stays in range.
  s.Favorites.resize(std::max(s.Favorites.size(), n));
  s.Favorites.insert(s.Favorites.begin() + ptrdiff_t(n), {name, path});
  s.FavoritesOrder.emplace_back(name, std::to_string(n));
  return n;
}

void SetFavorites(TSettings& s, const TFavoriteRows& rows) {
  s.Favorites.clear();
  s.FavoritesOrder.clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    s.Favorites.push_back(rows[i]);
    s.FavoritesOrder.emplace_back(rows[i].first, std::to_string(i));
  }
}

TFavoriteButtons FavoriteButtonsFor(int selected, int rows) {
  TFavoriteButtons b;
  if (selected + 1 == rows) {
    b = {true, false, true};
  } else if (selected == 0) {
    b = {false, true, true};
  } else if (selected > 0 && selected < rows) {
    b = {true, true, true};
  }
  b.clear = rows > 0;
  // A single row can move neither way, which overrides the up set by the first branch.
  if (rows == 1) b.up = b.down = false;
  return b;
}

int MoveFavoriteRow(TFavoriteRows& rows, int selected, int delta) {
  const int other = selected + delta;
  if (selected < 0 || selected >= int(rows.size()) || other < 0 || other >= int(rows.size())) return selected;
  std::swap(rows[size_t(selected)], rows[size_t(other)]);
  return other;
}

}  // namespace px::shell
