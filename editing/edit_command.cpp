/*
 * Runs an edit command on the image with undo bookkeeping, and maps each one-click effect to a
 * command holding its undo caption, redo rule and applying function. RunEditCommand saves an undo
 * entry first, runs the command, and on failure either restores the image from that entry or
 * discards it.
 */
#include "editing/edit_command.h"

#include "editing/geometry.h"

namespace px::editing {

TEditStatus RunEditCommand(TUndoHistory& history, TPxBitmap& image, const TEditCommand& command,
                           const TEditContext& ctx) {
  // Images under 2 pixels wide or high may run without an undo entry.
  const bool tiny = image.Width() < 2 || image.Height() < 2;
  const bool saved = history.SaveUndo(image, command.caption);
  // A failed save aborts only when an entry was expected: a non-tiny, non-empty image with a
  // nonzero history limit. For example, a 1x500 image still runs.
  if (!saved && !tiny && !image.IsEmpty() && history.Limit() > 0) return TEditStatus::NoMemory;
  const TEditStatus status = command.run(image, ctx);
  if (status != TEditStatus::Done) {
    // Back to where the edit started; the entry it took goes with it.
    if (saved) {
      // A cancelled command restores the image from the saved entry, while other failures discard
      // the entry without touching the image.
      if (status == TEditStatus::Cancelled) history.RevertLast(image);
      else history.DropLast();
    }
    return status;
  }
  // Redo is discarded only after a successful run, and only for the Clear rule.
  if (command.redo == TRedoRule::Clear) history.ClearRedo();
  return status;
}

TEditCommand ImmediateEffectCommand(TImmediateEffect effect) {
  using R = TEditStatus;
  using C = const TEditContext&;
  // The fixed filters share one caption and differ only in the filter kind they capture.
  auto filter = [](TFixedFilter f) {
    return TEditCommand{"ApplyFilter", TRedoRule::Clear, [f](TPxBitmap& b, C c) { return ApplyFilter(b, f, c); }};
  };
  switch (effect) {
    case TImmediateEffect::Negative: return {"Negative", TRedoRule::Clear, [](TPxBitmap& b, C c) -> R { return Negative(b, c); }};
    case TImmediateEffect::ConvertToGray:
      return {"ConvertToGray", TRedoRule::Clear, [](TPxBitmap& b, C c) -> R { return ConvertToGray(b, c); }};
    case TImmediateEffect::FlipHorizontal:
      return {"Flip", TRedoRule::Clear, [](TPxBitmap& b, C c) -> R { return Flip(b, TFlip::Horizontal, c); }};
    case TImmediateEffect::FlipVertical:
      return {"Flip", TRedoRule::Clear, [](TPxBitmap& b, C c) -> R { return Flip(b, TFlip::Vertical, c); }};
    case TImmediateEffect::Equalize:
      return {"HistAutoEqualize", TRedoRule::Clear, [](TPxBitmap& b, C c) -> R { return AutoEqualize(b, c); }};
    case TImmediateEffect::Blur: return filter(TFixedFilter::Blur);
    case TImmediateEffect::Edges: return filter(TFixedFilter::Edges);
    case TImmediateEffect::Emboss: return filter(TFixedFilter::Emboss);
    case TImmediateEffect::HighPass1: return filter(TFixedFilter::HighPass1);
    case TImmediateEffect::HighPass2: return filter(TFixedFilter::HighPass2);
    case TImmediateEffect::HighPass3: return filter(TFixedFilter::HighPass3);
    case TImmediateEffect::LowPass1: return filter(TFixedFilter::LowPass1);
    case TImmediateEffect::LowPass2: return filter(TFixedFilter::LowPass2);
    case TImmediateEffect::Sepia: return {"Colorize", TRedoRule::Clear, [](TPxBitmap& b, C c) -> R { return Sepia(b, c); }};
    case TImmediateEffect::RemoveRedEyes:
      return {"RemoveRedEyes", TRedoRule::Clear, [](TPxBitmap& b, C c) -> R { return RemoveRedEyes(b, c); }};
  }
  // An effect value outside the listed cases yields a default-constructed command.
  return {};
}

}  // namespace px::editing
