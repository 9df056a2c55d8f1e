#pragma once
// "Choose Folder": a folder tree with an address line, and buttons to create a folder or
// move one to the trash on the spot. The conversion dialog picks its output folder with
// it; the favourites page and the copy/move dialog can pick theirs.

#include <functional>

#include <QComboBox>
#include <QDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>

#include "shell/language.h"

namespace px::browser {

class TfmChooseDir : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  // `languages` gives the question before a delete (may be null: English).
  explicit TfmChooseDir(const shell::TLanguages* languages = nullptr, QWidget* parent = nullptr);

  // Selects `folder` in the tree (the last chosen folder when empty); false when it
  // does not exist.
  bool SelectFolder(const QString& folder);
  // The folder selected in the tree; empty when the selection is not a folder.
  QString SelectedFolder() const;
  // Selects `start`, shows the dialog modally; true on OK. ChosenFolder() then holds the
  // selected folder (empty when none was), and on Cancel keeps its earlier value.
  bool Choose(const QString& start);
  QString ChosenFolder() const { return chosen_; }

  // The folder last confirmed with OK in any chooser of this run.
  static QString LastFolder();

  // Asks before a delete; true to go ahead. Default: a question box.
  std::function<bool(const QString& question)> confirm;
  // Moves a folder to the trash; returns an error text, empty on success.
  std::function<QString(const QString& folder)> moveToTrash;

  // The buttons' actions, as the user would run them.
  QString CreateFolder();  // the new folder's path; empty when none could be made
  bool DeleteFolder();

  QLabel* Label1;
  QComboBox* scSelectFolder;
  QTreeView* stSelectFolder;
  QPushButton *btCreateFolder, *btDeleteFolder, *btOk, *btCancel;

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
  void showEvent(QShowEvent* e) override;

 private:
  void ShowSelectedPath();
  const shell::TLanguages* languages_;
  QFileSystemModel* model_;
  QString chosen_;
};

}  // namespace px::browser
