#pragma once
// Pasting a picture into the selection of another.

#include "codecs/io/bitmap.h"
#include "editing/edit_types.h"
#include "editing/selection_mask.h"

namespace px::editing {

// Stretches `pasted` over the selection's bounding rectangle and lays it on `image` by the
// selection's coverage (and the pasted picture's own alpha), so pixels outside the
// selection keep their values. `image` becomes px24RGB, its alpha plane kept (covered
// pixels become as opaque as the pasted ones). An empty selection, or one that does not
// match the image's size, is BadArgument; nothing changes then or on NoMemory.
TEditStatus PasteIntoSelection(TPxBitmap& image, const TPxBitmap& pasted, const TSelectionMask& selection);

}  // namespace px::editing
