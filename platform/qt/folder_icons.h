#pragma once
// Icons for a folder tree over QFileSystemModel. The model asks for an icon and a type
// name of every entry it lists, on the interface thread; the stock provider looks each
// one up in the icon theme and sniffs the file's MIME type, which for a large parent
// folder held the interface thread for a tenth of a second. A tree showing folders
// needs neither: one folder icon and one file icon, looked up once.

#include <QAbstractFileIconProvider>
#include <QIcon>

namespace px::platform {

// One for the whole program, never destroyed: a model may ask it until it is gone itself.
QAbstractFileIconProvider* FolderTreeIcons();

class TFolderIconProvider : public QAbstractFileIconProvider {
 public:
  TFolderIconProvider();
  QIcon icon(IconType type) const override;
  QIcon icon(const QFileInfo& info) const override;
  QString type(const QFileInfo& info) const override;

 private:
  QIcon folder_, file_;
};

}  // namespace px::platform
