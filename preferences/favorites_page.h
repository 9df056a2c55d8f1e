#pragma once
// The favourites page of the preferences: the favourite folders as rows (name, location)
// to add, remove, clear and reorder. The rows become the favourites only when the
// preferences are applied.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "shell/language.h"

class QPushButton;
class QTreeWidget;

namespace px::preferences {

using TFavoriteRow = std::pair<std::string, std::string>;  // name, location

class TFavoritesPage : public QWidget {
  Q_OBJECT
 public:
  // `choose` asks the user for a new favourite (folder, then name); nullopt when cancelled.
  using TChooser = std::function<std::optional<TFavoriteRow>(QWidget* parent)>;
  TFavoritesPage(const shell::TLanguages& languages, TChooser choose, QWidget* parent = nullptr);

  void SetRows(const std::vector<TFavoriteRow>& rows);
  std::vector<TFavoriteRow> Rows() const;
  int SelectedRow() const;
  void SelectRow(int row);

  // The buttons' work; Remove and Clear ask first unless `confirm` is false (tests).
  void Add();
  void Remove(bool confirm = true);
  void Clear(bool confirm = true);
  void Move(int delta);

 private:
  bool Confirm(const char* keptKey);
  void UpdateButtons();

  const shell::TLanguages& languages_;
  TChooser choose_;
  QTreeWidget* list_ = nullptr;
  QPushButton *add_ = nullptr, *remove_ = nullptr, *clear_ = nullptr, *up_ = nullptr, *down_ = nullptr;
};

}  // namespace px::preferences
