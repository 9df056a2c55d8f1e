// The favourite folders: add the tree's folder or the context folder under a name, and the
// Tools > Favorites menu that opens them. Organising them is the preferences' page.

#include <QApplication>
#include <QMenu>
#include <QMessageBox>

#include "browser/command_group.h"
#include "browser/favorite_input.h"
#include "browser/file_operations.h"
#include "browser/main_window.h"
#include "shell/favorites.h"
#include "shell/settings_apply.h"

namespace px::browser {

namespace {

// Adds the tree's folder or the context folder as a favourite, and rebuilds the Favorites menu
// after a successful add or when the window signals favoritesChanged.
class TFavoriteCommands final : public TCommandGroup {
 public:
  using TCommandGroup::TCommandGroup;

  void Connect(platform::TCommandList& c) override {
    c.OnExecute("actAddToFavorites", [this] {
      // The tree's folder gets a name proposed by FavoriteAliasFor, whereas the context-menu path
      // below proposes an empty name.
      const QString folder = window_.TreeFolder();
      Add(folder, QString::fromStdString(shell::FavoriteAliasFor(folder.toStdString())));
    });
    // The context-menu item is optional. When the form has it, it is enabled here because it now
    // has a handler; when it doesn't, only actAddToFavorites is wired.
    if (auto* item = window_.findChild<QAction*>(QStringLiteral("mnuAddFolderToFavorites1"))) {
      item->setEnabled(true);
      QObject::connect(item, &QAction::triggered, &window_, [this] { Add(window_.ContextFolder(), QString()); });
    }
    // Keeps the menu in step whenever the window emits favoritesChanged.
    QObject::connect(&window_, &TfmMainForm::favoritesChanged, &window_, [this] { RebuildMenu(); });
  }

 private:
  shell::TSettings& Settings() const { return window_.App().settings; }

  // An empty folder does nothing, and so do Cancel and a refused AddFavorite: the menu is rebuilt
  // only after a stored add.
  void Add(const QString& folder, const QString& proposed) {
    if (folder.isEmpty()) return;
    // Of reuses the window's one name dialog, creating it the first time it is needed.
    const auto name = TfmInput::Of(window_, window_.App().languages).Ask(folder, proposed);
    if (!name || !shell::AddFavorite(Settings(), name->toStdString(), folder.toStdString())) return;
    RebuildMenu();
  }

  void RebuildMenu() {
    auto* menu = window_.findChild<QMenu*>(QStringLiteral("mnuFavorites"));
    if (!menu) return;
    const QList<QAction*> items = menu->actions();
    // The first two actions stay. Everything after them is removed back to front, including the
    // separator from the last rebuild, and only actions owned by the menu are deleted.
    for (qsizetype i = items.size() - 1; i >= 2; --i) {
      menu->removeAction(items[i]);
      if (items[i]->parent() == menu) delete items[i];
    }
    // A position that is not a number ends the menu there, as it ends the preferences' list.
    const auto favorites = shell::FavoritesInOrder(Settings());
    if (!favorites.empty()) menu->addSeparator();
    for (const shell::TFavoriteEntry& f : favorites) {
      QString caption = QString::fromStdString(f.name);
      // Each & is doubled so that a name like "R&D" shows as written instead of turning D into a
      // mnemonic.
      QAction* item = menu->addAction(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
      // The stored index is the favourite's position in Settings().Favorites, and Open checks it
      // again before using it.
      item->setData(static_cast<qulonglong>(f.index));
      QObject::connect(item, &QAction::triggered, &window_, [this, index = f.index] { Open(index); });
    }
  }

  void Open(size_t index) {
    // The list may have shrunk since the menu was built, so an index that is out of range does
    // nothing.
    if (index >= Settings().Favorites.size()) return;
    const QString folder = QString::fromStdString(Settings().Favorites[index].second);
    // A false from SelectFolder brings a warning that names the folder.
    if (!window_.SelectFolder(folder))
      QMessageBox::warning(&window_, QApplication::applicationDisplayName(),
                           FileOpText(window_.App().languages, "Message_FavoriteMissing", {folder.toStdString()}));
  }
};

}  // namespace

std::unique_ptr<TCommandGroup> MakeFavoriteCommands(TfmMainForm& window) {
  return std::make_unique<TFavoriteCommands>(window);
}

}  // namespace px::browser
