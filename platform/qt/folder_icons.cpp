/*
 * Serves one folder icon and one file icon, both fetched once from the stock provider at
 * construction, and gives every entry the type name Folder or File according to whether it is a
 * directory.
 */
#include "platform/qt/folder_icons.h"

#include <QFileInfo>

namespace px::platform {

QAbstractFileIconProvider* FolderTreeIcons() {
  static auto* icons = new TFolderIconProvider;
  return icons;
}

TFolderIconProvider::TFolderIconProvider()
    : folder_(QAbstractFileIconProvider::icon(Folder)), file_(QAbstractFileIconProvider::icon(File)) {}

QIcon TFolderIconProvider::icon(IconType type) const { return type == Folder ? folder_ : file_; }

QIcon TFolderIconProvider::icon(const QFileInfo& info) const { return info.isDir() ? folder_ : file_; }

QString TFolderIconProvider::type(const QFileInfo& info) const {
  return info.isDir() ? QStringLiteral("Folder") : QStringLiteral("File");
}

}  // namespace px::platform
