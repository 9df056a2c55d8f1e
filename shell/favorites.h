#pragma once
// Favourite folders: adding one from the browser, and the rules of the favourites page
// (which buttons are on, moving rows). Loading, saving and the menu order live with the
// settings (settings.h, FavoritesInOrder in settings_apply.h).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/settings.h"

namespace px::shell {

// The name proposed for a folder: its own name; empty for the root.
std::string FavoriteAliasFor(const std::string& path);

// Appends (name, path) to the favourites with the next position (the number of favourites
// before it). Nothing for an empty name. Returns the new entry's index in both lists.
std::optional<size_t> AddFavorite(TSettings& s, const std::string& name, const std::string& path);

// The favourites page applied: its rows in order become the favourites, positions 0, 1, ...
using TFavoriteRows = std::vector<std::pair<std::string, std::string>>;  // name, location
void SetFavorites(TSettings& s, const TFavoriteRows& rows);

// The favourites page's buttons for the selected row (-1 for none) of `rows`.
struct TFavoriteButtons {
  bool up = false, down = false, remove = false, clear = false;
  bool operator==(const TFavoriteButtons&) const = default;
};
TFavoriteButtons FavoriteButtonsFor(int selected, int rows);

// Up (delta -1) and Down (+1): swaps the selected row with its neighbour. Returns the
// row's new index; unchanged when it cannot move.
int MoveFavoriteRow(TFavoriteRows& rows, int selected, int delta);

}  // namespace px::shell
