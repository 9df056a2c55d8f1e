/*
 * Runs the file operations behind the browser's commands: copy or move behind a progress window,
 * deletion through the trash, and a new folder followed by an in-place rename. RunTransfer starts
 * platform::TransferItems on a worker thread and runs a local event loop on the calling thread.
 * The worker reaches the GUI only through invokeMethod: it blocks while a conflict question is
 * answered and only posts progress. Every text shown comes from FileOpText, which takes the
 * language pack's text and falls back to the English table here when the pack's text is empty.
 */
#include "browser/file_operations.h"

#include <atomic>
#include <limits>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "platform/files/file_names.h"
#include "platform/files/trash.h"
#include "shell/language.h"

namespace px::browser {

namespace {

namespace fs = std::filesystem;

// A key with the English text used when the language pack gives none.
struct TFallback {
  const char* key;
  const char* text;
};
// The %s and %d placeholders are filled by shell::FormatPackText from the arguments given to the
// second FileOpText overload.
constexpr TFallback kFallbacks[] = {
    {"Message_DeleteFileQ", "Move \"%s\" to the trash?"},
    {"Message_DeleteFilesQ", "Move the %d selected items to the trash?"},
    {"Message_DeleteFolderQ", "Move the folder \"%s\" and everything in it to the trash?"},
    {"Message_NoTrashQ", "\"%s\" cannot be moved to a trash on its drive. Delete it for good?"},
    {"Message_DeleteFailed", "\"%s\" could not be deleted: %s"},
    {"Message_ConflictQ", "\"%s\" already exists in the destination folder."},
    {"Message_Conflict_Replace", "&Replace"},
    {"Message_Conflict_Skip", "&Skip"},
    {"Message_Conflict_KeepBoth", "&Keep Both"},
    {"Message_Conflict_ApplyAll", "Do this for &all conflicts"},
    {"Message_Transfer_Copying", "Copying..."},
    {"Message_Transfer_Moving", "Moving..."},
    {"Message_TransferFailed", "The operation failed and was undone. %s"},
    {"Message_SourcesKept", "Some items were copied but their originals could not be removed."},
    {"Message_NewFolderFailed", "The new folder could not be created: %s"},
    {"Menu_PopUpFolder_FolderNew", "New Folder"},
    {"Message_FavoriteMissing", "The folder \"%s\" of this favorite does not exist."},
    {"Properties_Caption", "Properties of %s"},
    {"Properties_Name", "Name:"},
    {"Properties_Folder", "Folder:"},
    {"Properties_Type", "Type:"},
    {"Properties_Folder_Type", "Folder"},
    {"Properties_Contains", "Contains:"},
    {"Properties_Items", "%d items"},
    {"Properties_Size", "Size:"},
    {"Properties_Format", "Image format:"},
    {"Properties_Dimensions", "Image size:"},
    {"Properties_Modified", "Modified:"},
    {"Properties_Created", "Created:"},
    {"Properties_Accessed", "Accessed:"},
    {"Properties_Permissions", "Permissions:"},
};

// Given to setMinimumDuration, so the progress window appears only when a transfer is still
// running after 400 ms.
constexpr int kProgressDelayMs = 400;  // short transfers never flash a window

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Each path goes through toStdString, which gives UTF-8 bytes.
std::vector<fs::path> Paths(const QStringList& list) {
  std::vector<fs::path> out;
  for (const QString& p : list) out.emplace_back(p.toStdString());
  return out;
}

// Asked on the window's thread while the worker waits.
platform::TConflictAnswer AskConflict(QWidget* parent, const shell::TLanguages& languages,
                                      const platform::TConflict& conflict) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(),
                  FileOpText(languages, "Message_ConflictQ", {conflict.target.filename().string()}), QMessageBox::NoButton,
                  parent);
  box.setObjectName(QStringLiteral("ConflictQuestion"));
  // Replace and Keep Both share AcceptRole, so the button that was clicked, not its role, decides
  // the answer.
  QPushButton* replace = box.addButton(FileOpText(languages, "Message_Conflict_Replace"), QMessageBox::AcceptRole);
  QPushButton* skip = box.addButton(FileOpText(languages, "Message_Conflict_Skip"), QMessageBox::RejectRole);
  QPushButton* both = box.addButton(FileOpText(languages, "Message_Conflict_KeepBoth"), QMessageBox::AcceptRole);
  // Cancel, Escape or closing the box fall to the last branch below and give
  // TConflictChoice::Cancel.
  box.addButton(QMessageBox::Cancel);
  replace->setObjectName(QStringLiteral("btReplace"));
  skip->setObjectName(QStringLiteral("btSkip"));
  both->setObjectName(QStringLiteral("btKeepBoth"));
  box.setDefaultButton(both);  // the choice that loses nothing
  // The box owns the check box, which is read after exec and destroyed with the box.
  auto* all = new QCheckBox(FileOpText(languages, "Message_Conflict_ApplyAll"), &box);
  all->setObjectName(QStringLiteral("cbApplyAll"));
  box.setCheckBox(all);
  box.exec();
  platform::TConflictAnswer answer;
  // applyToAll is reported with every choice, Cancel included.
  answer.applyToAll = all->isChecked();
  if (box.clickedButton() == replace)
    answer.choice = platform::TConflictChoice::Replace;
  else if (box.clickedButton() == skip)
    answer.choice = platform::TConflictChoice::Skip;
  else if (box.clickedButton() == both)
    answer.choice = platform::TConflictChoice::KeepBoth;
  else
    answer.choice = platform::TConflictChoice::Cancel;
  return answer;
}

}  // namespace

QString FileOpText(const shell::TLanguages& languages, const char* key) {
  std::string text = languages.Text(key);
  // An empty pack text counts as missing; a key absent from both the pack and the table gives an
  // empty string.
  if (text.empty())
    for (const TFallback& f : kFallbacks)
      if (std::string_view(f.key) == key) text = f.text;
  return Q(text);
}

QString FileOpText(const shell::TLanguages& languages, const char* key, const std::vector<shell::TFormatArg>& args) {
  // The looked-up template goes to std::string for formatting and comes back as a QString.
  return Q(shell::FormatPackText(FileOpText(languages, key).toStdString(), args));
}

platform::TTransferResult RunTransfer(QWidget* parent, const shell::TLanguages& languages, const QStringList& sources,
                                      const QString& folder, platform::TTransferMode mode) {
  const bool move = mode == platform::TTransferMode::Move;
  QProgressDialog progress(FileOpText(languages, move ? "Message_Transfer_Moving" : "Message_Transfer_Copying"),
                           QObject::tr("Cancel"), 0, 1000, parent);
  progress.setObjectName(QStringLiteral("TransferProgress"));
  // WindowModal blocks only the parent window, not the whole application.
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(kProgressDelayMs);
  // With auto close and auto reset off, reaching 1000 neither hides nor resets the dialog; it is
  // closed explicitly once the worker has ended.
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setValue(0);

  // The worker reads this flag through options.cancel, and the dialog's canceled signal sets it on
  // the window's thread.
  std::atomic<bool> cancel{false};
  QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&cancel] { cancel = true; });
  platform::TTransferOptions options;
  options.mode = mode;
  options.cancel = &cancel;
  // Runs on the worker. BlockingQueuedConnection makes it wait until the question has been
  // answered on the window's thread, so answer, captured by reference, is filled when invokeMethod
  // returns.
  options.onConflict = [&](const platform::TConflict& conflict) {
    platform::TConflictAnswer answer;
    QMetaObject::invokeMethod(
        &progress,
        [&] {
          // The question takes the progress window's place rather than sitting under it,
          // and the window's delayed first showing must not come up over the question.
          const bool shown = progress.isVisible();
          progress.hide();
          // The largest minimum duration stops the delayed first showing from firing while the
          // question is open; the normal delay is restored right after.
          progress.setMinimumDuration(std::numeric_limits<int>::max());
          answer = AskConflict(parent, languages, conflict);
          progress.setMinimumDuration(kProgressDelayMs);
          // The progress window comes back only if it was visible before and the user did not
          // cancel.
          if (shown && answer.choice != platform::TConflictChoice::Cancel) progress.show();
        },
        Qt::BlockingQueuedConnection);
    return answer;
  };
  options.onProgress = [&progress](const platform::TTransferProgress& p) {
    // Bytes come first: 300 of 1200 bytes gives 250. Without a byte total, items are used, and 0
    // when both totals are 0.
    const int value = p.bytesTotal ? static_cast<int>(p.bytesDone * 1000 / p.bytesTotal)
                                   : (p.itemsTotal ? static_cast<int>(p.itemsDone * 1000 / p.itemsTotal) : 0);
    const QString name = QString::fromStdString(p.current.filename().string());
    // The call is posted to the dialog's thread, with value and name captured by copy, so p need
    // not outlive the callback.
    QMetaObject::invokeMethod(&progress, [&progress, value, name] {
      progress.setValue(value);
      progress.setLabelText(name);
    });
  };

  platform::TTransferResult result;
  // The local loop keeps the window responsive and lets the worker's queued calls run while the
  // caller waits.
  QEventLoop loop;
  std::thread worker([&] {
    result = platform::TransferItems(Paths(sources), folder.toStdString(), options);
    // Quits the loop on the window's thread once result has been set.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); });
  });
  loop.exec();
  worker.join();
  // Progress posted after the end must not reach the dialog once it is gone.
  QCoreApplication::removePostedEvents(&progress);
  progress.close();

  // On failure, the path is put before the error, for example "/a/b.jpg: Permission denied". Any
  // other outcome with no kept sources shows nothing.
  if (result.outcome == platform::TTransferOutcome::Failed) {
    QString why = Q(result.error);
    if (!result.errorPath.empty()) why = Q(result.errorPath.string()) + QStringLiteral(": ") + why;
    QMessageBox::warning(parent, QApplication::applicationDisplayName(),
                         FileOpText(languages, "Message_TransferFailed", {why.toStdString()}));
  } else if (!result.sourcesKept.empty()) {
    QMessageBox::warning(parent, QApplication::applicationDisplayName(), FileOpText(languages, "Message_SourcesKept"));
  }
  return result;
}

bool DeleteItem(QWidget* parent, const shell::TLanguages& languages, const QString& path) {
  const fs::path item = path.toStdString();
  // The trash is tried first, and Trashed returns true at once.
  platform::TTrashResult trashed = platform::MoveToTrash(item);
  std::string error = trashed.error;
  if (trashed.outcome == platform::TTrashOutcome::Trashed) return true;
  // NoTrash asks with No as the default; any other outcome goes straight to the failure message
  // with the trash's error.
  if (trashed.outcome == platform::TTrashOutcome::NoTrash) {
    const QString q = FileOpText(languages, "Message_NoTrashQ", {path.toStdString()});
    if (QMessageBox::warning(parent, QApplication::applicationDisplayName(), q, QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes)
      return false;
    // If deleting for good fails, its error code replaces the trash error in the message.
    const std::error_code ec = platform::DeletePermanently(item);
    if (!ec) return true;
    error = ec.message();
  }
  QMessageBox::warning(parent, QApplication::applicationDisplayName(),
                       FileOpText(languages, "Message_DeleteFailed", {path.toStdString(), error}));
  return false;
}

QString CreateFolderAndRename(QWidget* parent, const shell::TLanguages& languages, QTreeView* tree,
                              const QString& folder) {
  if (folder.isEmpty()) return {};
  std::error_code ec;
  // Ampersands are removed from the menu caption so that no mnemonic marker ends up in the
  // folder's name.
  const std::string base = FileOpText(languages, "Menu_PopUpFolder_FolderNew").remove(QLatin1Char('&')).toStdString();
  const fs::path made = platform::CreateNewFolder(folder.toStdString(), base, ec);
  // An empty path means failure, and ec carries the reason.
  if (made.empty()) {
    QMessageBox::warning(parent, QApplication::applicationDisplayName(),
                         FileOpText(languages, "Message_NewFolderFailed", {ec.message()}));
    return {};
  }
  const QString path = Q(made.string());
  auto* model = tree ? qobject_cast<QFileSystemModel*>(tree->model()) : nullptr;
  // Without a tree or a QFileSystemModel, the folder is made but no rename is started.
  if (!model) return path;
  // The parent is expanded so that the new child can be shown and edited.
  tree->expand(model->index(folder));
  // Renaming goes through the model; only this command starts it, never a click.
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Editing an item of a QFileSystemModel renames it on disk, so the model has to be writable.
  model->setReadOnly(false);
  // The model learns of the folder asynchronously; rename once it is there.
  QTimer::singleShot(200, tree, [tree, model, path] {
    const QModelIndex index = model->index(path);
    if (!index.isValid()) return;
    tree->setCurrentIndex(index);
    tree->edit(index);
  });
  // The path is returned at once, before the rename has started.
  return path;
}

}  // namespace px::browser
