#pragma once
// Module-internal: running bands of rows on all cores, and the common frame of the
// colour operations (24-bit rows, selection blending). Not for use outside editing/.

#include <cstdint>
#include <functional>

#include "codecs/io/bitmap.h"
#include "editing/edit_types.h"

namespace px::editing::detail {

unsigned ThreadCount(const TEditContext& ctx);

// Runs fn(first, last) over bands of [begin, end) on ThreadCount() threads. Progress goes
// to ctx from the calling thread, weighted into [progressFrom, progressTo]. Returns false
// when ctx.cancel was raised (some bands then never ran).
bool ParallelRows(int begin, int end, const TEditContext& ctx, const std::function<void(int first, int last)>& fn,
                  int progressFrom = 0, int progressTo = 100);

// Makes a px24RGB image of any format (alpha kept). False when memory runs out.
bool EnsureRgb24(TPxBitmap& image);

// Computes pixels [x0, x1) of row y into `out` (3 bytes a pixel, blue green red) from
// `src`, the image as it was before the operation.
using TRowFn = std::function<void(const TPxBitmap& src, int y, int x0, int x1, uint8_t* out)>;

// The frame of every colour operation: converts to px24RGB, runs fn over the rows and
// columns of the selection's bounds (the whole image without one) and keeps unselected
// pixels. With `pointwise` the function reads only pixel (x, y) of src for output x of row
// y and src is the image itself; otherwise src is the image before any row changed (the
// rows then go to a new image, or with a selection src is a copy).
TEditStatus RunRows(TPxBitmap& image, const TEditContext& ctx, bool pointwise, const TRowFn& fn,
                    int progressFrom = 0, int progressTo = 100);

// Writes `computed` (pixels x0..x1-1) into row y of `image`, weighted by the selection's
// coverage; `original` holds the row's old pixels from x0 on (may alias the image row).
void BlendRow(TPxBitmap& image, const TEditContext& ctx, int y, int x0, int x1, const uint8_t* computed,
              const uint8_t* original);

// Replaces `image` by `result` (same size, px24RGB) wherever the selection covers it.
void MergeSelected(TPxBitmap& image, const TPxBitmap& result, const TEditContext& ctx);

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint8_t Clamp255f(float v) {
  return static_cast<uint8_t>(v <= 0.f ? 0 : (v >= 255.f ? 255 : static_cast<int>(v + 0.5f)));
}

// Edge-clamped coordinate.
inline int ClampIndex(int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// Runs a 256-entry table over each channel of the selected pixels.
TEditStatus ApplyTables(TPxBitmap& image, const TEditContext& ctx, const uint8_t* blue, const uint8_t* green,
                        const uint8_t* red);

}  // namespace px::editing::detail
