#pragma once
// The favourite's name dialog: shows the folder and asks for the name it gets in the
// Favorites menu.

#include <optional>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/language.h"

namespace px::browser {

class TfmInput : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  explicit TfmInput(QWidget* parent = nullptr);

  // Shows `folder` with `name` proposed; the name on OK (possibly empty), nullopt on Cancel.
  std::optional<QString> Ask(const QString& folder, const QString& name);

  // The dialog of `owner`, created on first use with the "Input" texts applied.
  static TfmInput& Of(QWidget& owner, shell::TLanguages& languages);

  QLabel *lbFavoriteFolder, *lbAliasToFavorite;
  QLineEdit *edFavoritePath, *edAlias;
  QPushButton *btOK, *btCancel;

  // shell::ITextTarget
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view text) override;
  void SetControlCaption(std::string_view control, std::string_view text) override;
  void SetControlHint(std::string_view, std::string_view) override {}
  void SetCommandCaption(std::string_view, std::string_view) override {}
  void SetListColumn(std::string_view, int, std::string_view) override {}
  void ClearListItems(std::string_view) override {}
  void AddListItem(std::string_view, std::string_view) override {}
};

}  // namespace px::browser
