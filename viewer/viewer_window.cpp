// The viewer window: layout, zoom, full screen, keys, wheel and texts.
#include "viewer/viewer_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <QStatusBar>
#include <QWindow>

#include "platform/qt/key_table.h"
#include "platform/qt/screen_saver.h"
#include "platform/qt/tool_icons.h"
#include "shell/settings_tables.h"
#include "viewer/menus.h"
#include "viewer/viewer_editing.h"
#include "viewer/zoom.h"
#include "viewer/zoom_dialog.h"

namespace px::viewer {

using platform::TToolIcon;

namespace {
// Converts through UTF-8 with the explicit size, so the view does not need a terminating null; all
// texts from settings, language tables and formatting helpers reach Qt through it.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

// Order matters here: view_ and the zoom actions must exist before BuildContextMenu, which adds
// zoomInAction_ and zoomOutAction_ to its Zoom submenu and sets the view's context-menu policy.
TfmViewer::TfmViewer(TAppContext& app, IBrowserLink& browser, QWidget* parent)
    : QMainWindow(parent), app_(app), browser_(browser) {
  setObjectName(QStringLiteral("TfmViewer"));
  setWindowTitle(QStringLiteral("Pictoralynx"));
  setAcceptDrops(true);
  resize(625, 355);
  move(264, 186);

  view_ = new platform::TImageView(this);
  view_->setObjectName(QStringLiteral("Image1"));
  view_->SetBackgroundColor(Qt::black);
  // Routes the view's key and focus events through eventFilter first, so navigation keys are
  // handled before the view sees them.
  view_->installEventFilter(this);
  setCentralWidget(view_);
  connect(view_, &platform::TImageView::wheelTurned, this,
          [this](int delta, Qt::KeyboardModifiers mods, Qt::MouseButtons) { HandleWheel(delta, mods); });
  // Setting keepViewerAfterFullScreen_ makes LeaveFullScreen leave the viewer shown even if it was
  // hidden when full screen began.
  connect(view_, &platform::TImageView::imageDoubleClicked, this, [this] {
    keepViewerAfterFullScreen_ = true;
    ToggleFullScreen();
  });
  connect(view_, &platform::TImageView::middleButtonPressed, this, [this] {
    keepViewerAfterFullScreen_ = true;
    ToggleFullScreen();
  });
  connect(view_, &platform::TImageView::mouseEntered, this, [this] {
    // Hovering only activates a visible window that is not already active; focus goes to the view
    // so keys reach eventFilter.
    if (!isActiveWindow() && isVisible()) activateWindow();
    view_->setFocus();
  });
  connect(view_, &platform::TImageView::transitionFinished, this, [this] { browser_.LinkNavigator(view_); });
  connect(view_, &platform::TImageView::zoomChangedByView, this, [this] { SetPane(stZoom_, ZoomPaneText()); });
  // The bar is left alone while an animation is loaded or a task runs; otherwise 40 shows it at 40
  // and 100 hides it.
  connect(&loader_, &TImageLoader::progress, this, [this](int percent) {
    if (!state_.AnimatedFileName.isEmpty() || taskRunning_) return;
    progress_->setValue(percent);
    progress_->setVisible(percent != 100);
  });
  // Animation frames need exact timing, so the coarse default timer type is not used.
  frameTimer_.setTimerType(Qt::PreciseTimer);
  connect(&frameTimer_, &QTimer::timeout, this, &TfmViewer::NextAnimationFrame);

  zoomInAction_ = new QAction(tr("Zoom In"), this);
  zoomInAction_->setObjectName(QStringLiteral("ZoomIn1"));
  connect(zoomInAction_, &QAction::triggered, this, &TfmViewer::ZoomIn);
  zoomOutAction_ = new QAction(tr("Zoom Out"), this);
  zoomOutAction_->setObjectName(QStringLiteral("ZoomOut1"));
  connect(zoomOutAction_, &QAction::triggered, this, &TfmViewer::ZoomOut);

  // Created before BuildToolBar because the rotate buttons' click handlers call into editing_.
  editing_ = new TViewerEditing(*this, app_);
  BuildToolBar();
  BuildStatusBar();
  BuildContextMenu();
  // Every command's shortcut works while this window is active, too.
  if (app_.commands)
    for (QAction* a : app_.commands->Actions()) addAction(a);
  // Re-run whenever a screen is added or removed, so the colour handling follows the current set
  // of screens.
  FollowScreenColours();
  connect(qApp, &QGuiApplication::screenAdded, this, &TfmViewer::FollowScreenColours);
  connect(qApp, &QGuiApplication::screenRemoved, this, &TfmViewer::FollowScreenColours);
}

TfmViewer::~TfmViewer() = default;

// Gives nullptr when there is no command registry at all, so callers can build controls before
// commands exist.
QAction* TfmViewer::Cmd(std::string_view name) const { return app_.commands ? app_.commands->Action(name) : nullptr; }

// Builds a 30x30 auto-raise button that mirrors a command's enabled, checkable and checked state.
// When Cmd finds no action, the button starts disabled, and callers enable it and connect their
// own handler. Each button is stored in buttons_ under its object name so SetControlHint can give
// it a tooltip.
QToolButton* TfmViewer::CommandButton(const char* name, const char* action, int icon) {
  auto* b = new QToolButton(toolBar_);
  b->setObjectName(QString::fromLatin1(name));
  b->setIcon(platform::ToolIcon(static_cast<TToolIcon>(icon)));
  b->setFixedSize(30, 30);
  b->setIconSize(QSize(22, 22));
  b->setAutoRaise(true);
  if (QAction* a = Cmd(action)) {
    // Not the button's default action: the hint belongs to the button, the caption to the command.
    auto sync = [b, a] {
      b->setEnabled(a->isEnabled());
      b->setCheckable(a->isCheckable());
      b->setChecked(a->isChecked());
    };
    sync();
    // Keeps the button in step when the command is enabled, disabled or checked from elsewhere,
    // such as a menu or shortcut.
    connect(a, &QAction::changed, b, sync);
    connect(b, &QToolButton::clicked, a, [a, sync] {
      a->trigger();
      // Re-reads the state right after triggering, so a checkable command's new checked state
      // shows on the button at once.
      sync();
    });
  } else {
    b->setEnabled(false);
  }
  toolBar_->addWidget(b);
  buttons_[name] = b;
  return b;
}

// Unlike CommandButton this is 40 px wide and carries a menu that pops up on the first click
// instead of running a default action.
QToolButton* TfmViewer::MenuButton(const char* name, QMenu* menu, int icon) {
  auto* b = new QToolButton(toolBar_);
  b->setObjectName(QString::fromLatin1(name));
  b->setIcon(platform::ToolIcon(static_cast<TToolIcon>(icon)));
  b->setFixedSize(40, 30);
  b->setIconSize(QSize(22, 22));
  b->setAutoRaise(true);
  b->setMenu(menu);
  b->setPopupMode(QToolButton::InstantPopup);
  toolBar_->addWidget(b);
  buttons_[name] = b;
  return b;
}

// The three drop-down menus are filled from the command registry before the buttons that carry
// them are created. The toolbar has a fixed height and cannot be moved.
void TfmViewer::BuildToolBar() {
  toolBar_ = new QToolBar(this);
  toolBar_->setObjectName(QStringLiteral("Toolbar1"));
  toolBar_->setMovable(false);
  toolBar_->setFixedHeight(40);
  toolBar_->setIconSize(QSize(22, 22));
  addToolBar(Qt::TopToolBarArea, toolBar_);
  auto& c = *app_.commands;
  auto* toolsMenu = new QMenu(this);
  AddCommands(toolsMenu, c,
              {"actScroll", "-", "actRectSelect", "actElleptSelect", "actPolySelect", "actLassoSelect", "actMagicSelect",
               "-", "actClearSelect"});
  auto* zoomMenu = new QMenu(this);
  AddCommands(zoomMenu, c,
              {"actNormalZoom", "actAutoZoom", "actAutoShrink", "actFitWidth", "actFitHeight", "actZoomLock", "-",
               "actZoomTo"});
  auto* wallMenu = new QMenu(this);
  AddCommands(wallMenu, c, {"actSetCentered", "actSetStreched", "actSetTiled"});

  CommandButton("RzToolButton1", "actOpen", int(TToolIcon::Open));
  CommandButton("RzToolButton2", "actSave", int(TToolIcon::Save));
  toolBar_->addSeparator();
  CommandButton("RzToolButton3", "actPreviousImage", int(TToolIcon::Previous));
  CommandButton("RzToolButton4", "actNextImage", int(TToolIcon::Next));
  toolBar_->addSeparator();
  CommandButton("RzToolButton5", "actFullScreen", int(TToolIcon::FullScreen));
  toolBar_->addSeparator();
  CommandButton("RzToolButton6", "actSlideShow", int(TToolIcon::SlideShow));
  toolBar_->addSeparator();
  MenuButton("RzToolButton13", toolsMenu, int(TToolIcon::MouseTool));
  toolBar_->addSeparator();
  // An empty command name leaves the button without a command, so it is enabled by hand. Left
  // rotates by +1 quarter and right by -1.
  auto* left = CommandButton("RzToolButton10", "", int(TToolIcon::RotateLeft));
  left->setEnabled(true);
  connect(left, &QToolButton::clicked, this, [this] { editing_->RotateQuarter(1); });
  auto* right = CommandButton("RzToolButton12", "", int(TToolIcon::RotateRight));
  right->setEnabled(true);
  connect(right, &QToolButton::clicked, this, [this] { editing_->RotateQuarter(-1); });
  toolBar_->addSeparator();
  // The zoom buttons call the window's own ZoomIn and ZoomOut, not commands, so they work even
  // when no zoom command exists.
  auto* in = CommandButton("RzToolButton7", "", int(TToolIcon::ZoomIn));
  in->setEnabled(true);
  connect(in, &QToolButton::clicked, this, &TfmViewer::ZoomIn);
  auto* out = CommandButton("RzToolButton8", "", int(TToolIcon::ZoomOut));
  out->setEnabled(true);
  connect(out, &QToolButton::clicked, this, &TfmViewer::ZoomOut);
  MenuButton("RzToolButton9", zoomMenu, int(TToolIcon::ZoomMenu));
  toolBar_->addSeparator();
  MenuButton("RzToolButton14", wallMenu, int(TToolIcon::Wallpaper));
}

// All four panes start hidden; SetPane shows one only once it has text. The progress bar gets
// stretch 1, so it takes the width left over by the panes.
void TfmViewer::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("RzStatusBar1"));
  bar->setSizeGripEnabled(true);
  auto pane = [&](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    l->setFrameShape(QFrame::StyledPanel);
    l->setFrameShadow(QFrame::Sunken);
    l->setContentsMargins(4, 0, 4, 0);
    l->setVisible(false);
    bar->addWidget(l);
    return l;
  };
  stFileName_ = pane("stFileName");
  stResolution_ = pane("stResolution");
  stFileType_ = pane("stFileType");
  stZoom_ = pane("stZoom");
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("ImageProgressBar1"));
  progress_->setRange(0, 100);
  progress_->setMaximumHeight(14);
  progress_->setTextVisible(false);
  progress_->setVisible(false);
  bar->addWidget(progress_, 1);
}

// Mirrors the toolbar menus and adds file, edit and effect entries. A custom policy makes a right
// click emit a view-local position, which is mapped to global coordinates for the popup.
void TfmViewer::BuildContextMenu() {
  auto& c = *app_.commands;
  contextMenu_ = new QMenu(this);
  AddCommands(contextMenu_, c, {"actNextImage", "actPreviousImage", "-", "actFullScreen", "-", "actSlideShow", "-"});
  AddCommands(SubMenu(contextMenu_, "File2", "File"), c, {"actOpen", "actSave", "actPrint"});
  QMenu* edit = SubMenu(contextMenu_, "Edit2", "Edit");
  AddCommands(edit, c,
              {"actUndo", "actRedo", "-", "actCopyImage", "actPasteImage", "-", "actConvertFileFormat", "actRotate",
               "actResample", "-", "actCrop", "actRemoveRedEyes", "-"});
  AddEffectMenus(edit, c, kViewerEffectMenus);
  QMenu* zoom = SubMenu(contextMenu_, "Zoom2", "Zoom");
  zoom->addAction(zoomInAction_);
  zoom->addAction(zoomOutAction_);
  zoom->addSeparator();
  AddCommands(zoom, c,
              {"actNormalZoom", "actAutoZoom", "actAutoShrink", "actFitWidth", "actFitHeight", "actZoomLock", "-",
               "actZoomTo"});
  AddCommands(SubMenu(contextMenu_, "SelectionTools2", "Selection Tools"), c,
              {"actScroll", "-", "actRectSelect", "actElleptSelect", "actPolySelect", "actLassoSelect", "actMagicSelect",
               "-", "actClearSelect"});
  AddCommands(SubMenu(contextMenu_, "mnuWallpaper", "Set Wallpaper"), c,
              {"actSetCentered", "actSetStreched", "actSetTiled"});
  contextMenu_->addSeparator();
  AddCommands(contextMenu_, c, {"actLSAutomatic", "actRSAutomatic"});
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { contextMenu_->popup(view_->mapToGlobal(pos)); });
}

// ---- Zoom ---------------------------------------------------------------------------

QString TfmViewer::ZoomPaneText() const {
  // No picture, no zoom to speak of (an empty folder left a lone "20%").
  if (!view_->HasImage()) return {};
  // The stored zoom mode is passed along with the zoom, so the pane text can reflect the mode as
  // well as the percentage.
  return Q(viewer::ZoomPaneText(view_->Zoom(), app_.settings.ZoomMode));
}

// Empty text hides the pane, so a cleared pane leaves no empty frame in the status bar.
void TfmViewer::SetPane(QLabel* pane, const QString& text) {
  pane->setText(text);
  pane->setVisible(!text.isEmpty());
}

// Looks a pane up by its object name; an unknown name yields an empty string.
QString TfmViewer::PaneText(const char* pane) const {
  const std::string_view p(pane);
  if (p == "stFileName") return stFileName_->text();
  if (p == "stResolution") return stResolution_->text();
  if (p == "stFileType") return stFileType_->text();
  if (p == "stZoom") return stZoom_->text();
  return {};
}

// Stores the mode and checks only the command whose index in kZoomModeCommands equals the mode.
// The auto flags are set just for their own modes and cleared for all others. Fit modes only ever
// shrink: an 800 px wide view and a 1200 px image fit to width, while a 600 px image stays at
// 100%.
void TfmViewer::ApplyZoomMode(int mode) {
  app_.settings.ZoomMode = mode;
  for (size_t i = 0; i < shell::kZoomModeCommands.size(); ++i)
    app_.commands->SetChecked(shell::kZoomModeCommands[i], static_cast<int>(i) == mode);
  view_->SetAutoFit(mode == zmAutoZoom);
  view_->SetAutoShrink(mode == zmAutoShrink);
  switch (mode) {
    case zmNormal: view_->SetZoom(100); break;
    case zmFitWidth:
      if (view_->ViewSize().width() < view_->ImageWidth())
        view_->FitToWidth();
      else
        view_->SetZoom(100);
      break;
    case zmFitHeight:
      if (view_->ViewSize().height() < view_->ImageHeight())
        view_->FitToHeight();
      else
        view_->SetZoom(100);
      break;
    default: break;
  }
  // Repaint first, then show the new zoom in the pane.
  view_->viewport()->update();
  SetPane(stZoom_, ZoomPaneText());
}

// Only acts when the stored mode is fit-to-width or fit-to-height. The change is made while
// painting is suspended, so the view is not drawn halfway through. An image smaller than the view
// stays at 100%; otherwise it is fitted.
void TfmViewer::ReapplyFitMode() {
  const int mode = app_.settings.ZoomMode;
  if (mode != zmFitWidth && mode != zmFitHeight) return;
  view_->SuspendPainting();
  if (mode == zmFitWidth) {
    if (view_->ImageWidth() < view_->ViewSize().width())
      view_->SetZoom(100);
    else
      view_->FitToWidth();
  } else {
    if (view_->ImageHeight() < view_->ViewSize().height())
      view_->SetZoom(100);
    else
      view_->FitToHeight();
  }
  view_->ResumePainting();
}

// Clearing auto-fit and auto-shrink keeps the manual zoom from being undone at once.
// settings.ZoomMode is not changed, though, so in an auto mode the next resizeEvent turns auto-fit
// back on.
void TfmViewer::ZoomIn() {
  view_->SetAutoFit(false);
  view_->SetAutoShrink(false);
  view_->SetZoom(ZoomInFrom(view_->Zoom()));
  SetPane(stZoom_, ZoomPaneText());
}

void TfmViewer::ZoomOut() {
  view_->SetAutoFit(false);
  view_->SetAutoShrink(false);
  view_->SetZoom(ZoomOutFrom(view_->Zoom()));
  SetPane(stZoom_, ZoomPaneText());
}

// Under zoom lock the current zoom is kept.
void TfmViewer::Zoom100() {
  if (app_.settings.ZoomMode == zmLock) return;
  view_->SetZoom(100);
  SetPane(stZoom_, ZoomPaneText());
}

// Created once on first use and owned by the window, so later calls reuse the same dialog.
TfmZoomTo* TfmViewer::ZoomDialog() {
  if (!zoomDialog_) zoomDialog_ = new TfmZoomTo(this);
  return zoomDialog_;
}

// Texts are applied on each opening, so a language change reaches the dialog. It starts from the
// rounded current zoom, and nothing changes unless it is accepted.
void TfmViewer::ShowZoomDialog() {
  TfmZoomTo* d = ZoomDialog();
  app_.languages.ApplyTexts("Zoom To", *d);
  d->Prepare(RoundZoom(view_->Zoom()), app_.settings.ZoomMode);
  if (d->exec() != QDialog::Accepted) return;
  d->ApplyTo(*this);
}

void TfmViewer::SetAutoCenter(bool on) {
  app_.settings.Centered = on;
  view_->SetCenter(on);
}

// Types 0 to 5 index kTools; any other value is ignored and leaves the settings unchanged. The
// command at the same index in kSelectionCommands is checked.
void TfmViewer::SetMouseToolByType(int type) {
  if (type < 0 || type > 5) return;
  app_.settings.SelectionType = type;
  static constexpr platform::TMouseTool kTools[] = {platform::TMouseTool::Scroll,  platform::TMouseTool::Rectangle,
                                                    platform::TMouseTool::Polygon, platform::TMouseTool::Ellipse,
                                                    platform::TMouseTool::Lasso,   platform::TMouseTool::MagicWand};
  view_->SetMouseTool(kTools[type]);
  app_.commands->SetChecked(shell::kSelectionCommands[static_cast<size_t>(type)], true);
}

// ---- Full screen ----------------------------------------------------------------------

void TfmViewer::ToggleFullScreen() {
  // Entering full screen shows a hidden viewer first, through actViewer, and remembers this so
  // leaving can hide it again. The normal geometry is saved to settings; when it is invalid, the
  // current geometry is saved instead. LeaveFullScreen restores that geometry.
  if (!fullScreen_) {
    viewerWasHidden_ = !isVisible();
    if (viewerWasHidden_) app_.commands->Execute("actViewer");
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    app_.settings.VLeft = g.left();
    app_.settings.VTop = g.top();
    app_.settings.VWidth = g.width();
    app_.settings.VHeight = g.height();
    // Screen-saver inhibition lasts until LeaveFullScreen releases it.
    platform::InhibitScreenSaver();
    view_->SuspendPainting();
    statusBar()->hide();
    toolBar_->hide();
    // Keeps the browser from covering the full-screen viewer.
    browser_.SetBrowserTopmost(false);  // stays where it is, no longer above the viewer
    showFullScreen();
    view_->ResumePainting();
    view_->setFocus();
    fullScreen_ = true;
    app_.commands->SetChecked("actFullScreen", true);
  } else {
    LeaveFullScreen();
  }
}

// Bars come back according to the CoolBar and Stat settings, not to how they were before. The
// cursor and temporary scroll are reset, and the saved geometry is restored. The viewer is hidden
// again only when it was hidden on entry and nothing asked to keep it.
void TfmViewer::LeaveFullScreen() {
  view_->SuspendPainting();
  showNormal();
  toolBar_->setVisible(app_.settings.CoolBar);
  statusBar()->setVisible(app_.settings.Stat);
  SetPane(stZoom_, ZoomPaneText());
  view_->viewport()->unsetCursor();
  view_->SetCursorHidden(false);
  view_->SetTemporaryScroll(false);
  browser_.SetBrowserTopmost(app_.settings.AtTop);
  setGeometry(app_.settings.VLeft, app_.settings.VTop, app_.settings.VWidth, app_.settings.VHeight);
  fullScreen_ = false;
  app_.commands->SetChecked("actFullScreen", false);
  if (viewerWasHidden_ && !keepViewerAfterFullScreen_) app_.commands->Execute("actViewer");
  view_->ResumePainting();
  // Release pairs with the InhibitScreenSaver call in ToggleFullScreen.
  platform::ReleaseScreenSaver();
}

// ---- Keys and wheel --------------------------------------------------------------------

namespace {

// Actions a key can trigger in the viewer; kViewerKeys maps keys to them.
enum class TViewerKey { Previous, Next, First, Last, FullScreen, LeaveFullScreen, Left, Right, Up, Down, ZoomIn, ZoomOut };

using TViewerBinding = platform::TKeyBinding<TViewerKey>;
// Two keys can share an action, e.g. Backspace and PageUp both go back, and Return and keypad
// Enter both toggle full screen.
constexpr TViewerBinding kViewerKeys[] = {
    {Qt::Key_Backspace, TViewerKey::Previous}, {Qt::Key_PageUp, TViewerKey::Previous},
    {Qt::Key_Space, TViewerKey::Next},         {Qt::Key_PageDown, TViewerKey::Next},
    {Qt::Key_Home, TViewerKey::First},         {Qt::Key_End, TViewerKey::Last},
    {Qt::Key_Return, TViewerKey::FullScreen},  {Qt::Key_Enter, TViewerKey::FullScreen},
    {Qt::Key_Escape, TViewerKey::LeaveFullScreen},
    {Qt::Key_Left, TViewerKey::Left},          {Qt::Key_Right, TViewerKey::Right},
    {Qt::Key_Up, TViewerKey::Up},              {Qt::Key_Down, TViewerKey::Down},
    // Both keyboards' + and -: nothing types in the viewer.
    {Qt::Key_Plus, TViewerKey::ZoomIn},        {Qt::Key_Minus, TViewerKey::ZoomOut},
};

}  // namespace

// Returns true when the key was consumed. Arrows step through the folder when the whole image
// fits. Otherwise they scroll by 100 along their own axis, e.g. Left at ViewX 300 moves to 200,
// and Down at ViewY 0 moves to 100.
bool TfmViewer::HandleNavigationKey(int key, Qt::KeyboardModifiers modifiers) {
  const TViewerBinding* b = platform::FindKey<TViewerKey>(kViewerKeys, key, modifiers);
  if (!b) return false;
  constexpr int kScrollStep = 100;
  switch (b->action) {
    case TViewerKey::Previous: browser_.NavigateTo(QStringLiteral("previous")); break;
    case TViewerKey::Next: browser_.NavigateTo(QStringLiteral("next")); break;
    case TViewerKey::First: browser_.NavigateTo(QStringLiteral("first")); break;
    case TViewerKey::Last: browser_.NavigateTo(QStringLiteral("last")); break;
    case TViewerKey::FullScreen:
      keepViewerAfterFullScreen_ = true;
      ToggleFullScreen();
      break;
    case TViewerKey::LeaveFullScreen:
      // Outside full screen Escape is left to the window (it may close the program).
      if (!fullScreen_) return false;
      ToggleFullScreen();
      break;
    case TViewerKey::Left:
    case TViewerKey::Right:
    case TViewerKey::Up:
    case TViewerKey::Down: {
      const bool back = b->action == TViewerKey::Left || b->action == TViewerKey::Up;
      // With nothing to scroll the arrows step through the folder.
      if (WholeImageInView()) {
        browser_.NavigateTo(back ? QStringLiteral("previous") : QStringLiteral("next"));
        break;
      }
      const int step = back ? -kScrollStep : kScrollStep;
      const bool across = b->action == TViewerKey::Left || b->action == TViewerKey::Right;
      view_->SetViewXY(view_->ViewX() + (across ? step : 0), view_->ViewY() + (across ? 0 : step));
      break;
    }
    case TViewerKey::ZoomIn: ZoomIn(); break;
    case TViewerKey::ZoomOut: ZoomOut(); break;
  }
  return true;
}

// Counts as true when there is no image. The 0.5 slack lets a zoomed width of 800.4 still fit an
// 800-wide viewport.
bool TfmViewer::WholeImageInView() const {
  const QRectF image = view_->ImageRectInViewport();
  const QSizeF port = view_->ViewSize();
  constexpr double kSlack = 0.5;  // rounding of the zoomed size
  return !view_->HasImage() ||
         (image.width() <= port.width() + kSlack && image.height() <= port.height() + kSlack);
}

// 120 units make one wheel notch. Three deltas of 40 act once, on the third; one delta of -360
// acts three times. Ctrl alone, ignoring the keypad flag, zooms; otherwise downward moves to the
// next image and upward to the previous.
void TfmViewer::HandleWheel(int delta, Qt::KeyboardModifiers modifiers) {
  view_->setFocus();
  // Touchpads send fractions of a notch; act once per whole notch.
  wheelRemainder_ += delta;
  while (std::abs(wheelRemainder_) >= 120) {
    const bool down = wheelRemainder_ < 0;
    wheelRemainder_ += down ? 120 : -120;
    const bool ctrlOnly = (modifiers & ~Qt::KeypadModifier) == Qt::ControlModifier;
    if (down)
      ctrlOnly ? ZoomOut() : browser_.NavigateTo(QStringLiteral("next"));
    else
      ctrlOnly ? ZoomIn() : browser_.NavigateTo(QStringLiteral("previous"));
  }
}

// Pressing Ctrl turns on temporary scrolling and still passes the key on. Any key release or focus
// loss turns it off, so it cannot stay on. Navigation keys that were handled are swallowed.
bool TfmViewer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_) {
    if (event->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(event);
      if (k->key() == Qt::Key_Control) {
        view_->SetTemporaryScroll(true);
        return false;
      }
      if (HandleNavigationKey(k->key(), k->modifiers())) return true;
    } else if (event->type() == QEvent::KeyRelease) {
      if (view_->TemporaryScroll()) view_->SetTemporaryScroll(false);
    } else if (event->type() == QEvent::FocusOut) {
      view_->SetTemporaryScroll(false);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfmViewer::keyPressEvent(QKeyEvent* e) {
  // Reached when the view does not have focus. Up and Down are never handled here and fall through
  // to QMainWindow.
  if (e->key() != Qt::Key_Up && e->key() != Qt::Key_Down && HandleNavigationKey(e->key(), e->modifiers())) return;
  QMainWindow::keyPressEvent(e);
}

// ---- Window events -------------------------------------------------------------------

void TfmViewer::closeEvent(QCloseEvent* e) {
  // Only a closing application really closes the window. Otherwise the close is refused: full
  // screen is left and the viewer is hidden through ToggleViewer.
  if (app_.closing) {
    e->accept();
    return;
  }
  e->ignore();
  if (fullScreen_) ToggleFullScreen();
  if (app_.settings.VVisible) ToggleViewer();
}

// Re-asserts the auto flags from the stored mode, since ZoomIn and ZoomOut may have cleared them,
// and re-fits in the fit modes. All of this happens while painting is suspended.
void TfmViewer::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  view_->SuspendPainting();
  const int mode = app_.settings.ZoomMode;
  if (mode == zmAutoZoom || mode == zmAutoShrink) {
    view_->SetAutoFit(mode == zmAutoZoom);
    view_->SetAutoShrink(mode == zmAutoShrink);
  } else if (mode == zmFitWidth || mode == zmFitHeight) {
    ReapplyFitMode();
  }
  if (view_->HasImage()) SetPane(stZoom_, ZoomPaneText());
  view_->ResumePainting();
}

void TfmViewer::dragEnterEvent(QDragEnterEvent* e) {
  // Only drags that carry URLs are accepted; others get no drop.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TfmViewer::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  e->acceptProposedAction();
  // Only the first URL is opened, and only when it is a local file. A non-local drop is accepted
  // but does nothing.
  if (!urls.isEmpty() && urls.first().isLocalFile()) OpenDropped(urls.first().toLocalFile());
}

// ---- Texts ---------------------------------------------------------------------------

QString TfmViewer::ViewerCaption() const {
  // With FileFormat off the caption is a fixed language text. With it on but nothing shown, the
  // caption is empty. Bits per pixel are BitsPerSample times SamplesPerPixel, e.g. 8 x 3 = 24.
  if (!app_.settings.FileFormat) return Q(app_.languages.Kept("Viewer_Caption"));
  if (!shownParams_ || !view_->HasImage()) return {};
  const bool animation = animation_ != nullptr;
  // The stored name is in the local 8-bit encoding, so decodeName is needed to turn it into text.
  const QString file = QFile::decodeName(QByteArray::fromStdString(shownParams_->FileName));
  // A downloaded image is named by its URL: the last part of the path, without the query.
  const QString name = animation                              ? QFileInfo(state_.AnimatedFileName).fileName()
                       : file.contains(QLatin1String("://")) ? QUrl(file).fileName()
                                                               : QFileInfo(file).fileName();
  const std::string dims = DimensionText(view_->ImageWidth(), view_->ImageHeight(),
                                         shownParams_->BitsPerSample * shownParams_->SamplesPerPixel);
  return Q(FileInfoCaption(name.toStdString(), dims, shownParams_->FileTypeStr()));
}

// A file opened from the dialog or by a drop has no folder position, so the browser's number text
// is cleared. The zoom pane is refreshed only for a dialog open. Without an image, dims and type
// stay empty and their panes hide.
void TfmViewer::UpdateViewerStatus() {
  const bool animation = animation_ != nullptr;
  const QString fullName = animation ? state_.AnimatedFileName : state_.CurrentFileName;
  QString dims, type;
  if (shownParams_ && view_->HasImage()) {
    dims = Q(DimensionText(view_->ImageWidth(), view_->ImageHeight(),
                           shownParams_->BitsPerSample * shownParams_->SamplesPerPixel));
    type = Q(shownParams_->FileTypeStr());
  }
  const bool hasFile = !state_.CurrentFileName.isEmpty() || animation;
  if (state_.OpenedFromDialog || state_.OpenedFromDrop) {
    SetPane(stFileName_, fullName);
    browser_.SetFileNumText({});
    if (hasFile) {
      SetPane(stResolution_, dims);
      SetPane(stFileType_, type);
    }
    if (state_.OpenedFromDialog) SetPane(stZoom_, ZoomPaneText());
    return;
  }
  // The position is shown 1-based: focused 0 of 12 gives 1 and 12.
  const int count = browser_.ListCount(), focused = browser_.FocusedIndex();
  if (count > 0 && focused >= 0) {
    SetPane(stFileName_, fullName);
    browser_.SetFileNumText(
        Q(shell::FormatPackText(app_.languages.Kept("Browser_FileNum"), {focused + 1LL, static_cast<long long>(count)})));
  }
  if (hasFile) {
    SetPane(stResolution_, dims);
    SetPane(stFileType_, type);
  }
  SetPane(stZoom_, ZoomPaneText());
}

void TfmViewer::changeEvent(QEvent* e) {
  // The texts are reapplied before the base class handles the event.
  if (e->type() == QEvent::LanguageChange) ApplyLanguage();
  QMainWindow::changeEvent(e);
}

void TfmViewer::ApplyLanguage() {
  app_.languages.ApplyTexts("Viewer", *this);
  // The title is rewritten only while a file is shown and FileFormat captions are on.
  if (!state_.CurrentFileName.isEmpty() && app_.settings.FileFormat)
    setWindowTitle(ViewerCaption());
}

void TfmViewer::SetWindowCaption(std::string_view text) { setWindowTitle(Q(text)); }

// Menus are searched first, then actions, by object name; a name that matches neither is ignored.
void TfmViewer::SetControlCaption(std::string_view control, std::string_view text) {
  const QString name = Q(control);
  if (auto* m = findChild<QMenu*>(name))
    m->setTitle(Q(text));
  else if (auto* a = findChild<QAction*>(name))
    a->setText(Q(text));
}

void TfmViewer::SetControlHint(std::string_view control, std::string_view text) {
  // Only toolbar buttons registered in buttons_ take hints; other names are ignored.
  auto it = buttons_.find(control);
  if (it != buttons_.end()) it->second->setToolTip(Q(text));
}

void TfmViewer::SetCommandCaption(std::string_view action, std::string_view text) {
  app_.commands->SetCaption(action, Q(text));
}

// ---- Settings --------------------------------------------------------------------------

void TfmViewer::SetMouseWheelStep(int step) {
  // Setting a step turns wheel zooming off in the view.
  view_->SetWheelZoom(false);
  view_->SetWheelStep(step);
}
void TfmViewer::SetStatusBarVisible(bool visible) { statusBar()->setVisible(visible); }
void TfmViewer::SetToolBarVisible(bool visible) { toolBar_->setVisible(visible); }
// The preference is always stored. In full screen the bar stays hidden until LeaveFullScreen
// applies it.
void TfmViewer::SetToolBarShown(bool on) {
  app_.settings.CoolBar = on;
  if (!fullScreen_) toolBar_->setVisible(on);
}
void TfmViewer::SetStatusBarShown(bool on) {
  app_.settings.Stat = on;
  if (!fullScreen_) statusBar()->setVisible(on);
}
void TfmViewer::SetCentered(bool centered) { view_->SetCenter(centered); }
void TfmViewer::SetDelayedFiltering(bool on) { view_->SetDelayZoomFilter(on); }
// Negative limits are clamped to 0 before the unsigned conversion.
void TfmViewer::SetUndoLimit(int steps) { editing_->Editor().SetUndoLimit(static_cast<size_t>(std::max(steps, 0))); }

// Apart from ZoomLock, which goes through ApplyZoomMode, settings.ZoomMode is left unchanged.
// FitWidth and FitHeight both call ReapplyFitMode, which picks the axis from the stored mode and
// does nothing unless that mode is a fit mode.
void TfmViewer::Zoom(shell::TZoomOperation operation) {
  using Z = shell::TZoomOperation;
  switch (operation) {
    case Z::Zoom100: view_->SetZoom(100); break;
    case Z::NormalZoom:
      view_->SetAutoFit(false);
      view_->SetAutoShrink(false);
      view_->SetZoom(100);
      break;
    case Z::AutoFit: view_->SetAutoFit(true); break;
    case Z::AutoShrink: view_->SetAutoShrink(true); break;
    case Z::FitWidth:
    case Z::FitHeight: ReapplyFitMode(); break;
    case Z::ZoomLock: ApplyZoomMode(zmLock); break;
  }
}

void TfmViewer::SetBackgroundPattern(shell::TBackgroundPattern pattern) { view_->SetBackgroundPattern(pattern); }
void TfmViewer::SetBackgroundColor(uint32_t rgb) { view_->SetBackgroundColor(QColor::fromRgb(rgb)); }
void TfmViewer::SetGradientEndColor(uint32_t rgb) { view_->SetGradientEndColor(QColor::fromRgb(rgb)); }

void TfmViewer::SetZoomFilter(int filter) {
  // Values other than 0, 1 and 2 leave the current filter unchanged.
  switch (filter) {
    case 0: view_->SetZoomFilter(platform::TZoomFilter::None); break;
    case 1: view_->SetZoomFilter(platform::TZoomFilter::Triangle); break;
    case 2: view_->SetZoomFilter(platform::TZoomFilter::Mitchell); break;
    default: break;
  }
}

void TfmViewer::RunSelectionCommand(std::string_view action) { app_.commands->Execute(action); }

void TfmViewer::PlaceViewer(int left, int top, int width, int height, bool visible) {
  // The size is held to at least 100x80, so a saved tiny or zero size cannot make the window
  // vanish.
  setGeometry(left, top, std::max(width, 100), std::max(height, 80));
  if (visible) {
    show();
    raise();
  }
}

void TfmViewer::MaximizeViewer(bool visible) {
  if (visible)
    showMaximized();
  else
    setWindowState(windowState() | Qt::WindowMaximized);  // shown maximised later
}

void TfmViewer::ShowViewer() {
  show();
  raise();
}

void TfmViewer::SuspendPainting() { view_->SuspendPainting(); }
void TfmViewer::ResumePainting() { view_->ResumePainting(); }
bool TfmViewer::HasCurrentFile() const { return !state_.CurrentFileName.isEmpty(); }
// ViewerCaption can be empty, in which case the title is cleared.
void TfmViewer::ShowFileInfoCaption() { setWindowTitle(ViewerCaption()); }
void TfmViewer::SetCaption(std::string_view text) { setWindowTitle(Q(text)); }

}  // namespace px::viewer
