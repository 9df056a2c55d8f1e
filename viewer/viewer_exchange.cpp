// Images that come from elsewhere than a file in the folder (pasted, scanned, downloaded),
// and the progress of the long tasks that bring them.
#include <QStatusBar>

#include "platform/qt/clipboard_image.h"
#include "platform/qt/display_image.h"
#include "viewer/viewer_editing.h"
#include "viewer/viewer_window.h"
#include "viewer/zoom.h"

namespace px::viewer {

namespace {
// Converts with the view's explicit length, so the text needs no terminator.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

// With no bitmap, each call makes a new conversion of the drawn image; nothing shown, or a
// conversion that comes out empty, gives null.
std::shared_ptr<const TPxBitmap> TfmViewer::ShownBitmap() const {
  if (!view_->HasImage()) return nullptr;
  const platform::TDisplayImage& shown = *view_->Image();
  if (shown.bitmap) return shown.bitmap;
  // A picture with transparency is kept only in its drawn form.
  TPxBitmap bitmap = platform::QImageToBitmap(shown.image);
  return bitmap.IsEmpty() ? nullptr : std::make_shared<const TPxBitmap>(std::move(bitmap));
}

// Shows a bitmap that has no file in the folder; a zero-size bitmap, or a display image that comes
// out empty, returns false and leaves the view untouched.
bool TfmViewer::ShowUnsavedImage(TPxBitmap&& bitmap, std::shared_ptr<const TIOParamsVals> params) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return false;
  const bool useAlpha = bitmap.HasAlpha();
  std::shared_ptr<const platform::TDisplayImage> image = platform::MakeDisplayImage(std::move(bitmap), useAlpha);
  if (!image || image->IsEmpty()) return false;
  // Whatever was on its way is no longer wanted: its result would replace this image.
  loader_.Abort();
  StopAnimation();
  // With the current file cleared, a load result that still arrives no longer matches it, and
  // ShowLoaded drops it.
  state_.CurrentFileName.clear();
  state_.CurrentExtension.clear();
  state_.OpenedFromDialog = state_.OpenedFromDrop = false;

  view_->SuspendPainting();
  const int mode = app_.settings.ZoomMode;
  // Unless the zoom is locked, it starts again at 100 percent.
  if (mode != zmLock) view_->SetZoom(100);
  view_->SetAutoFit(mode == zmAutoZoom);
  view_->SetAutoShrink(mode == zmAutoShrink);
  view_->ClearSelection();
  shownParams_ = params;
  view_->SetImage(image);
  view_->SetMessage({});
  view_->SetViewXY(0, 0);
  ReapplyFitMode();
  view_->ResumePainting();
  view_->viewport()->unsetCursor();
  // Setting the current tool again brings back its cursor after the loader's busy cursor.
  view_->SetMouseTool(view_->MouseTool());

  // With parameters, the status panes describe the image as a file; without them, it is shown as
  // pasted.
  if (params) {
    browser_.SetFileNumText({});
    setWindowTitle(ViewerCaption());
    SetPane(stFileName_, Q(params->FileName));
    SetPane(stResolution_, Q(DimensionText(image->Width(), image->Height(),
                                           params->BitsPerSample * params->SamplesPerPixel)));
    SetPane(stFileType_, Q(params->FileTypeStr()));
    SetPane(stZoom_, ZoomPaneText());
  } else {
    ShowAsPasted();
  }
  // The editor's history is reset for the new picture.
  editing_->ImageChanged();
  return true;
}

void TfmViewer::ShowAsPasted() {
  state_.CurrentFileName.clear();
  state_.CurrentExtension.clear();
  view_->SetViewXY(0, 0);
  browser_.SetFileNumText({});
  setWindowTitle(QStringLiteral("Pictoralynx"));
  SetPane(stFileName_, {});
  // The depth shown is always 24 bits, whatever the pixels hold.
  SetPane(stResolution_, QStringLiteral("%1x%2x24b").arg(view_->ImageWidth()).arg(view_->ImageHeight()));
  SetPane(stFileType_, {});
  SetPane(stZoom_, ZoomPaneText());
}

// The cancel button is created on first use and added to the status bar once; each call replaces
// the callback it runs.
void TfmViewer::BeginTask(std::function<void()> cancel) {
  if (!taskCancel_) {
    taskCancel_ = new QToolButton(this);
    taskCancel_->setObjectName(QStringLiteral("btCancelTask"));
    taskCancel_->setAutoRaise(true);
    statusBar()->addWidget(taskCancel_);
    connect(taskCancel_, &QToolButton::clicked, this, [this] {
      if (cancelTask_) cancelTask_();
    });
  }
  // Clicks run whatever callback is current, so a later task's cancel replaces this one.
  cancelTask_ = std::move(cancel);
  taskRunning_ = true;
  const QString cancelText = Q(app_.languages.Text("Viewer_CancelTask"));
  taskCancel_->setText(cancelText.isEmpty() ? QStringLiteral("Cancel") : cancelText);
  SetTaskProgress(0);
  taskCancel_->setVisible(true);
  view_->viewport()->setCursor(Qt::BusyCursor);
}

// Ignored unless a task is running; a negative percent switches to a bar of unknown length.
void TfmViewer::SetTaskProgress(int percent) {
  if (!taskRunning_) return;
  if (percent < 0) {
    progress_->setRange(0, 0);  // a moving bar: the length is not known
  } else {
    progress_->setRange(0, 100);
    progress_->setValue(percent);
  }
  progress_->setVisible(true);
}

// The callback is dropped, so a late click on the hidden button does nothing.
void TfmViewer::EndTask() {
  taskRunning_ = false;
  cancelTask_ = nullptr;
  // The range is reset so the next use doesn't start as a bar of unknown length.
  progress_->setRange(0, 100);
  progress_->setVisible(false);
  if (taskCancel_) taskCancel_->setVisible(false);
  view_->viewport()->unsetCursor();
  // Setting the current tool again restores its cursor.
  view_->SetMouseTool(view_->MouseTool());
}

}  // namespace px::viewer
