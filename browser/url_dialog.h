#pragma once
// "Open URL": an address typed or picked from the remembered ones. Created once; the
// history is read when it is created and written back each time it closes.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "platform/registry/registry_store.h"
#include "shell/language.h"

namespace px::browser {

class TfmURL : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  TfmURL(shell::TLanguages& languages, reg::TRegistryStore& store, QWidget* parent = nullptr);

  // Shows the dialog; the address to open, or empty when the user cancelled or left the
  // box empty. The address chosen goes to the top of the history.
  QString Execute();
  QStringList History() const;

  QLabel* lbURL;
  QComboBox* cbURL;
  QPushButton *btOpen, *btCancel;

  // shell::ITextTarget
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view text) override;
  void SetControlCaption(std::string_view control, std::string_view text) override;
  void SetControlHint(std::string_view, std::string_view) override {}
  void SetCommandCaption(std::string_view, std::string_view) override {}
  void SetListColumn(std::string_view, int, std::string_view) override {}
  void ClearListItems(std::string_view) override {}
  void AddListItem(std::string_view, std::string_view) override {}

 protected:
  void changeEvent(QEvent* e) override;
  void done(int result) override;

 private:
  shell::TLanguages& languages_;
  reg::TRegistryStore& store_;
};

}  // namespace px::browser
