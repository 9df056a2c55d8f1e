#pragma once
// Select Source: the scanner, its colour mode and the resolution Acquire uses.

#include <vector>

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>

#include "platform/scan/scanner.h"
#include "shell/language.h"
#include "shell/scan_settings.h"

namespace px::browser {

class TfmSelectSource : public QDialog {
  Q_OBJECT
 public:
  TfmSelectSource(const shell::TLanguages& languages, const std::vector<platform::TScanDevice>& devices,
                  const shell::TScanSettings& current, QWidget* parent = nullptr);

  // The choice shown (after OK, the user's).
  shell::TScanSettings Choice() const;

  QComboBox *cbSource, *cbMode;
  QSpinBox* seResolution;
  QPushButton *btOK, *btCancel;

 private:
  std::vector<platform::TScanDevice> devices_;
};

}  // namespace px::browser
