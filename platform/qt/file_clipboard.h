#pragma once
// Files on the system clipboard, in the forms Linux file managers exchange: a URI list,
// the GNOME "cut"/"copy" list and the KDE cut marker, plus the plain paths as text. Files
// cut or copied in a file manager paste here, and the other way round.

#include <optional>

#include <QStringList>

class QMimeData;

namespace px::platform {

struct TClipboardFiles {
  QStringList paths;  // local files only, absolute
  bool cut = false;   // the files are to be moved by the paste
};

// The clipboard data for `paths`. Exposed for tests.
QMimeData* FileListMimeData(const QStringList& paths, bool cut);
// The local files in clipboard data; nullopt when it names none.
std::optional<TClipboardFiles> FileListFromMimeData(const QMimeData* data);

void PutFilesOnClipboard(const QStringList& paths, bool cut);
std::optional<TClipboardFiles> FilesOnClipboard();
// After a cut has been pasted the files are no longer where the clipboard says.
void ClearFilesFromClipboard();

}  // namespace px::platform
