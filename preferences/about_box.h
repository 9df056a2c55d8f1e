#pragma once
// The About box: the program's version (with the source revision when the build knew it),
// the libraries it was built with, the licence and the two links.

#include <QDialog>

#include "shell/language.h"

class QLabel;
class QTreeWidget;
class QPlainTextEdit;

namespace px::preferences {

inline constexpr std::string_view kHomePage = "https://pictoralynx.example.org/";
inline constexpr std::string_view kSupportAddress = "support@pictoralynx.example.org";

class TfmAbout : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  explicit TfmAbout(shell::TLanguages& languages, QWidget* parent = nullptr);

  // Texts, then modal.
  int Execute();
  void ApplyLanguage();
  QString VersionLine() const;

  // shell::ITextTarget
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view text) override;
  void SetControlCaption(std::string_view control, std::string_view text) override;
  void SetControlHint(std::string_view, std::string_view) override {}
  void SetCommandCaption(std::string_view, std::string_view) override {}
  void SetListColumn(std::string_view control, int column, std::string_view text) override;
  void ClearListItems(std::string_view) override {}
  void AddListItem(std::string_view, std::string_view) override {}

 protected:
  void changeEvent(QEvent* event) override;

 private:
  shell::TLanguages& languages_;
  QLabel* lbVersion_ = nullptr;
  QTreeWidget* libraries_ = nullptr;
  QPlainTextEdit* licence_ = nullptr;
};

}  // namespace px::preferences
