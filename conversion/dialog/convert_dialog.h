#pragma once
// "Convert File Format": a source folder list on the right, the files to convert on the
// left (added by button or dropped from the browser or a file manager, whole folders too),
// the target format, extension and output folder, then the run behind the progress dialog.

#include <atomic>
#include <functional>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileSystemModel>
#include <QFutureWatcher>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QToolButton>
#include <QTreeView>

#include "conversion/conversion_options.h"
#include "conversion/conversion_plan.h"
#include "platform/registry/registry_store.h"
#include "shell/language.h"

namespace px::browser {
class TfmChooseDir;
}

namespace px::conversion::dialog {

class TfmConverting;
class TfmFormatOptions;

// The list of files to convert; takes dropped files and folders.
class TDropList : public QListWidget {
  Q_OBJECT
 public:
  explicit TDropList(QWidget* parent = nullptr);
 signals:
  void pathsDropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
};

// The source filter combo's rows: display text and semicolon-separated patterns.
struct TSourceFilter {
  const char* text;
  const char* patterns;
};
const std::vector<TSourceFilter>& SourceFilters();

class TfmConvert : public QDialog, public shell::ITextTarget {
  Q_OBJECT
 public:
  TfmConvert(shell::TLanguages& languages, reg::TRegistryStore& store, QWidget* parent = nullptr);
  ~TfmConvert() override;

  // What every opening does before showing: the list from the browser's selection, the
  // source list and the output folder at the browser's folder, JPEG and ".jpg", the save
  // options read again from the store.
  void Prepare(const QStringList& selectedPaths, const QString& currentFolder);
  // Applies the texts, prepares and shows the dialog modally.
  int Open(const QStringList& selectedPaths, const QString& currentFolder);

  // The add rule: a file name already listed (letter case ignored) keeps its place and
  // takes the newer path. Files without a reader are left out. False when left out.
  // `root`: the folder added whole that the file was found in; with "Keep folder
  // structure" ticked its row reads (and is compared as) its path from that folder's name
  // on, and its output goes to the same place under the output folder.
  bool AddFile(const QString& path, const QString& root = {});
  // Files and folders (a folder gives its images, its subfolders' too when asked).
  void AddPaths(const QStringList& paths);
  void SetSourceFolder(const QString& folder);
  QString SourceFolder() const;
  void SetSourceFilter(int index);
  void SetTargetFormat(int index);

  // The buttons' actions, as the user would run them.
  void Include();
  void IncludeAll();
  void Exclude();
  void ExcludeAll();
  void SelectOutputFolder();
  void EditFormatOptions();
  void Convert();
  // Presets: the steps, format and extension under a name, shared with the command line.
  void ChoosePreset(const QString& name);
  bool SavePreset();
  bool DeletePreset();

  QStringList SourcePaths() const { return sourcePaths_; }
  QString OutputFolder() const { return outputFolder_; }
  const TConversionOptions& Options() const { return options_; }
  // Children created on first use.
  TfmConverting* Progress();
  TfmFormatOptions* FormatOptionsDialog();
  browser::TfmChooseDir* FolderChooser();

  // Message boxes; tests replace them.
  std::function<void(QMessageBox::Icon icon, const QString& text)> message;
  // Asked once per output that would replace a file, before the run starts.
  std::function<TReplaceAnswer(const TPlannedOutput& output)> askReplace;

  // Files converted at once (default: one per core).
  unsigned jobs = 0;

  QLabel *SrcLabel, *DstLabel, *lbFormat, *lbExt, *lbOutPath, *ImageView1;
  QComboBox *SrcCombo, *ComboBox1, *cbFormat, *cbExt;
  QListView* SrcList;
  QTreeView* SrcDetails;
  TDropList* DstList;
  QToolButton *SpeedButton1, *SpeedButton2, *SpeedButton3, *SpeedButton4;
  QPushButton *IncludeBtn, *IncAllBtn, *ExcludeBtn, *ExAllBtn, *btSelectFolder, *btFormatSettings, *btConvert, *btCancel;
  QCheckBox *cbUpperCase, *cbPreview, *cbFolders, *cbKeepStructure;
  QLineEdit *Edit1, *edSteps;
  QLabel *lbSteps, *lbPreset;
  QComboBox* cbPreset;
  QPushButton *btSavePreset, *btDeletePreset;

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
  void done(int result) override;

 private:
  QString Text(const char* key) const;
  void Tell(QMessageBox::Icon icon, const char* key);
  TReplaceAnswer AskReplace(const TPlannedOutput& output);
  void UpdateCount();
  void FillExtensions();
  void FillPresets(const QString& current);
  QStringList SourceRows(bool selectedOnly) const;
  void AddFolder(const QString& folder, bool subfolders);
  void Preview(const QString& path);
  void PreviewSourceSelection();

  shell::TLanguages& languages_;
  reg::TRegistryStore& store_;
  QFileSystemModel* srcModel_;
  QStackedWidget* srcStack_;
  QStringList sourcePaths_;  // entry i belongs to row i of DstList
  QStringList sourceRoots_;  // the folder added whole that row i came from, or empty
  QString outputFolder_;
  TConversionOptions options_;
  QFutureWatcher<QImage> previewWatcher_;
  std::atomic<unsigned> previewGeneration_{0};
  TfmConverting* progress_ = nullptr;
  TfmFormatOptions* formatOptions_ = nullptr;
  browser::TfmChooseDir* chooser_ = nullptr;
};

}  // namespace px::conversion::dialog
