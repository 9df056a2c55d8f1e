#pragma once
// "Zoom To": pick a zoom mode or type a zoom in percent; created once and reused.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "shell/language.h"

namespace px::viewer {

class TfmViewer;

class TfmZoomTo : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  explicit TfmZoomTo(QWidget* parent = nullptr);

  // Fills the controls from the current zoom and zoom mode.
  void Prepare(long long zoom, int zoomMode);
  // The typed zoom when "specify" is chosen and the text is a whole number.
  bool ZoomTextValid() const;
  // OK: applies the choice to the viewer.
  void ApplyTo(TfmViewer& viewer);

  QRadioButton *rbActual, *rbAutoSize, *rbFitImage, *rbFitWidth, *rbFitHeight, *rbSpecifyZoom;
  QComboBox* cbZoom;
  QCheckBox* cbLockZoom;
  QGroupBox* gbZoomLevel;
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

}  // namespace px::viewer
