#pragma once
// Geometric edits. Flips, quarter turns and rectangular crops move pixels exactly in any
// pixel format (alpha and palette kept); rotation by other angles and shaped crops work on
// px24RGB (other formats converted first).

#include "codecs/io/bitmap.h"
#include "editing/edit_types.h"
#include "editing/selection_mask.h"

namespace px::editing {

enum class TFlip { Horizontal, Vertical };
// With a selection, only the selection's bounding rectangle is mirrored, and only its
// selected pixels change (px24RGB then).
TEditStatus Flip(TPxBitmap& image, TFlip direction, const TEditContext& ctx = {});

// Exact turns: quarterTurns counter-clockwise (1 = +90 degrees, -1 or 3 = 90 clockwise).
TEditStatus RotateQuarter(TPxBitmap& image, int quarterTurns, const TEditContext& ctx = {});
// Turns by `degrees` counter-clockwise. Multiples of 90 are exact turns; otherwise the
// image grows to hold the turned picture, and the corners take `background` (and alpha 0
// when the image has alpha). With `antialias` source pixels are interpolated bilinearly,
// without it the nearest one is taken.
TEditStatus Rotate(TPxBitmap& image, double degrees, TRGB background, bool antialias = false,
                   const TEditContext& ctx = {});
// The size a turn by `degrees` produces.
void RotatedSize(int width, int height, double degrees, int& outWidth, int& outHeight);

// Keeps `rect` (clipped to the image). An empty or outside rectangle changes nothing.
TEditStatus Crop(TPxBitmap& image, const TEditRect& rect);
// Crops to the selection's bounding rectangle; pixels of it outside the selection take
// `background` (partly covered edge pixels are mixed with it), and alpha 0 where the image
// has alpha. Without a selection, or with an empty one, nothing changes.
TEditStatus CropToSelection(TPxBitmap& image, const TSelectionMask* selection, TRGB background);

// The other side of a size whose proportions are kept: typed * to / from, rounded to the
// nearest integer with halves to even (400x300, width 301: height 226). 0 when `from` is 0.
int ProportionalSide(int typed, int from, int to);

}  // namespace px::editing
