#pragma once
// The main window's preferences, About and organise-favourites commands: the dialogs are
// created on first use, owned by the main window and reused.

#include <memory>

#include <QPointer>

#include "browser/command_group.h"
#include "preferences/about_box.h"
#include "preferences/preferences_dialog.h"

namespace px::browser {

class TPreferencesCommands final : public TCommandGroup, public preferences::IPreferencesHost {
 public:
  explicit TPreferencesCommands(TfmMainForm& window);
  ~TPreferencesCommands() override;

  void Connect(platform::TCommandList& commands) override;
  void ViewerAttached(viewer::TfmViewer& viewer) override { viewer_ = &viewer; }

  // Only once the viewer is attached: the dialog applies its settings to both windows.
  preferences::TfmPreferences& Preferences();
  preferences::TfmAbout& About();
  shell::TAssociations& Associations() { return *associations_; }

  shell::IMainWindowSettingsView& MainWindowView() override;
  shell::IViewerSettingsView& ViewerView() override;
  std::optional<preferences::TFavoriteRow> ChooseFavorite(QWidget* parent) override;

 private:
  viewer::TfmViewer* viewer_ = nullptr;
  std::unique_ptr<shell::TAssociations> associations_;
  QPointer<preferences::TfmPreferences> preferences_;  // children of the main window
  QPointer<preferences::TfmAbout> about_;
};

}  // namespace px::browser
