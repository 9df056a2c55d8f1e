/*
 * Shrinks a px24RGB bitmap by box averaging. Column spans are worked out once, row spans once per
 * target row. Each target row adds the source rows it covers into five counters per target column,
 * then divides them into colour and, when the source has real transparency, alpha.
 */
#include "platform/thumbnails/shrink.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace px::platform {

TPxBitmap ShrinkToFit(const TPxBitmap& source, int maxWidth, int maxHeight) {
  TPxBitmap out;
  if (source.IsEmpty() || source.PixelFormat() != px24RGB || maxWidth < 1 || maxHeight < 1) return out;
  const int sw = source.Width(), sh = source.Height();
  // The scale is capped at 1, so the picture is never enlarged; e.g. 1000x500 into 128x128 gives
  // min(1, 0.128, 0.256) = 0.128, a 128x64 target.
  const double scale = std::min({1.0, double(maxWidth) / sw, double(maxHeight) / sh});
  const int tw = std::clamp(static_cast<int>(std::lround(sw * scale)), 1, sw);
  const int th = std::clamp(static_cast<int>(std::lround(sh * scale)), 1, sh);
  if (!out.Allocate(tw, th, px24RGB)) throw std::bad_alloc();
  // An alpha plane that is fully opaque is ignored, so every pixel then weighs 255 and no alpha
  // plane is made.
  const TPxBitmap* alpha = source.HasAlpha() && !source.AlphaIsFullyOpaque() ? source.Alpha() : nullptr;
  if (alpha) out.EnsureAlpha();

  std::vector<int> firstColumn(tw + 1);
  // Target column tx covers source columns firstColumn[tx] up to firstColumn[tx+1]. Since tw <=
  // sw, each span has at least one column; e.g. sw = 1000 and tw = 128 give 0..7, 7..15.
  for (int x = 0; x <= tw; ++x) firstColumn[x] = static_cast<int>(int64_t(x) * sw / tw);
  // Per target pixel: alpha-weighted blue, green, red, the alpha sum, and the pixel count.
  std::vector<uint64_t> sums(static_cast<size_t>(tw) * 5);
  for (int ty = 0; ty < th; ++ty) {
    std::fill(sums.begin(), sums.end(), 0);
    const int y0 = static_cast<int>(int64_t(ty) * sh / th), y1 = static_cast<int>(int64_t(ty + 1) * sh / th);
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = source.Scanline(y);
      const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
      for (int tx = 0; tx < tw; ++tx) {
        uint64_t* acc = &sums[static_cast<size_t>(tx) * 5];
        for (int x = firstColumn[tx]; x < firstColumn[tx + 1]; ++x) {
          const uint32_t w = a ? a[x] : 255;
          acc[0] += s[3 * x] * w;
          acc[1] += s[3 * x + 1] * w;
          acc[2] += s[3 * x + 2] * w;
          acc[3] += w;
          acc[4] += 1;
        }
      }
    }
    uint8_t* d = out.Scanline(ty);
    uint8_t* da = alpha ? out.Alpha()->Scanline(ty) : nullptr;
    for (int tx = 0; tx < tw; ++tx) {
      const uint64_t* acc = &sums[static_cast<size_t>(tx) * 5];
      // This is a rounded division by the alpha sum; a block whose pixels are all fully
      // transparent has weight 0 and gets black.
      for (int c = 0; c < 3; ++c) d[3 * tx + c] = acc[3] ? static_cast<uint8_t>((acc[c] + acc[3] / 2) / acc[3]) : 0;
      // Alpha is the plain rounded mean over the block; acc[4] is never 0 because row and column
      // spans are never empty.
      if (da) da[tx] = static_cast<uint8_t>((acc[3] + acc[4] / 2) / acc[4]);
    }
  }
  return out;
}

}  // namespace px::platform
