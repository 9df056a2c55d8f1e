#pragma once
// One edit of the shown image as the program runs it: snapshot, operation, and what the
// edit does to the redo stack. The windows build their commands on this.

#include <functional>
#include <string>

#include "codecs/io/bitmap.h"
#include "editing/edit_types.h"
#include "editing/effects.h"
#include "editing/undo_history.h"

namespace px::editing {

enum class TRedoRule {
  Clear,  // immediate effects, crop, resample, quarter turns
  Keep,   // the preview dialog's pages and its rotation
};

struct TEditCommand {
  std::string caption;  // the undo entry's caption
  TRedoRule redo = TRedoRule::Clear;
  std::function<TEditStatus(TPxBitmap&, const TEditContext&)> run;
};

// Saves the undo snapshot (not for images under 2 pixels wide or high), runs the
// operation and applies the redo rule. A cancelled or failed operation leaves the image
// and both stacks as they were. When the snapshot cannot be kept for want of memory the
// image is not touched (NoMemory).
TEditStatus RunEditCommand(TUndoHistory& history, TPxBitmap& image, const TEditCommand& command,
                           const TEditContext& ctx = {});

// The immediate effects of the Effects menu, with their undo captions.
enum class TImmediateEffect {
  Negative, ConvertToGray, FlipHorizontal, FlipVertical, Equalize, Blur, Edges, Emboss,
  HighPass1, HighPass2, HighPass3, LowPass1, LowPass2, Sepia, RemoveRedEyes,
};
TEditCommand ImmediateEffectCommand(TImmediateEffect effect);

}  // namespace px::editing
