/*
 * Wires the options, organise-favourites and About commands to dialogs built on first use, and
 * acts as the preferences dialog's host. Preferences() and About() create each dialog as a child
 * of the main window and keep it in a QPointer, so later calls reuse it. The preferences commands
 * go through WithViewer, since ViewerView() dereferences the attached viewer pointer.
 * ChooseFavorite asks for a folder and then a name, and gives nothing if either step is cancelled.
 */
#include "browser/preferences_commands.h"

#include "browser/favorite_input.h"
#include "browser/folder_chooser.h"
#include "browser/main_window.h"
#include "platform/registry/registry_store.h"
#include "viewer/viewer_window.h"

namespace px::browser {

// The associations are built once from the user registry and the process environment, and live as
// long as the group.
TPreferencesCommands::TPreferencesCommands(TfmMainForm& window)
    : TCommandGroup(window),
      associations_(std::make_unique<shell::TAssociations>(reg::UserRegistry(),
                                                           shell::TAssociationEnvironment::FromProcess())) {}

// The dialogs hold references to this group and its associations: they go first.
TPreferencesCommands::~TPreferencesCommands() {
  // A QPointer reads null if the main window has already destroyed the dialog, and deleting null
  // does nothing.
  delete preferences_.data();
  delete about_.data();
}

void TPreferencesCommands::Connect(platform::TCommandList& commands) {
  commands.OnExecute("actOptions", WithViewer([this](viewer::TfmViewer&) {
    Preferences().Execute(preferences::TfmPreferences::General);
  }));
  commands.OnExecute("actOrganizeFavorites", WithViewer([this](viewer::TfmViewer&) {
    Preferences().Execute(preferences::TfmPreferences::Favorites);
  }));
  commands.OnExecute("actAbout", [this] { About().Execute(); });
}

preferences::TfmPreferences& TPreferencesCommands::Preferences() {
  if (!preferences_) {
    viewer::TAppContext& app = window_.App();
    // This group is passed as the host, so the dialog reaches both windows' settings through
    // MainWindowView and ViewerView.
    preferences_ = new preferences::TfmPreferences({app.settings, app.languages, *associations_, *this}, &window_);
  }
  return *preferences_;
}

preferences::TfmAbout& TPreferencesCommands::About() {
  if (!about_) about_ = new preferences::TfmAbout(window_.App().languages, &window_);
  return *about_;
}

shell::IMainWindowSettingsView& TPreferencesCommands::MainWindowView() { return window_; }
shell::IViewerSettingsView& TPreferencesCommands::ViewerView() { return *viewer_; }

// The folder chooser from the browser's folder, then the name (an empty name is accepted
// here).
std::optional<preferences::TFavoriteRow> TPreferencesCommands::ChooseFavorite(QWidget* parent) {
  viewer::TAppContext& app = window_.App();
  TfmChooseDir chooser(&app.languages, parent);
  app.languages.ApplyTexts("Folder Selection", chooser);
  // A cancelled chooser and an empty chosen folder both end here, without asking for a name.
  if (!chooser.Choose(window_.CurrentFolder()) || chooser.ChosenFolder().isEmpty()) return std::nullopt;
  const QString folder = chooser.ChosenFolder();
  const auto name = TfmInput::Of(*parent, app.languages).Ask(folder, QString());
  // Only a cancelled prompt stops here; an empty name still makes a row.
  if (!name) return std::nullopt;
  return preferences::TFavoriteRow{name->toStdString(), folder.toStdString()};
}

std::unique_ptr<TCommandGroup> MakePreferencesCommands(TfmMainForm& window) {
  return std::make_unique<TPreferencesCommands>(window);
}

}  // namespace px::browser
