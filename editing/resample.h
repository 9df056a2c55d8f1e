#pragma once
// Resampling to a new pixel size with a choice of filters: separable, parallel, the
// filter widened by the scale when shrinking so every source pixel contributes, and
// colour weighted by alpha so transparent pixels do not bleed their colour.

#include "codecs/io/bitmap.h"
#include "editing/edit_types.h"

namespace px::editing {

// Indexed as the resample dialog's list ("ResampleFilter" setting).
enum class TResampleFilter {
  None = 0,      // no filtering: each target pixel takes the source pixel under its centre
  Nearest = 1,   // box: the average of the source pixels a target pixel covers
  Linear = 2,    // triangle
  Bilinear = 3,  // triangle as well (the list keeps both entries; the stored index stays valid)
  Bicubic = 4,   // Catmull-Rom cubic
  Lanczos3 = 5,  // "Sharper"
  Mitchell = 6,  // "Smoother" (Mitchell-Netravali, B = C = 1/3)
};
constexpr int kResampleFilterCount = 7;

// Resamples to width x height (both at least 1, at most 65535 times the source side).
// px8g, px16g, px24RGB and pxRGB48 keep their format; others become px24RGB first.
TEditStatus Resample(TPxBitmap& image, int width, int height, TResampleFilter filter, const TEditContext& ctx = {});

// Resamples `source` into `target` (left untouched on failure) without changing source;
// the preview dialog's reduced copy.
TEditStatus ResampleInto(const TPxBitmap& source, TPxBitmap& target, int width, int height, TResampleFilter filter,
                         const TEditContext& ctx = {});

// The size fitting width x height into maxWidth x maxHeight with the proportions kept,
// never enlarged, each side at least 1.
void FitSize(int width, int height, int maxWidth, int maxHeight, int& outWidth, int& outHeight);

}  // namespace px::editing
