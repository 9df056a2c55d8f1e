#pragma once
// The browser (main) window: address box, folder tree, the file list or the thumbnails of
// the selected folder, the navigator panel and the status panes. Owns the command list;
// its list selection is the single source of the image the viewer shows.

#include <memory>
#include <vector>

#include <QComboBox>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include "platform/qt/command_list.h"
#include "platform/qt/file_list_model.h"
#include "platform/qt/navigator_view.h"
#include "platform/qt/thumbnail_view.h"
#include "shell/language.h"
#include "shell/settings_apply.h"
#include "viewer/app_context.h"
#include "viewer/browser_link.h"

namespace px::viewer {
class TfmViewer;
}

namespace px::browser {

class TCommandGroup;

class TfmMainForm : public QMainWindow,
                    public viewer::IBrowserLink,
                    public shell::IMainWindowSettingsView,
                    public shell::ITextTarget {
  Q_OBJECT
 public:
  explicit TfmMainForm(viewer::TAppContext& app, QWidget* parent = nullptr);
  ~TfmMainForm() override;

  // The viewer exists after the main window; it is linked here once created.
  void AttachViewer(viewer::TfmViewer* viewer);
  viewer::TfmViewer* Viewer() const { return viewer_; }
  platform::TCommandList& Commands() { return *commands_; }
  QTimer& SlideShowTimer() { return slideTimer_; }  // "Interval"; steps while it runs
  viewer::TAppContext& App() { return app_; }
  // The window's command group of type G, for those that own dialogs others reach.
  template <class G>
  G* Group() const {
    for (const auto& group : groups_)
      if (auto* found = dynamic_cast<G*>(group.get())) return found;
    return nullptr;
  }

  // Start-up selection (after the windows exist).
  void StartupSelect(const QStringList& arguments);
  void SetInitialFill(bool on) { initialFill_ = on; }
  // The running instance's side of the hand-off.
  void ReceiveHandOff(const QString& path);
  // A folder, or a file's folder with the file selected (opening it); a path that is
  // neither is said in a notice and false returned. Relative paths are taken from the
  // browser's folder, "~" is the home folder.
  bool GoToPath(const QString& path);

  // --- Browser operations.
  void NavigateTo(const QString& mode) override;
  bool SelectFolder(const QString& folder);  // in the tree; false when it does not exist
  QString CurrentFolder() const { return fileModel_->Folder(); }
  void SelectFileInThumbnails(const QString& path);
  void SelectFileInList(const QString& path);
  void ThumbnailsToList();
  void FillThumbnails();
  void SwitchToThumbnails();
  void SwitchToList();
  // The list's Details style (columns that sort) on or off; kept in the settings.
  void SetDetailsView(bool on);
  // Shows `path` at once and selects it in its folder's list once the list has it.
  void ShowFileInFolder(const QString& path);
  // Shows the window held back at start-up (see TAppContext::browserShowHeld), without
  // taking the focus from the viewer.
  void ShowHeldWindow();
  void SelectAllFiles();
  void ClearFileSelection();
  void InvertFileSelection();
  void LayoutLeft();
  void LayoutRight();
  void ToggleFolders(bool on);
  void ToggleAddress(bool on);
  bool NavigatorCollapsed() const;
  void SetNavigatorCollapsed(bool collapsed);

  // Views, for tests and benchmarks.
  platform::TFileListModel* FileModel() const { return fileModel_; }
  QListView* FileList() const { return list_; }
  QTreeView* DetailsList() const { return details_; }
  platform::TThumbnailView* Thumbnails() const { return thumbs_; }
  QTreeView* FolderTree() const { return tree_; }
  // The folder the tree's context menu was last opened on.
  QString ContextFolder() const { return contextFolder_; }
  // The selected files in list order.
  QStringList SelectedPaths() const;
  // 0 when the last interaction with the thumbnails was a mouse press on one.
  int ThumbMouse() const { return thumbMouse_; }
  QComboBox* AddressBox() const { return address_; }
  QString FileNumText() const { return stFileNum_->text(); }
  QString FileSelectedText() const { return stFileSelected_->isVisible() ? stFileSelected_->text() : QString(); }
  bool SelectionSource() const { return selectionSource_; }
  bool TreeChanged() const { return treeChanged_; }

  // viewer::IBrowserLink
  int ListCount() const override;
  int SelectedListCount() const override;
  int FocusedIndex() const override;
  QString ListPath(int index) const override;
  bool ThumbnailsMode() const override;
  int CurrentThumbnail() const override;
  QString ThumbnailPath(int index) const override;
  void FocusListItemQuietly(int index) override;
  void RememberFocusedItem() override;
  QString TreeFolder() const override;
  void SetFileNumText(const QString& text) override;
  void LinkNavigator(platform::TImageView* view) override;
  void SetSelectionSource(bool on) override { selectionSource_ = on; }
  void SetBrowserTopmost(bool on) override;
  void ReselectQuietly(const QString& path) override;

  // shell::IMainWindowSettingsView
  void SetFileListStyle(shell::TFileListStyle style) override;
  void PlaceMainWindow(int left, int top, int width, int height, bool topmost) override;
  void SetMainWindowTopmost(bool topmost) override;
  void MaximizeMainWindow() override;
  void SetThumbnailFilter(int filter) override;
  void SetThumbnailCellSize(int width, int height) override;
  void SetThumbnailSoftShadow(bool on) override;
  void RebuildThumbnails() override;
  void SetColourManagement(bool on) override;
  void ReselectCurrentThumbnail() override;
  void SetCommandChecked(std::string_view action, bool checked) override;
  void SetNavigatorPanel(int height, bool collapsed) override;
  void SetNavigatorBackgroundColor(uint32_t rgb) override;
  void SetFolderPanel(bool visible, int height) override;
  void SetAddressPanelVisible(bool visible) override;
  void SetSlideShowInterval(int milliseconds) override;
  void SetBrowserListMode(bool listMode) override;
  void SetExitOnEsc(bool on) override;
  void RebuildFavoritesMenu() override { emit favoritesChanged(); }

  // shell::ITextTarget
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view) override {}
  void SetControlCaption(std::string_view control, std::string_view text) override;
  void SetControlHint(std::string_view control, std::string_view text) override;
  void SetCommandCaption(std::string_view action, std::string_view text) override;
  void SetListColumn(std::string_view control, int column, std::string_view text) override;
  void ClearListItems(std::string_view) override {}
  void AddListItem(std::string_view, std::string_view) override {}
  void ApplyLanguage();

  // What the settings save needs from the window.
  shell::TLiveWindowState LiveState() const;

 signals:
  void closed();
  // The favourites were replaced as a whole; their menu is rebuilt.
  void favoritesChanged();

 protected:
  void closeEvent(QCloseEvent*) override;
  void changeEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildCommands();
  void BuildMenus();
  void BuildWidgets();
  void ConnectCommands();
  void OnListSelectionChanged();
  void OnThumbnailSelectionChanged();
  void OnListFilled();
  void HoldThumbnailsForPicture();
  void ReleaseThumbnails();
  void OnFolderChanged();
  void KeepSelection();     // before the list's rows are replaced or changed
  void RestoreSelection();  // after: the same names selected and focused, quietly
  void LandPendingFile();
  void OnFilesChanged(const QStringList& added, const QStringList& rewritten);
  void OnTreeCurrentChanged(const QModelIndex& current);
  void UpdateSelectionCount(int count);
  void ScrollFocusedIntoView();
  void SelectListRow(int row, bool clearFirst);  // focus + select: opens through the handler
  void ClearListSelection();
  QList<int> SelectedListRows() const;
  int ThumbToList(int thumbRow) const;
  int ListToThumb(int listRow) const;
  bool ListHandleKey(QKeyEvent* e);
  bool ThumbHandleKey(QKeyEvent* e);
  bool BrowserKey(QKeyEvent* e, unsigned context);  // the browser's key table
  void Layout(bool browserOnLeft);
  void AddressEntered();
  void SayPathUnusable(const QString& path);
  // Next or previous after a file opened from outside the browser's folder: the walk goes
  // through that file's folder, from the file.
  bool WalkFromOpenedFile(const QString& mode);
  bool ResumeWalkFromOpenedFile();  // once the folder is listed
  void ApplySplitterSizes();

  viewer::TAppContext& app_;
  platform::TCommandList* commands_;
  std::vector<std::unique_ptr<TCommandGroup>> groups_;
  viewer::TfmViewer* viewer_ = nullptr;

  QComboBox* address_ = nullptr;
  QWidget* addressPanel_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QWidget* folderPanel_ = nullptr;
  QTreeView* tree_ = nullptr;
  QFileSystemModel* treeModel_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QStackedWidget* listStack_ = nullptr;
  QListView* list_ = nullptr;
  QTreeView* details_ = nullptr;
  platform::TFileListModel* fileModel_ = nullptr;
  QItemSelectionModel* listSelection_ = nullptr;
  platform::TThumbnailView* thumbs_ = nullptr;
  QWidget* navigatorPanel_ = nullptr;
  platform::TNavigatorView* navigator_ = nullptr;
  QLabel* stFileNum_ = nullptr;
  QLabel* stFileSelected_ = nullptr;
  QTimer slideTimer_;
  QMenu* filePopup_ = nullptr;
  QMenu* folderPopup_ = nullptr;
  QString contextFolder_;

  // Browser state (main thread only).
  bool selectionSource_ = false;
  bool treeChanged_ = false;
  bool initialFill_ = false;
  int thumbMouse_ = 0;
  int prevThumbSel_ = -1;
  QString rememberedItem_;  // path of the list item last handled; empty: none
  QString keptFocus_;       // the focused name across a refill of the same folder
  QStringList keptSelected_;
  bool keptSource_ = false;
  bool keeping_ = false;
  QString keptTreeFolder_;  // the tree's folder while its dropped node comes back
  QString pendingFile_;     // shown ahead of the listing; selected when its row arrives
  QString walkFrom_, walkMode_;  // a walk from an opened file waiting for its folder
  std::vector<int> thumbToList_;
  QTimer thumbnailHold_;  // thumbnails wait for the picture at most this long
  int navigatorHeight_ = 200;
  int folderHeight_ = 200;
  bool navigatorCollapsed_ = false;
  bool topmost_ = false;
};

}  // namespace px::browser
