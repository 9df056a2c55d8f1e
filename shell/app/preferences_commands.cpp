/*
 * Connects the main window's Options, Organize Favorites and About commands to dialogs that are
 * built on first use and then reused. This object is also the preferences dialog's host. Through
 * the overrides here, the dialog reaches the main window and viewer settings views and the
 * favourite folder chooser. The associations object is made once, in the constructor, and the
 * dialog gets it by reference.
 */
#include "shell/app/preferences_commands.h"

#include "browser/favorite_input.h"
#include "browser/folder_chooser.h"
#include "browser/main_window.h"
#include "platform/registry/registry_store.h"
#include "viewer/viewer_window.h"

namespace px::app {

TPreferencesCommands::TPreferencesCommands(viewer::TAppContext& app, browser::TfmMainForm& main,
                                           viewer::TfmViewer& viewer)
    : QObject(&main),
      app_(app),
      main_(main),
      viewer_(viewer),
      associations_(std::make_unique<shell::TAssociations>(reg::UserRegistry(),
                                                           shell::TAssociationEnvironment::FromProcess())) {
  auto& commands = main.Commands();
  // Options and Organize Favorites open the same preferences dialog, each on a different page.
  commands.OnExecute("actOptions", [this] { Preferences().Execute(preferences::TfmPreferences::General); });
  commands.OnExecute("actOrganizeFavorites", [this] { Preferences().Execute(preferences::TfmPreferences::Favorites); });
  commands.OnExecute("actAbout", [this] { About().Execute(); });
}

TPreferencesCommands::~TPreferencesCommands() = default;

preferences::TfmPreferences& TPreferencesCommands::Preferences() {
  // Both dialogs are parented to the main window, so they go with it; this class never deletes the
  // raw pointers, and its defaulted destructor frees only the associations.
  if (!preferences_)
    preferences_ = new preferences::TfmPreferences({app_.settings, app_.languages, *associations_, *this}, &main_);
  return *preferences_;
}

preferences::TfmAbout& TPreferencesCommands::About() {
  if (!about_) about_ = new preferences::TfmAbout(app_.languages, &main_);
  return *about_;
}

shell::IMainWindowSettingsView& TPreferencesCommands::MainWindowView() { return main_; }
shell::IViewerSettingsView& TPreferencesCommands::ViewerView() { return viewer_; }

// The folder chooser from the browser's folder, then the name (an empty name is accepted
// here).
std::optional<preferences::TFavoriteRow> TPreferencesCommands::ChooseFavorite(QWidget* parent) {
  browser::TfmChooseDir chooser(&app_.languages, parent);
  app_.languages.ApplyTexts("Folder Selection", chooser);
  // A cancelled chooser and an empty chosen folder both give no row, and the name prompt is then
  // never shown.
  if (!chooser.Choose(main_.CurrentFolder()) || chooser.ChosenFolder().isEmpty()) return std::nullopt;
  const QString folder = chooser.ChosenFolder();
  const auto name = browser::TfmInput::Of(*parent, app_.languages).Ask(folder, QString());
  // Cancelling the name prompt drops the whole choice, even though a folder was already picked.
  if (!name) return std::nullopt;
  return preferences::TFavoriteRow{name->toStdString(), folder.toStdString()};
}

}  // namespace px::app
