// Which image the viewer shows and how it gets there: the list's selection, the open
// dialog, dropped files, animations, the prefetched neighbour; and saying why a file is
// not shown.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>

#include "codecs/io/format_registry.h"
#include "codecs/io/image_decoder.h"
#include "platform/qt/timing_log.h"
#include "shell/load_texts.h"
#include "viewer/viewer_editing.h"
#include "viewer/transition_choice.h"
#include "viewer/viewer_window.h"
#include "viewer/zoom.h"

namespace px::viewer {

namespace {

// UTF-8 conversion using the view's explicit length.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// What opening the file finds out before any decoding: whether there is a reader for its
// content (else why not), and whether it plays as an animation.
struct TProbe {
  // Filled by the decoder when no reader takes the file; it explains why the file isn't shown.
  TLoadResult failure;
  bool readable = false;
  bool animated = false;
};

// The decoder is opened only to ask these questions and is destroyed on return; the path is passed
// in the file system's encoding.
TProbe Probe(const QString& path) {
  TProbe probe;
  if (auto decoder = TImageDecoder::Open(QFile::encodeName(path).toStdString(), probe.failure)) {
    probe.readable = true;
    probe.animated = decoder->Animated();
  }
  return probe;
}

// Zero or tiny delays would spin the timer; browsers show such frames for 100 ms.
int FrameDelay(int ms) { return ms < 20 ? 100 : ms; }

// The classic filter list, with the newer formats the registry reads added to "All
// graphics" and listed after it.
QStringList WithNewerFormats(const QStringList& classic) {
  QStringList filters = classic;
  QString patterns;
  // Starting at 1 keeps "All graphics" first, and each added format follows the one before it in
  // registry order.
  int insertAt = 1;
  for (const TPxFileFormatInfo& row : FormatRegistry().Rows()) {
    // Only rows from ioWEBP on in the type order that are internal and readable are added.
    if (row.FileType < ioWEBP || !row.Internal || !FormatRegistry().CanRead(row)) continue;
    QStringList globs;
    for (const QString& e : QString::fromStdString(row.Extensions).toLower().split(QLatin1Char(';'), Qt::SkipEmptyParts))
      globs << QStringLiteral("*.") + e;
    patterns += QLatin1Char(' ') + globs.join(QLatin1Char(' '));
    // Each entry reads as the full name, the extensions in parentheses, then the glob patterns in
    // parentheses.
    filters.insert(insertAt++, QString::fromStdString(row.FullName + " (" + row.Extensions + ") (") + globs.join(QLatin1Char(' ')) +
                                   QLatin1Char(')'));
  }
  // Adds the patterns just before the closing parenthesis of the first filter, so "... *.psd)"
  // becomes "... *.psd" followed by the new patterns and ")". It relies on a non-empty list whose
  // first entry ends in ")".
  filters[0].insert(filters[0].size() - 1, patterns);
  return filters;
}

}  // namespace

// The dialog or drop file when either flag is set, otherwise the focused list item or the current
// thumbnail. It is empty when nothing is focused.
QString TfmViewer::ResolveCurrentFile() {
  QString result;
  if (state_.OpenedFromDialog || state_.OpenedFromDrop) {
    result = state_.OpenDialogFileName;
  } else if (!browser_.ThumbnailsMode()) {
    if (browser_.FocusedIndex() >= 0) result = browser_.ListPath(browser_.FocusedIndex());
  } else {
    const int thumb = browser_.CurrentThumbnail();
    if (browser_.FocusedIndex() >= 0) result = browser_.ThumbnailPath(thumb);
    // Moves the list focus to match the thumbnail without firing a new selection.
    if (thumb >= 0 && thumb < browser_.ListCount()) browser_.FocusListItemQuietly(thumb);
  }
  // For a drop, the current file set by OpenDropped wins over the dialog name.
  if (state_.OpenedFromDrop) result = state_.CurrentFileName;
  return result;
}

// Nothing happens while the application closes or starts; otherwise any pending load is aborted,
// even when nothing is selected.
void TfmViewer::LoadSelected() {
  if (app_.closing || app_.startingUp) return;
  loader_.Abort();
  if (browser_.SelectedListCount() == 0) return;
  // A refill of the list selects the shown file again: its edits stay.
  if (editing_->Editor().Modified() && view_->HasImage() && ResolveCurrentFile() == state_.CurrentFileName) return;
  if (!editing_->ConfirmDiscard(this)) {
    // The picture with its edits stays; so does the list item it belongs to.
    browser_.ReselectQuietly(state_.CurrentFileName);
    return;
  }
  // The focus is remembered before the file opens.
  browser_.RememberFocusedItem();
  StopAnimation();
  if (browser_.ListCount() == 0) return;
  OpenBrowserFile(ResolveCurrentFile());
}

// Opens a path directly: any pending load and the animation stop, and no question about unsaved
// edits is asked.
void TfmViewer::OpenAhead(const QString& path) {
  if (app_.closing) return;
  loader_.Abort();
  StopAnimation();
  OpenBrowserFile(path);
}

// The probe decides the route before any decoding: a failure message, the animation player, or an
// ordinary load.
void TfmViewer::OpenBrowserFile(const QString& path) {
  const TProbe probe = Probe(path);
  if (!probe.readable) {
    ShowFailure(path, probe.failure);
    return;
  }
  if (probe.animated) {
    ShowAnimatedGif(path, TGifForm::Browser);
    return;
  }
  view_->ClearSelection();
  StartOpen(path);
}

// True only for the file shown and current, still present, with the size and millisecond
// modification time that ShowLoaded recorded.
bool TfmViewer::ShowsUnchanged(const QString& path) const {
  if (path.isEmpty() || path != shownPath_ || path != state_.CurrentFileName) return false;
  const QFileInfo fi(path);
  return fi.exists() && fi.size() == shownSize_ && fi.lastModified().toMSecsSinceEpoch() == shownModified_;
}

void TfmViewer::StartOpen(const QString& path) {
  // Nothing to show the image on: the viewer is hidden and so is the navigator.
  if (!app_.settings.VVisible && app_.settings.NavigatorClosed) return;
  // The current file is set before the load starts, so ShowLoaded can match its result to this
  // request.
  state_.CurrentFileName = path;
  const bool fromDialog = state_.OpenedFromDialog, fromDrop = state_.OpenedFromDrop;
  // The flags belong to this open; a later selection must not see them.
  state_.OpenedFromDialog = state_.OpenedFromDrop = false;
  OpenCurrentFile(fromDialog, fromDrop);
}

// Records the file's extension, finishes any running transition, shows the busy cursor and starts
// the asynchronous load. The callback carries the open's origin flags and request time.
void TfmViewer::OpenCurrentFile(bool fromDialog, bool fromDrop) {
  UpdateUndoActions();
  const QString path = state_.CurrentFileName;
  const QString suffix = QFileInfo(path).suffix();
  // "photo.JPG" gives ".JPG"; a name without a suffix gives an empty extension.
  state_.CurrentExtension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
  const double requestedAt = platform::TimingNow();
  platform::LogTiming("open", path);
  view_->FinishTransition();
  view_->viewport()->setCursor(Qt::BusyCursor);
  loader_.Open(path, [this, fromDialog, fromDrop, requestedAt](const TLoadedImage& image) {
    ShowLoaded(image, fromDialog, fromDrop, requestedAt);
  });
}

// A page of -1 means a whole-file open; otherwise the result is that page of the shown file.
void TfmViewer::ShowLoaded(const TLoadedImage& image, bool fromDialog, bool fromDrop, double requestedAt, int page) {
  // A result for a file that is no longer current is dropped entirely, cursor included.
  if (image.path != state_.CurrentFileName) return;  // superseded
  if (!image.result.HasImage()) {
    ShowFailure(image.path, image.result);
  } else {
    // The picture on screen now is where the transition starts.
    const TTransitionChoice transition =
        page < 0 ? ChooseTransition(app_.settings, state_.SlideShowRunning, transitionRng_) : TTransitionChoice{};
    // Captured before SetImage replaces what is on screen.
    if (transition.style != 0) view_->CaptureTransitionStart();
    view_->SuspendPainting();
    const int mode = app_.settings.ZoomMode;
    if (mode != zmLock) view_->SetZoom(100);
    view_->SetAutoFit(mode == zmAutoZoom);
    view_->SetAutoShrink(mode == zmAutoShrink);
    animation_.reset();
    shownParams_ = image.params;
    const QFileInfo shownFile(image.path);
    // Path, size and time are recorded for ShowsUnchanged.
    shownPath_ = image.path;
    shownSize_ = shownFile.size();
    shownModified_ = shownFile.lastModified().toMSecsSinceEpoch();
    view_->SetImage(image.image);
    if (image.colours.ownScreen != loader_.ViewColours().ownScreen || image.colours.screen != loader_.ViewColours().screen)
      RemakeForScreen();  // the window moved to another monitor during the decode
    editing_->ImageChanged();
    view_->SetMessage(Q(shell::LoadResultMessage(app_.languages, image.result)));
    view_->SetViewXY(0, 0);
    ReapplyFitMode();
    view_->ResumePainting();
    // The flags are set only for the caption and status below; they are cleared again further
    // down.
    state_.OpenedFromDialog = fromDialog;
    state_.OpenedFromDrop = fromDrop;
    setWindowTitle(ViewerCaption());
    UpdateViewerStatus();
    // The navigator would follow every frame; it comes back when the transition ends.
    if (transition.style != 0 &&
        view_->RunTransition(static_cast<platform::TTransition>(transition.style), transition.durationMs, transitionRng_()))
      browser_.LinkNavigator(nullptr);
    if (platform::TimingEnabled()) {
      // Timed at the paint that puts the picture on screen, in the normal update cycle.
      QObject::disconnect(paintTiming_);
      paintTiming_ = connect(view_, &platform::TImageView::painted, this,
                             [this, event = image.fromCache ? "shown-cached" : "shown", path = image.path,
                              decodeMs = image.decodeMs, requestedAt] {
                               // The hook removes itself at the first paint, so it logs once.
                               QObject::disconnect(paintTiming_);
                               platform::LogTiming(event, QStringLiteral("%1 %2 decode=%3")
                                                              .arg(platform::TimingNow() - requestedAt, 0, 'f', 1)
                                                              .arg(path)
                                                              .arg(decodeMs, 0, 'f', 1));
                             });
    }
    if (page < 0)
      emit imageShown(image.path);
    else
      emit pageShown(image.path, page);
  }
  // Reached after success and failure alike: prefetch, zoom filter, flag reset and cursor restore
  // always run.
  PrefetchNeighbour();
  RestoreZoomFilter();
  state_.OpenedFromDialog = state_.OpenedFromDrop = false;
  view_->viewport()->unsetCursor();
  view_->SetMouseTool(view_->MouseTool());  // restores the tool's cursor
  // The bar stays visible while a task is using it.
  if (!taskRunning_) progress_->setVisible(false);
}

void TfmViewer::ShowPage(int index) {
  // The shown file, not the list's: a file from the open dialog has its own pages.
  const QString path = state_.CurrentFileName;
  // Only a still TIFF file with parameters gets pages; an animation or no current file does
  // nothing.
  if (!shownParams_ || shownParams_->FileType != ioTIFF || path.isEmpty() || animation_) return;
  view_->viewport()->setCursor(Qt::BusyCursor);
  const double requestedAt = platform::TimingNow();
  loader_.OpenPage(path, index, [this, index, requestedAt](const TLoadedImage& image) {
    ShowLoaded(image, false, false, requestedAt, index);
  });
}

// A cancelled load changes nothing. An empty path clears the view without a message. Otherwise the
// message is the file name, a line break, then the reason.
void TfmViewer::ShowFailure(const QString& path, const TLoadResult& result) {
  if (result.reason == TLoadReason::Cancelled) return;
  // ClearViewer keeps a picture with unsaved edits, and the message is still set on it.
  ClearViewer();
  if (path.isEmpty()) return;
  view_->SetMessage(QFileInfo(path).fileName() + QLatin1Char('\n') + Q(shell::LoadResultMessage(app_.languages, result)));
}

// Going "previous", the item before the focus is prefetched; any other direction takes the item
// after it. At index 0 going back, or at the last item going forward, nothing is prefetched.
void TfmViewer::PrefetchNeighbour() {
  const int index = browser_.FocusedIndex(), count = browser_.ListCount();
  int neighbour = -1;
  if (state_.LastDirection == QLatin1String("previous")) {
    if (index > 0) neighbour = index - 1;
  } else if (index >= 0 && index + 1 < count) {
    neighbour = index + 1;
  }
  if (neighbour < 0) return;
  const QString path = browser_.ListPath(neighbour);
  if (path == state_.CurrentFileName) return;
  const TProbe probe = Probe(path);
  // Only readable still images are prefetched, with the slideshow state passed along.
  if (probe.readable && !probe.animated) loader_.Prefetch(path, state_.SlideShowRunning);
}

void TfmViewer::RestoreZoomFilter() { SetZoomFilter(app_.settings.ZoomFilter); }

// The origin flags are taken now because callers such as OpenFile clear them right after this
// returns, before the player arrives.
void TfmViewer::ShowAnimatedGif(const QString& path, TGifForm form) {
  state_.AnimatedFileName = path;
  // A direct open blanks the view at once; the other forms keep the old picture until the player
  // arrives.
  if (form == TGifForm::Direct) view_->Blank();
  const bool fromDialog = state_.OpenedFromDialog, fromDrop = state_.OpenedFromDrop;
  loader_.OpenAnimation(path, [this, path, form, fromDialog, fromDrop](std::shared_ptr<TAnimationPlayer> player) {
    // A result for an animation that is no longer wanted is ignored.
    if (state_.AnimatedFileName != path) return;  // superseded
    if (!player->HasPicture()) {
      // Only the browser form forgets the name on failure.
      if (form == TGifForm::Browser) state_.AnimatedFileName.clear();
      ShowFailure(path, player->Result());
      state_.OpenedFromDialog = state_.OpenedFromDrop = false;
      return;
    }
    view_->SuspendPainting();
    animation_ = std::move(player);
    // With the path cleared, ShowsUnchanged is false while an animation is shown.
    shownPath_.clear();
    shownParams_ = animation_->Params();
    state_.CurrentFileName = path;
    const int mode = app_.settings.ZoomMode;
    view_->SetAutoFit(mode == zmAutoZoom);
    view_->SetAutoShrink(mode == zmAutoShrink);
    view_->SetImage(animation_->Picture());
    editing_->ImageChanged();
    view_->SetMessage(Q(shell::LoadResultMessage(app_.languages, animation_->Result())));
    view_->SetViewXY(0, 0);
    ReapplyFitMode();
    frameTimer_.setInterval(FrameDelay(animation_->DelayMs()));
    state_.AnimationRunning = true;
    // A single frame needs no timer.
    if (animation_->FrameCount() > 1) frameTimer_.start();
    view_->ResumePainting();
    // As in ShowLoaded, the flags are set only for the caption and status.
    state_.OpenedFromDialog = fromDialog;
    state_.OpenedFromDrop = fromDrop;
    setWindowTitle(ViewerCaption());
    UpdateViewerStatus();
    state_.OpenedFromDialog = state_.OpenedFromDrop = false;
    emit imageShown(path);
  });
}

// The zoom and scroll position are saved and put back around SetImage, so the view keeps its place
// from frame to frame.
void TfmViewer::NextAnimationFrame() {
  if (!state_.AnimationRunning || !animation_) return;
  animation_->Next();
  frameTimer_.setInterval(FrameDelay(animation_->DelayMs()));
  const auto zoom = view_->Zoom();
  const int x = view_->ViewX(), y = view_->ViewY();
  view_->SetImage(animation_->Picture());
  view_->SetZoom(zoom);
  view_->SetViewXY(x, y);
}

// The name is cleared as well, so a pending player callback sees itself superseded.
void TfmViewer::StopAnimation() {
  frameTimer_.stop();
  state_.AnimationRunning = false;
  state_.AnimatedFileName.clear();
  animation_.reset();
}

void TfmViewer::ClearViewer() {
  // Every way of dropping an edited picture on purpose asks first; what remains (the list
  // emptied or refilled under it) must not lose the edits.
  if (editing_->Editor().Modified() && view_->HasImage()) return;
  setWindowTitle(QStringLiteral("Pictoralynx"));
  state_.CurrentFileName.clear();
  shownParams_.reset();
  view_->FinishTransition();
  shownPath_.clear();
  view_->Blank();
  editing_->ImageChanged();
  view_->SetMessage({});
  // All four status panes are emptied.
  for (QLabel* p : {stFileName_, stResolution_, stFileType_, stZoom_}) SetPane(p, {});
  browser_.SetFileNumText({});
  emit viewerCleared();
}

void TfmViewer::UpdateUndoActions() { editing_->UpdateUndoActions(); }

// Hiding asks about unsaved edits only when the window is visible; a refusal leaves the action
// checked. Showing opens the resolved file as a fresh load.
void TfmViewer::ToggleViewer() {
  if (app_.settings.VVisible) {
    // Hiding drops the edits: showing the viewer again reads the file anew.
    if (isVisible() && !editing_->ConfirmDiscard(this)) {
      app_.commands->SetChecked("actViewer", true);
      return;
    }
    app_.commands->SetChecked("actViewer", false);
    app_.settings.VVisible = false;
    hide();
    return;
  }
  app_.settings.VVisible = true;
  app_.commands->SetChecked("actViewer", true);
  show();
  raise();
  StopAnimation();
  // An empty list leaves the view as it is.
  if (browser_.ListCount() == 0) return;
  const QString path = ResolveCurrentFile();
  const TProbe probe = Probe(path);
  if (!probe.readable) {
    ShowFailure(path, probe.failure);
    return;
  }
  if (probe.animated) {
    ShowAnimatedGif(path, TGifForm::Toggle);
    return;
  }
  StartOpen(path);
}

// Asks about unsaved edits before the dialog opens; the folder is the last load path, or the
// tree's folder when none is stored.
void TfmViewer::OpenWithDialog() {
  if (!editing_->ConfirmDiscard(this)) return;
  QString folder = QString::fromStdString(app_.settings.LoadPath);
  if (folder.isEmpty()) folder = browser_.TreeFolder();
  // Built once and reused across calls; the registry's newer formats are merged in each time.
  static const QStringList filters = {
      QStringLiteral("All graphics (*.tif *.tiff *.fax *.g3n *.g3f *.xif *.gif *.jpg *.jpeg *.jpe *.jif *.pcx *.bmp "
                     "*.dib *.rle *.ico *.cur *.png *.wmf *.emf *.tga *.targa *.vda *.icb *.vst *.pix *.pxm *.ppm "
                     "*.pgm *.pbm *.wbmp *.jp2 *.j2k *.jpc *.j2c *.dcx *.crw *.cr2 *.nef *.raw *.pef *.raf *.x3f "
                     "*.bay *.orf *.mrw *.srf *.avi *.psd)"),
      QStringLiteral("TIFF Bitmap (TIF;TIFF;FAX;G3N;G3F;XIF) (*.tif *.tiff *.fax *.g3n *.g3f *.xif)"),
      QStringLiteral("CompuServe Bitmap (GIF) (*.gif)"),
      QStringLiteral("JPEG Bitmap (JPG;JPEG;JPE;JIF) (*.jpg *.jpeg *.jpe *.jif)"),
      QStringLiteral("Adobe Photoshop PSD (PSD) (*.psd)"),
      QStringLiteral("PaintBrush (PCX) (*.pcx)"),
      QStringLiteral("Windows Bitmap (BMP;DIB;RLE) (*.bmp *.dib *.rle)"),
      QStringLiteral("Windows Icon (ICO) (*.ico)"),
      QStringLiteral("Windows Cursor (CUR) (*.cur)"),
      QStringLiteral("Portable Network Graphics (PNG) (*.png)"),
      QStringLiteral("Windows Metafile (WMF) (*.wmf)"),
      QStringLiteral("Enhanced Windows Metafile (EMF) (*.emf)"),
      QStringLiteral("Targa Bitmap (TGA;TARGA;VDA;ICB;VST;PIX) (*.tga *.targa *.vda *.icb *.vst *.pix)"),
      QStringLiteral("Portable Pixmap, GrayMap, BitMap (PXM;PPM;PGM;PBM) (*.pxm *.ppm *.pgm *.pbm)"),
      QStringLiteral("Wireless Bitmap (WBMP) (*.wbmp)"),
      QStringLiteral("JPEG2000 (JP2) (*.jp2)"),
      QStringLiteral("JPEG2000 Code Stream (J2K;JPC;J2C) (*.j2k *.jpc *.j2c)"),
      QStringLiteral("Multipage PCX (DCX) (*.dcx)"),
      QStringLiteral("Camera RAW(CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;MRW;SRF;MRW) (*.crw *.cr2 *.nef *.raw *.pef *.raf "
                     "*.x3f *.bay *.orf *.mrw *.srf)")};
  QFileDialog dialog(this, QString(), folder);
  dialog.setObjectName(QStringLiteral("dlgOpen"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(WithNewerFormats(filters));
  // A cancelled dialog or no chosen file leaves everything as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString file = dialog.selectedFiles().first();
  if (file.isEmpty()) return;
  OpenFile(file);
}

// The file's folder becomes the next load path. The dialog flag makes ResolveCurrentFile return
// this file, and StartOpen clears the flag again.
void TfmViewer::OpenFile(const QString& file) {
  if (!editing_->ConfirmDiscard(this)) return;
  state_.CurrentFileName = file;
  state_.OpenDialogFileName = file;
  app_.settings.LoadPath = QFileInfo(file).absolutePath().toStdString();
  state_.OpenedFromDialog = true;
  StopAnimation();
  const TProbe probe = Probe(file);
  if (!probe.readable) {
    ShowFailure(file, probe.failure);
    state_.OpenedFromDialog = false;  // else every later selection would resolve to this file
    return;
  }
  if (probe.animated) {
    ShowAnimatedGif(file, TGifForm::Direct);
    state_.OpenedFromDialog = false;
    return;
  }
  // The dialog flag is still set here, so this resolves to the chosen file.
  StartOpen(ResolveCurrentFile());
}

// The drop flag makes ResolveCurrentFile return the current file set here; each failure or
// animation path clears the flag itself.
void TfmViewer::OpenDropped(const QString& path) {
  if (!editing_->ConfirmDiscard(this)) return;
  state_.OpenedFromDrop = true;
  state_.CurrentFileName = path;
  state_.OpenDialogFileName = path;
  StopAnimation();
  const QString file = ResolveCurrentFile();
  const TProbe probe = Probe(file);
  if (!probe.readable) {
    ShowFailure(file, probe.failure);
    state_.OpenedFromDrop = false;
    return;
  }
  if (probe.animated) {
    ShowAnimatedGif(file, TGifForm::Direct);
    state_.OpenedFromDrop = false;
    return;
  }
  StartOpen(file);
}

}  // namespace px::viewer
