#pragma once
// "Copy to Folder" / "Move to Folder": the destination is picked in a folder tree or from
// the folders used before ("CMHistory", most recent first). The dialog only chooses; the
// caller runs the transfer.

#include <QComboBox>
#include <QDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>

#include "platform/registry/registry_store.h"
#include "shell/language.h"

namespace px::browser {

class TfmCopyMove : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  enum class TMode { Copy, Move };
  TfmCopyMove(shell::TLanguages& languages, reg::TRegistryStore& store, QWidget* parent = nullptr);

  // Applies the texts, starts at `treeFolder` and the history, shows the dialog modally.
  // The chosen folder on OK; empty when cancelled.
  QString Choose(TMode mode, const QString& treeFolder);

  // The destinations as the combo box holds them.
  QStringList History() const;
  bool SelectFolder(const QString& folder);
  QString TreeFolder() const;

  QTabWidget* PageControl1;
  QWidget *tsFolders, *tsHistory;
  QTreeView* RzShellTree1;
  QListWidget* lbHistory;
  QLabel* lbDestination;
  QComboBox* cbDestination;
  QPushButton *btRemove, *btClear, *btCreateFolder, *btDeleteFolder, *btOK, *btCancel;

  // shell::ITextTarget
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view) override {}
  void SetControlCaption(std::string_view control, std::string_view text) override;
  void SetControlHint(std::string_view, std::string_view) override {}
  void SetCommandCaption(std::string_view, std::string_view) override {}
  void SetListColumn(std::string_view, int, std::string_view) override {}
  void ClearListItems(std::string_view) override {}
  void AddListItem(std::string_view, std::string_view) override {}

 protected:
  void done(int result) override;

 private:
  void LoadHistory();
  void SetHistory(const QStringList& entries);
  void UpdateOk();
  void Confirm();
  void RemoveSelected();
  void DeleteTreeFolder();

  shell::TLanguages& languages_;
  reg::TRegistryStore& store_;
  QFileSystemModel* model_;
  int rememberedPage_ = 0;
  QString chosen_;
};

}  // namespace px::browser
