/*
 * Decodes an animated file one frame at a time and builds each shown picture on one persistent
 * canvas. The constructor opens the decoder and lays frame 0. Frame 0 sizes the canvas and records
 * the result and the parameters. Each later `Lay` first undoes the previous frame as its disposal
 * says, then draws the new frame at its offset. It then publishes a copy of the canvas as the
 * picture. `Next` steps through the frames in a loop. When a later frame fails, it lowers the
 * frame count so the loop stops before that frame.
 */
#include "viewer/animation_player.h"

#include <algorithm>

#include <QFile>
#include <QPainter>

#include "platform/colour/display_colour.h"

namespace px::viewer {

TAnimationPlayer::TAnimationPlayer(const QString& path, const std::atomic<bool>* cancel, colour::TColourProfile monitor)
    : monitor_(std::move(monitor)) {
  // `result_` is handed to `Open`. If no decoder comes back, the player is left with no picture
  // and a frame count of 0.
  decoder_ = TImageDecoder::Open(QFile::encodeName(path).toStdString(), result_);
  if (!decoder_) return;
  frameCount_ = decoder_->FrameCount();
  Lay(0, cancel);
}

bool TAnimationPlayer::Lay(int index, const std::atomic<bool>* cancel) {
  TPxBitmap bitmap;
  TIOParamsVals params;
  const TLoadResult r = decoder_->ReadFrame(index, options_, bitmap, params, {cancel, {}});
  if (!r.HasImage()) {
    // Only a failure of frame 0 changes `result_`; a failure of a later frame is handled by
    // `Next`.
    if (index == 0) result_ = r;
    return false;
  }
  const TPxFramePlacement at = decoder_->Placement(params);
  try {
    platform::ToDisplayColours(bitmap, params.InputICC, monitor_);
  } catch (const std::bad_alloc&) {
    // Running out of memory during colour conversion leaves an empty bitmap instead of throwing
    // out of `Lay`.
    bitmap = TPxBitmap();
  }
  // The size is read here because the bitmap is moved away on the next line.
  const int w = bitmap.Width(), h = bitmap.Height();
  auto frame = platform::MakeDisplayImage(std::move(bitmap), true);
  if (frame->IsEmpty()) {
    if (index == 0) result_ = TLoadResult::Failure(TLoadReason::OutOfMemory, r.fileType);
    return false;
  }
  if (index == 0) {
    result_ = r;
    firstParams_ = std::make_shared<TIOParamsVals>(params);
    // The canvas covers the logical screen and grows if frame 0 sticks out. For example, a 100x80
    // screen with a 20x10 frame at (90,0) gives a 110x80 canvas.
    canvas_ = QImage(std::max(at.canvasWidth, at.x + w), std::max(at.canvasHeight, at.y + h),
                     QImage::Format_ARGB32_Premultiplied);
    if (canvas_.isNull()) {
      result_ = TLoadResult::Failure(TLoadReason::OutOfMemory, r.fileType);
      return false;
    }
    canvas_.fill(Qt::transparent);
  } else if (placement_.disposal == TPxFramePlacement::TDisposal::Background) {
    QPainter painter(&canvas_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(area_, Qt::transparent);
  } else if (placement_.disposal == TPxFramePlacement::TDisposal::Previous && !beforeFrame_.isNull()) {
    // This restores the snapshot taken before the previous frame was drawn.
    canvas_ = beforeFrame_;
  }
  // A snapshot is kept only when this frame will need to be undone, so other frames hold no second
  // canvas.
  beforeFrame_ = at.disposal == TPxFramePlacement::TDisposal::Previous ? canvas_.copy() : QImage();
  {
    QPainter painter(&canvas_);
    painter.drawImage(at.x, at.y, frame->image);
  }
  placement_ = at;
  area_ = QRect(at.x, at.y, w, h);
  current_ = index;
  delayMs_ = at.delayMs;
  // The picture is a separate copy, so holders of `Picture()` keep a fixed image while the canvas
  // is drawn on again.
  auto shown = std::make_shared<platform::TDisplayImage>();
  shown->image = canvas_.copy();
  shown->hasAlpha = true;
  picture_ = std::move(shown);
  return true;
}

void TAnimationPlayer::Next() {
  if (!picture_) return;
  const int next = current_ + 1 < frameCount_ ? current_ + 1 : 0;
  if (next != 0 && Lay(next, nullptr)) return;
  if (next != 0) frameCount_ = next;  // this frame and the ones after it cannot be shown
  // Restarting at frame 0 makes `Lay` allocate a new, transparent canvas, so nothing from the last
  // frame remains.
  Lay(0, nullptr);
}

}  // namespace px::viewer
