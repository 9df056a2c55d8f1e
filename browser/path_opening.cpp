// Going to a path: typed in the address box, given on the command line, handed over by a
// second start, or the folder of a file opened from elsewhere when the user walks on.
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

#include "browser/main_window.h"
#include "platform/qt/notice.h"
#include "shell/language.h"
#include "viewer/viewer_window.h"

namespace px::browser {

void TfmMainForm::SayPathUnusable(const QString& path) {
  const char* key = QFileInfo::exists(path) ? "Message_PathNotOpened" : "Message_PathNotFound";
  const std::string text = shell::FormatPackText(app_.languages.Text(key), {QDir::toNativeSeparators(path).toStdString()});
  platform::ShowNotice(this, QString::fromStdString(text));
}

bool TfmMainForm::GoToPath(const QString& typed) {
  QString path = QDir::fromNativeSeparators(typed);
  if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) path.replace(0, 1, QDir::homePath());
  if (QDir::isRelativePath(path)) path = QDir(CurrentFolder()).filePath(path);
  const QFileInfo target(QDir::cleanPath(path));
  if (target.isDir() && SelectFolder(target.absoluteFilePath())) return true;
  if (target.isFile()) {
    ShowFileInFolder(target.absoluteFilePath());
    return true;
  }
  SayPathUnusable(typed);
  return false;
}

void TfmMainForm::AddressEntered() {
  const QString typed = address_->currentText();
  if (typed.isEmpty()) return;
  if (!GoToPath(typed)) address_->setEditText(QDir::toNativeSeparators(CurrentFolder()));
}

bool TfmMainForm::WalkFromOpenedFile(const QString& mode) {
  if (!viewer_ || (mode != QLatin1String("next") && mode != QLatin1String("previous"))) return false;
  const viewer::TViewerState& state = viewer_->State();
  const QString opened = state.OpenDialogFileName;
  if (opened.isEmpty() || state.CurrentFileName != opened) return false;
  const QFileInfo file(opened);
  if (file.absolutePath() == CurrentFolder() || !file.isFile()) return false;
  walkFrom_ = file.absoluteFilePath();
  walkMode_ = mode;
  if (SelectFolder(file.absolutePath())) return true;
  walkFrom_.clear();
  walkMode_.clear();
  return false;
}

bool TfmMainForm::ResumeWalkFromOpenedFile() {
  if (walkFrom_.isEmpty()) return false;
  const QString mode = std::exchange(walkMode_, QString());
  const int row = fileModel_->RowOfName(QFileInfo(std::exchange(walkFrom_, QString())).fileName());
  if (row < 0) return false;
  // The walk starts at the opened file, as if it had been selected here.
  selectionSource_ = false;
  listSelection_->setCurrentIndex(fileModel_->index(row, 0), QItemSelectionModel::NoUpdate);
  if (ThumbnailsMode())
    thumbs_->selectionModel()->setCurrentIndex(thumbs_->Model()->index(ListToThumb(row)), QItemSelectionModel::NoUpdate);
  NavigateTo(mode);
  return true;
}

}  // namespace px::browser
