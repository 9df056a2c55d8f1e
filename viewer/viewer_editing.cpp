/*
 * Runs edits on a copy of the viewer's still picture and puts the result on screen. Run copies the
 * bitmap and fills an edit context with the selection mask, a progress callback and a cancel flag.
 * It hands these to the editor on a worker thread while a local event loop polls every 20 ms to
 * pass on progress and Cancel. On success, Show swaps the new bitmap into the view and Refresh
 * updates the undo actions, status, caption and zoom pane. Crop, quarter turns, resample and the
 * effects dialog each wrap their work in an edit command and go through Run; running_ refuses a
 * second edit while one runs.
 */
#include "viewer/viewer_editing.h"

#include <thread>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include "editing/geometry.h"
#include "editing/resample.h"
#include "viewer/effects_dialog.h"
#include "viewer/resample_dialog.h"
#include "viewer/selection_to_mask.h"
#include "viewer/viewer_window.h"

namespace px::viewer {

using editing::TEditCommand;
using editing::TEditContext;
using editing::TEditStatus;
using editing::TRedoRule;

namespace {

// The language table's text for the key, or the English fallback when the table has none.
QString Say(const shell::TLanguages& languages, const char* key, const char* english) {
  const std::string text = languages.Text(key);
  return text.empty() ? QString::fromUtf8(english) : QString::fromStdString(text);
}

// Edits shorter than this show no progress window.
constexpr int kProgressDelayMs = 400;

}  // namespace

TViewerEditing::TViewerEditing(TfmViewer& viewer, TAppContext& app) : QObject(&viewer), viewer_(viewer), app_(app) {}

TViewerEditing::~TViewerEditing() = default;

// Every condition must hold: a shown image with a bitmap, no animation frames, no edit running and
// an idle loader.
bool TViewerEditing::CanEdit() const {
  const platform::TImageView* view = viewer_.ImageView();
  // While another picture loads, an edit would be lost when it arrives.
  return view->HasImage() && view->Image()->bitmap && viewer_.FrameCount() == 0 && !running_ &&
         !viewer_.Loader().Busy();
}

// Null when nothing is shown, and also when the shown image carries no bitmap.
std::shared_ptr<const TPxBitmap> TViewerEditing::Picture() const {
  return viewer_.ImageView()->HasImage() ? viewer_.ImageView()->Image()->bitmap : nullptr;
}

// The mask is built against the picture's own size; no picture or an empty selection gives
// nullopt.
std::optional<editing::TSelectionMask> TViewerEditing::Selection() const {
  const auto picture = Picture();
  if (!picture) return std::nullopt;
  return SelectionMask(viewer_.ImageView()->SelectionShape(), *picture);
}

// Only the red, green and blue of the view's colour are kept; its alpha is dropped.
TRGB TViewerEditing::Background() const {
  const QColor c = viewer_.ImageView()->BackgroundColor();
  return RGBColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

// The edit works on a copy, so the shown picture is untouched until it succeeds.
TEditStatus TViewerEditing::Run(const TEditCommand& command, const TRunOptions& options) {
  if (!CanEdit()) return TEditStatus::BadArgument;
  const auto picture = Picture();
  std::optional<editing::TSelectionMask> mask;
  if (options.useSelection) mask = Selection();
  TPxBitmap work;
  try {
    // A copy too large for memory is reported, and the shown picture stays as it was.
    work = *picture;
  } catch (const std::bad_alloc&) {
    Report(TEditStatus::NoMemory);
    return TEditStatus::NoMemory;
  }
  // A flip of part of the picture is no longer a lossless turn of the file.
  const std::optional<TJpegTransform> turn = mask ? std::nullopt : options.turn;

  // These locals are shared by reference with the worker thread; the join below comes before they
  // leave scope.
  std::atomic<int> percent{0};
  std::atomic<bool> cancel{false}, done{false};
  TEditContext ctx;
  // The mask pointer refers into the local optional, which outlives the worker.
  ctx.mask = mask ? &*mask : nullptr;
  ctx.progress = [&percent](int p) { percent.store(p); };
  ctx.cancel = &cancel;
  TEditStatus status = TEditStatus::Done;

  // Set before the thread starts, so events handled by the loop below can't start a second edit
  // through CanEdit.
  running_ = true;
  viewer_.ImageView()->viewport()->setCursor(Qt::BusyCursor);
  // The worker writes status before setting done; the poll reads status only after the join.
  std::thread worker([&] {
    status = editor_.Run(work, command, ctx, turn);
    done.store(true);
  });
  // The windows stay drawn while the edit runs; CanEdit refuses a second edit meanwhile,
  // and the progress window, once up, is modal.
  std::unique_ptr<QProgressDialog> window;
  QEventLoop loop;
  QTimer poll;
  int waited = 0;
  // Each tick adds the timer interval to waited, passes a caller's cancel request on to the
  // editor, and quits once the worker is done.
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    waited += poll.interval();
    if (options.cancel && options.cancel->load()) cancel.store(true);
    if (done.load()) {
      loop.quit();
      return;
    }
    // A caller's bar shows progress in place; without one, the edit gets its own window.
    if (options.bar) {
      options.bar->setValue(percent.load());
    } else {
      // At 20 ms a tick, the window appears on the 20th tick (400 ms), so short edits never show
      // it.
      if (!window && waited >= kProgressDelayMs) {
        window = std::make_unique<QProgressDialog>(&viewer_);
        window->setObjectName(QStringLiteral("EditProgress"));
        window->setWindowModality(Qt::ApplicationModal);
        window->setWindowTitle(QStringLiteral("Pictoralynx"));
        window->setLabelText(QString::fromStdString(command.caption));
        window->setCancelButtonText(Say(app_.languages, "ButtonCaption_Cancel", "Cancel"));
        window->setRange(0, 100);
        window->setMinimumDuration(0);
        // The window's Cancel sets the same flag the editor reads through the context.
        QObject::connect(window.get(), &QProgressDialog::canceled, &loop, [&cancel] { cancel.store(true); });
        window->show();
      }
      if (window) window->setValue(percent.load());
    }
  });
  poll.start(20);
  loop.exec();
  // The loop quits only after done is set, so this join waits just for the thread to exit.
  worker.join();
  poll.stop();
  // The progress window goes before the result is shown.
  window.reset();
  running_ = false;
  viewer_.ImageView()->viewport()->unsetCursor();
  // Setting the current tool again restores its own cursor after the busy cursor is removed.
  viewer_.ImageView()->SetMouseTool(viewer_.ImageView()->MouseTool());
  // Only Done puts the result on screen; any other status leaves the old picture and only
  // refreshes the undo actions.
  if (status == TEditStatus::Done) {
    Show(std::move(work));
  } else {
    Report(status);
    UpdateUndoActions();
  }
  return status;
}

// Only lack of memory gets a message; cancelled or refused edits stay silent.
void TViewerEditing::Report(TEditStatus status) {
  if (status != TEditStatus::NoMemory) return;
  QMessageBox::warning(&viewer_, QStringLiteral("Pictoralynx"),
                       Say(app_.languages, "Message_Edit_NoMemory",
                           "There is not enough memory for this change. The image is unchanged."));
}

void TViewerEditing::Show(TPxBitmap&& picture) {
  platform::TImageView* view = viewer_.ImageView();
  // Whether the shown image had alpha is carried over, so the result is drawn the same way.
  const bool alpha = view->Image() && view->Image()->hasAlpha;
  // Painting is suspended so the swap and the refit appear as one change.
  view->SuspendPainting();
  view->ReplaceImage(platform::MakeDisplayImage(std::move(picture), alpha));
  viewer_.ReapplyFitMode();
  view->ResumePainting();
  Refresh();
}

void TViewerEditing::Refresh() {
  UpdateUndoActions();
  viewer_.UpdateViewerStatus();
  viewer_.setWindowTitle(viewer_.ViewerCaption());
  viewer_.SetZoomPane(viewer_.ZoomPaneText());
}

void TViewerEditing::Undo() {
  // The editor writes the undone state into a copy, which is shown only when Undo reports success.
  if (!CanEdit() || !editor_.History().CanUndo()) return;
  TPxBitmap work = *Picture();
  if (editor_.Undo(work)) Show(std::move(work));
}

void TViewerEditing::Redo() {
  if (!CanEdit() || !editor_.History().CanRedo()) return;
  TPxBitmap work = *Picture();
  if (editor_.Redo(work)) Show(std::move(work));
}

void TViewerEditing::Crop() {
  if (!CanEdit()) return;
  const auto mask = Selection();
  const TRGB background = Background();
  // The lambda holds the mask by reference; Run joins its worker before Crop returns, so the mask
  // is still alive.
  TEditCommand crop{"CropSel", TRedoRule::Clear, [&mask, background](TPxBitmap& b, const TEditContext&) {
                      return editing::CropToSelection(b, mask ? &*mask : nullptr, background);
                    }};
  TRunOptions options;
  options.useSelection = false;  // the crop takes the selection itself
  const TEditStatus status = Run(crop, options);
  // The selection is cleared only after a successful crop; Refresh runs either way.
  if (status == TEditStatus::Done) viewer_.ImageView()->ClearSelection();
  Refresh();
}

void TViewerEditing::RotateQuarter(int quarterTurns) {
  if (!CanEdit()) return;
  // The context is copied with the mask removed, so the turn always applies to the whole picture.
  TEditCommand turn{"Rotate", TRedoRule::Clear, [quarterTurns](TPxBitmap& b, const TEditContext& c) {
                      editing::TEditContext whole = c;
                      whole.mask = nullptr;
                      return editing::RotateQuarter(b, quarterTurns, whole);
                    }};
  TRunOptions options;
  options.useSelection = false;
  // +1 maps to Rotate270, and any other value, -1 included, maps to Rotate90.
  options.turn = quarterTurns > 0 ? TJpegTransform::Rotate270 : TJpegTransform::Rotate90;
  Run(turn, options);
}

void TViewerEditing::Resample() {
  if (!CanEdit()) return;
  // Created on first use and reused; the viewer is its Qt parent.
  if (!resample_) resample_ = new TfmResample(&viewer_);
  app_.languages.ApplyTexts("Resample", *resample_);
  const auto picture = Picture();
  resample_->Prepare(picture->Width(), picture->Height(), app_.settings.ResampleFilter);
  const bool ok = resample_->exec() == QDialog::Accepted;
  if (ok) {
    // The chosen filter is remembered even when the size given is unusable.
    app_.settings.ResampleFilter = resample_->Filter();
    const int w = resample_->WidthValue(), h = resample_->HeightValue();
    // A zero or negative width or height skips the edit.
    if (w > 0 && h > 0) {
      const auto filter = static_cast<editing::TResampleFilter>(resample_->Filter());
      // The caption carries the target size, for example "Resample 800,600".
      TEditCommand scale{"Resample " + std::to_string(w) + "," + std::to_string(h), TRedoRule::Clear,
                         [w, h, filter](TPxBitmap& b, const TEditContext& c) {
                           editing::TEditContext whole = c;
                           whole.mask = nullptr;
                           return editing::Resample(b, w, h, filter, whole);
                         }};
      TRunOptions options;
      options.useSelection = false;
      Run(scale, options);
    }
  }
  // Confirmed or not, the dialog leaves nothing to redo.
  editor_.ClearRedo();
  viewer_.ReapplyFitMode();
  Refresh();
}

void TViewerEditing::ShowEffects(int pageBit) {
  if (!CanEdit()) return;
  // Created once and kept, like the resample dialog.
  if (!effects_) effects_ = new TfmEffects(&viewer_, app_.languages);
  const auto picture = Picture();
  effects_->Prepare(pageBit, picture, Selection(), Background());
  // The dialog's edits go through Run with its own bar and cancel flag, so they get the same
  // checks, threading and undo history.
  effects_->SetApply(
      [this](const TEditCommand& command, bool useSelection, QProgressBar* bar, const std::atomic<bool>* cancel) {
        TRunOptions options;
        options.bar = bar;
        options.cancel = cancel;
        options.useSelection = useSelection;
        return Run(command, options);
      });
  // Painting stays suspended for the whole modal run of the dialog.
  viewer_.ImageView()->SuspendPainting();
  effects_->exec();
  viewer_.ReapplyFitMode();
  viewer_.ImageView()->ResumePainting();
  Refresh();
}

void TViewerEditing::ImageChanged() {
  // A new picture starts with an empty history.
  editor_.Reset();
  UpdateUndoActions();
}

void TViewerEditing::UpdateUndoActions() {
  app_.commands->SetEnabled("actUndo", editor_.History().CanUndo());
  app_.commands->SetEnabled("actRedo", editor_.History().CanRedo());
}

// Escape and closing the box count as Cancel, because only the Save and Discard buttons give
// another answer.
TUnsavedAnswer TViewerEditing::AskUnsaved(QWidget* parent) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Pictoralynx"),
                  Say(app_.languages, "Message_UnsavedEditsQ",
                      "The image has changes that are not saved. Save them before the image is closed?"),
                  QMessageBox::NoButton, parent ? parent : &viewer_);
  box.setObjectName(QStringLiteral("UnsavedEditsQuestion"));
  QPushButton* save = box.addButton(Say(app_.languages, "Message_UnsavedEdits_Save", "&Save..."), QMessageBox::AcceptRole);
  QPushButton* discard =
      box.addButton(Say(app_.languages, "Message_UnsavedEdits_Discard", "&Discard"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(Say(app_.languages, "Message_UnsavedEdits_Cancel", "Cancel"), QMessageBox::RejectRole);
  save->setObjectName(QStringLiteral("Save"));
  discard->setObjectName(QStringLiteral("Discard"));
  cancel->setObjectName(QStringLiteral("Cancel"));
  box.setDefaultButton(save);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == save) return TUnsavedAnswer::Save;
  if (box.clickedButton() == discard) return TUnsavedAnswer::Discard;
  return TUnsavedAnswer::Cancel;
}

bool TViewerEditing::ConfirmDiscard(QWidget* parent) {
  // No picture may be dropped while an edit is running.
  if (running_) return false;
  // With nothing modified, or nothing shown, the picture may go without a question.
  if (!editor_.Modified() || !viewer_.ImageView()->HasImage()) return true;
  switch (AskUnsaved(parent)) {
    // Save counts only when a handler is set and reports that it saved.
    case TUnsavedAnswer::Save: return saveHandler && saveHandler();
    // Marked as saved, so later checks don't ask again about the discarded edits.
    case TUnsavedAnswer::Discard: editor_.MarkSaved(); return true;
    case TUnsavedAnswer::Cancel: return false;
  }
  return false;
}

}  // namespace px::viewer
