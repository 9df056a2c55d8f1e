#pragma once
// The viewer window: the image view with toolbar, status panes and menus, the zoom modes,
// full screen and the key and wheel map; and which image it shows and how that image is
// loaded (navigation results, the open dialog, dropped files, animated GIF files).

#include <functional>
#include <map>
#include <random>
#include <string>

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "platform/qt/image_view.h"
#include "shell/language.h"
#include "shell/settings_apply.h"
#include "viewer/app_context.h"
#include "viewer/browser_link.h"
#include "viewer/image_loader.h"

namespace px::viewer {

class TfmZoomTo;
class TViewerEditing;

class TfmViewer : public QMainWindow, public shell::IViewerSettingsView, public shell::ITextTarget {
  Q_OBJECT
 public:
  TfmViewer(TAppContext& app, IBrowserLink& browser, QWidget* parent = nullptr);
  ~TfmViewer() override;

  TViewerState& State() { return state_; }
  platform::TImageView* ImageView() const { return view_; }
  TImageLoader& Loader() { return loader_; }
  TViewerEditing& Editing() { return *editing_; }
  // The shown file's parameters (format fields of the last open); null when none.
  const std::shared_ptr<const TIOParamsVals>& ShownParams() const { return shownParams_; }

  // --- Which image is shown, and loading it.
  void LoadSelected();
  QString ResolveCurrentFile();
  void ToggleViewer();
  void OpenWithDialog();
  void OpenFile(const QString& path);  // what the open dialog does once a file is chosen
  void OpenDropped(const QString& path);
  // Opens a file the browser is still listing (the start file, a handed-over file): the
  // decode starts now, and the list selects the file quietly once it arrives.
  void OpenAhead(const QString& path);
  // Decodes the list's neighbour of the focused file in the background.
  void PrefetchNeighbour();
  // Whether `path` is the picture on screen and the file is as it was when it was read.
  bool ShowsUnchanged(const QString& path) const;
  void ClearViewer();
  // Shows page `index` of the shown file; only TIFF files are paged this way.
  void ShowPage(int index);
  void StopAnimation();
  // The shown picture (an animation from its first frame) made again after the colour
  // settings changed.
  void ShowInNewColours();
  // Pictures in the colours of the monitor the window is on now: the shown one is made
  // again from its decoded pixels when the window moved to another monitor.
  void FollowScreenColours();
  // The shown picture made again from its kept pixels for the loader's monitor.
  void RemakeForScreen();
  void UpdateUndoActions();
  int FrameCount() const { return animation_ ? animation_->FrameCount() : 0; }
  int CurrentFrame() const { return animation_ ? animation_->CurrentFrame() : 0; }
  void NextAnimationFrame();
  int FrameInterval() const { return frameTimer_.interval(); }

  // --- Images from elsewhere: the clipboard, a scanner, the web (viewer_exchange.cpp).
  // The shown picture; nullptr when nothing is shown.
  std::shared_ptr<const TPxBitmap> ShownBitmap() const;
  // Shows `bitmap` as a new image that is no file in the folder, dropping any open in
  // flight; nothing is left to undo. Without `params` it is a pasted or scanned image: no
  // name, "WxHx24b". With them it was downloaded from `params->FileName`, which caption and
  // panes show. False (nothing changed) when there is nothing to show or memory runs out.
  bool ShowUnsavedImage(TPxBitmap&& bitmap, std::shared_ptr<const TIOParamsVals> params = {});
  // The panes of a pasted picture on what is shown now (after a paste through the editing
  // history): no name, no type, "WxHx24b", caption "Pictoralynx", scrolled to the corner.
  void ShowAsPasted();
  // A long task (download, scan) in the viewer's progress bar with a Cancel button that
  // calls `cancel`. Percent -1: the length is not known.
  void BeginTask(std::function<void()> cancel);
  void SetTaskProgress(int percent);
  void EndTask();
  bool TaskRunning() const { return taskRunning_; }

  // --- Zoom, full screen, keys.
  void ApplyZoomMode(int mode);
  void ReapplyFitMode();  // after a new image: modes 3 and 4 again
  void ZoomIn();
  void ZoomOut();
  void Zoom100();
  void ShowZoomDialog();
  TfmZoomTo* ZoomDialog();
  void SetAutoCenter(bool on);
  void SetMouseToolByType(int type);
  void ToggleFullScreen();
  bool FullScreenActive() const { return fullScreen_; }
  bool HandleNavigationKey(int key, Qt::KeyboardModifiers modifiers);
  bool WholeImageInView() const;
  void HandleWheel(int delta, Qt::KeyboardModifiers modifiers);
  void SetToolBarShown(bool on);
  void SetStatusBarShown(bool on);

  // --- Texts.
  QString ViewerCaption() const;
  void UpdateViewerStatus();
  QString ZoomPaneText() const;
  void SetZoomPane(const QString& text) { SetPane(stZoom_, text); }
  QString PaneText(const char* pane) const;  // "stFileName", "stResolution", "stFileType", "stZoom"
  void ApplyLanguage();

  // shell::IViewerSettingsView
  void SetMouseWheelStep(int step) override;
  void SetStatusBarVisible(bool visible) override;
  void SetToolBarVisible(bool visible) override;
  void SetCentered(bool centered) override;
  void SetDelayedFiltering(bool on) override;
  void SetUndoLimit(int steps) override;
  void Zoom(shell::TZoomOperation operation) override;
  void SetBackgroundPattern(shell::TBackgroundPattern pattern) override;
  void SetBackgroundColor(uint32_t rgb) override;
  void SetGradientEndColor(uint32_t rgb) override;
  void SetZoomFilter(int filter) override;
  void RunSelectionCommand(std::string_view action) override;
  void PlaceViewer(int left, int top, int width, int height, bool visible) override;
  void MaximizeViewer(bool visible) override;
  void ShowViewer() override;
  void SuspendPainting() override;
  void ResumePainting() override;
  bool HasCurrentFile() const override;
  void ShowFileInfoCaption() override;
  void SetCaption(std::string_view text) override;

  // shell::ITextTarget
  void SetFontCharset(int) override {}
  void SetWindowCaption(std::string_view text) override;
  void SetControlCaption(std::string_view control, std::string_view text) override;
  void SetControlHint(std::string_view control, std::string_view text) override;
  void SetCommandCaption(std::string_view action, std::string_view text) override;
  void SetListColumn(std::string_view, int, std::string_view) override {}
  void ClearListItems(std::string_view) override {}
  void AddListItem(std::string_view, std::string_view) override {}

 signals:
  void imageShown(const QString& path);  // an open finished and its picture is in the view
  void pageShown(const QString& path, int index);  // ShowPage finished
  void viewerCleared();

 protected:
  void closeEvent(QCloseEvent*) override;
  void changeEvent(QEvent*) override;
  bool event(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildToolBar();
  void BuildStatusBar();
  void BuildContextMenu();
  QToolButton* CommandButton(const char* name, const char* action, int icon);
  QToolButton* MenuButton(const char* name, QMenu* menu, int icon);
  QAction* Cmd(std::string_view name) const;
  // Plays, refuses or starts decoding a file the browser's list names.
  void OpenBrowserFile(const QString& path);
  void StartOpen(const QString& path);
  void OpenCurrentFile(bool fromDialog, bool fromDrop);
  // `page` >= 0: a page of the shown file was chosen (no transition, no new image).
  void ShowLoaded(const TLoadedImage& image, bool fromDialog, bool fromDrop, double requestedAt, int page = -1);
  // Clears the viewer and says on the view why `path` is not shown.
  void ShowFailure(const QString& path, const TLoadResult& result);
  enum class TGifForm { Browser, Direct, Toggle };
  void ShowAnimatedGif(const QString& path, TGifForm form);
  void SetPane(QLabel* pane, const QString& text);
  void LeaveFullScreen();
  void RestoreZoomFilter();

  TAppContext& app_;
  IBrowserLink& browser_;
  TViewerState state_;
  TImageLoader loader_;
  platform::TImageView* view_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  std::map<std::string, QWidget*, std::less<>> buttons_;  // toolbar buttons by control name
  QLabel *stFileName_ = nullptr, *stResolution_ = nullptr, *stFileType_ = nullptr, *stZoom_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  QAction *zoomInAction_ = nullptr, *zoomOutAction_ = nullptr;
  TfmZoomTo* zoomDialog_ = nullptr;
  QToolButton* taskCancel_ = nullptr;
  std::function<void()> cancelTask_;
  bool taskRunning_ = false;
  TViewerEditing* editing_ = nullptr;

  // What is shown.
  std::shared_ptr<const TIOParamsVals> shownParams_;
  QString shownPath_;  // the file of the still picture on screen, with its size and date then
  qint64 shownSize_ = -1, shownModified_ = 0;
  std::shared_ptr<TAnimationPlayer> animation_;
  QTimer frameTimer_;
  quint64 openSerial_ = 0;
  std::mt19937 transitionRng_{std::random_device{}()};  // random transitions and their noise
  QMetaObject::Connection paintTiming_;  // benchmarks: logs the next paint of a new picture

  // Full screen.
  bool fullScreen_ = false, viewerWasHidden_ = false, keepViewerAfterFullScreen_ = false;
  int wheelRemainder_ = 0;
  bool shownOnce_ = false;
};

}  // namespace px::viewer
