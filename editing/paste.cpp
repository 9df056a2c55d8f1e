/*
 * Stretches the pasted picture with a bicubic filter onto the selection's bounding rectangle,
 * brings both pictures to px24RGB, and blends each rectangle pixel by its mask coverage. All
 * blending writes into a copy of the image, which replaces the image only at the end, so an early
 * return leaves the caller's image as it was.
 */
#include "editing/paste.h"

#include <new>

#include "editing/detail/parallel.h"
#include "editing/resample.h"

namespace px::editing {

TEditStatus PasteIntoSelection(TPxBitmap& image, const TPxBitmap& pasted, const TSelectionMask& selection) {
  if (selection.IsEmpty() || pasted.IsEmpty() || selection.Width() != image.Width() ||
      selection.Height() != image.Height())
    return TEditStatus::BadArgument;
  const TEditRect r = selection.Bounds();
  try {
    TPxBitmap fitted;
    if (TEditStatus s = ResampleInto(pasted, fitted, r.width, r.height, TResampleFilter::Bicubic);
        s != TEditStatus::Done)
      return s;
    if (!detail::EnsureRgb24(fitted)) return TEditStatus::NoMemory;
    TPxBitmap result(image);
    if (!detail::EnsureRgb24(result)) return TEditStatus::NoMemory;
    TPxBitmap* alpha = result.Alpha();
    const TPxBitmap* fittedAlpha = fitted.Alpha();
    for (int y = 0; y < r.height; ++y) {
      const uint8_t* m = selection.Row(r.y + y) + r.x;
      const uint8_t* s = fitted.Scanline(y);
      const uint8_t* sa = fittedAlpha ? fittedAlpha->Scanline(y) : nullptr;
      uint8_t* d = result.Scanline(r.y + y) + static_cast<size_t>(r.x) * 3;
      uint8_t* da = alpha ? alpha->Scanline(r.y + y) + r.x : nullptr;
      for (int x = 0; x < r.width; ++x, s += 3, d += 3) {
        // The weight is coverage times the pasted alpha, rounded: coverage 255 and alpha 128 give
        // (255*128+127)/255 = 128, an even mix of old and new colour.
        const int a = sa ? (m[x] * sa[x] + 127) / 255 : m[x];
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255 - a) + 127) / 255);
        // Alpha moves toward opaque by the weight: 0 with weight 128 becomes 128, and 255 stays
        // 255.
        if (da) da[x] = static_cast<uint8_t>(da[x] + ((255 - da[x]) * a + 127) / 255);
      }
    }
    image = std::move(result);
  } catch (const std::bad_alloc&) {
    return TEditStatus::NoMemory;
  }
  return TEditStatus::Done;
}

}  // namespace px::editing
