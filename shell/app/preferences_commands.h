#pragma once
// The main window's preferences, About and organise-favourites commands: the dialogs are
// created on first use, owned by the main window and reused.

#include <memory>

#include <QObject>

#include "preferences/about_box.h"
#include "preferences/preferences_dialog.h"
#include "viewer/app_context.h"

namespace px::browser {
class TfmMainForm;
}
namespace px::viewer {
class TfmViewer;
}

namespace px::app {

class TPreferencesCommands : public QObject, public preferences::IPreferencesHost {
 public:
  // Installs the commands' handlers on the main window's command list.
  TPreferencesCommands(viewer::TAppContext& app, browser::TfmMainForm& main, viewer::TfmViewer& viewer);
  ~TPreferencesCommands() override;

  preferences::TfmPreferences& Preferences();
  preferences::TfmAbout& About();
  shell::TAssociations& Associations() { return *associations_; }

  shell::IMainWindowSettingsView& MainWindowView() override;
  shell::IViewerSettingsView& ViewerView() override;
  std::optional<preferences::TFavoriteRow> ChooseFavorite(QWidget* parent) override;

 private:
  viewer::TAppContext& app_;
  browser::TfmMainForm& main_;
  viewer::TfmViewer& viewer_;
  std::unique_ptr<shell::TAssociations> associations_;
  preferences::TfmPreferences* preferences_ = nullptr;  // children of the main window
  preferences::TfmAbout* about_ = nullptr;
};

}  // namespace px::app
