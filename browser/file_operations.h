#pragma once
// Copying and moving files from the windows: the transfer runs on a worker behind a
// progress window with Cancel; name conflicts are asked on the window's thread.

#include <vector>

#include <QStringList>

#include "platform/files/file_transfer.h"
#include "shell/language.h"

class QTreeView;
class QWidget;

namespace px::browser {

// Copies or moves `sources` into `folder`; returns when the transfer has ended. Conflicts
// are asked with `parent` as owner; a failure is reported to the user before returning.
platform::TTransferResult RunTransfer(QWidget* parent, const shell::TLanguages& languages, const QStringList& sources,
                                      const QString& folder, platform::TTransferMode mode);

// Moves `path` to the trash; where its drive has none, deletes it for good only after
// asking. Failures are told; false when the item stayed.
bool DeleteItem(QWidget* parent, const shell::TLanguages& languages, const QString& path);

// Makes "New Folder", "New Folder (2)", ... inside `folder` and starts renaming it in
// `tree` (a folder model's view). The new folder's path; empty, after telling, on failure.
QString CreateFolderAndRename(QWidget* parent, const shell::TLanguages& languages, QTreeView* tree,
                              const QString& folder);

// The pack's text of a file-operation message, English when the pack lacks it.
QString FileOpText(const shell::TLanguages& languages, const char* key);
// The same with its placeholders filled in.
QString FileOpText(const shell::TLanguages& languages, const char* key, const std::vector<shell::TFormatArg>& args);

}  // namespace px::browser
