#pragma once
// The preferences dialog: one page per area of the program. Every showing fills the
// controls from the settings record; OK and Apply gather them back and push them into the
// running windows through the same apply operation the settings module gives start-up;
// Cancel and Esc leave the record and the windows as they were.

#include <functional>
#include <string>

#include <QDialog>

#include "preferences/favorites_page.h"
#include "shell/associations.h"
#include "shell/language.h"
#include "shell/settings.h"
#include "shell/settings_apply.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QPushButton;

namespace px::preferences {

// The windows the settings are applied to.
class IPreferencesHost {
 public:
  virtual ~IPreferencesHost() = default;
  virtual shell::IMainWindowSettingsView& MainWindowView() = 0;
  virtual shell::IViewerSettingsView& ViewerView() = 0;
  // A new favourite for the favourites page (folder, then name); nullopt when cancelled.
  virtual std::optional<TFavoriteRow> ChooseFavorite(QWidget* parent) = 0;
};

struct TPreferencesContext {
  shell::TSettings& settings;
  shell::TLanguages& languages;
  shell::TAssociations& associations;
  IPreferencesHost& host;
};

class TfmPreferences : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  enum TPage { General, Browser, Viewer, Thumbnails, Transitions, FileTypes, Favorites, PageCount };

  TfmPreferences(TPreferencesContext context, QWidget* parent = nullptr);

  // Texts, language list and controls from the settings, then `page` in front.
  void Prepare(TPage page);
  // Prepare, then modal.
  int Execute(TPage page);
  // OK and Apply: the controls into the settings, applied to the windows and associations.
  void ApplyChanges();

  void ApplyLanguage();
  TPage CurrentPage() const;
  bool ThumbnailsChanged() const { return context_.settings.ThumbnailsChanged; }

  // shell::ITextTarget
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view text) override;
  void SetControlCaption(std::string_view control, std::string_view text) override;
  void SetControlHint(std::string_view control, std::string_view text) override;
  void SetCommandCaption(std::string_view, std::string_view) override {}
  void SetListColumn(std::string_view control, int column, std::string_view text) override;
  void ClearListItems(std::string_view control) override;
  void AddListItem(std::string_view control, std::string_view text) override;

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildGeneralPage();
  QWidget* BuildBrowserPage();
  QWidget* BuildViewerPage();
  QWidget* BuildThumbnailsPage();
  QWidget* BuildTransitionsPage();
  QWidget* BuildFileTypesPage();
  void FillControls();
  void GatherControls();
  void UpdateSizeControls();
  void LayOutFileTypes();
  void UpdateDurationControls();
  void LanguageChosen(int index);

  TPreferencesContext context_;
  shell::TPreferencesForm form_;
  bool filling_ = false;

  QTabWidget* pages_ = nullptr;
  // General
  QComboBox* cbLanguage_ = nullptr;
  QSpinBox* seSlideShowDelay_ = nullptr;
  QCheckBox* cbFileFormat_ = nullptr;
  QCheckBox* cbLastPath_ = nullptr;
  QCheckBox* cbCloseOnEsc_ = nullptr;
  // Browser
  QCheckBox* cbAtTop_ = nullptr;
  QRadioButton* rbListStyleList_ = nullptr;
  QRadioButton* rbListStyleDetails_ = nullptr;
  // Viewer
  QSlider* tbZFilter_ = nullptr;
  QCheckBox* cbDelayFilter_ = nullptr;
  QCheckBox* cbColourManagement_ = nullptr;
  QComboBox* rgZooming_ = nullptr;
  QCheckBox* cbCenter_ = nullptr;
  QComboBox* cbBackType_ = nullptr;
  QComboBox* cbBackColor_ = nullptr;
  QComboBox* cbGradientColor_ = nullptr;
  // Thumbnails
  QSlider* tbThumbFilter_ = nullptr;
  QRadioButton* rbSmall_ = nullptr;
  QRadioButton* rbNormal_ = nullptr;
  QRadioButton* rbBig_ = nullptr;
  QRadioButton* rbCustom_ = nullptr;
  QWidget* panel1_ = nullptr;
  QSpinBox* seWidth_ = nullptr;
  QSpinBox* seHeight_ = nullptr;
  QCheckBox* cbSoftShadow_ = nullptr;
  // Transitions
  QComboBox* cbTransNormalStyle_ = nullptr;
  QSpinBox* seNormalDur_ = nullptr;
  QLabel* lbTransNormal_ = nullptr;
  QComboBox* cbTransSSStyle_ = nullptr;
  QSpinBox* seSSDur_ = nullptr;
  QLabel* lbTransSS_ = nullptr;
  // File types
  QListWidget* clbFormats_ = nullptr;
  TFavoritesPage* favorites_ = nullptr;
};

}  // namespace px::preferences
