#pragma once
// Pixel-format conversion between TPxBitmap formats.

#include "codecs/io/bitmap.h"

namespace px {

// Converts src into dst with the target format (dst may be src itself). Palette
// targets go through the quantiser. Alpha is carried over. Returns false when the
// target cannot be allocated.
bool ConvertPixelFormat(const TPxBitmap& src, TPxBitmap& dst, TPxPixelFormat target);
bool ConvertPixelFormatInPlace(TPxBitmap& bitmap, TPxPixelFormat target);

// One row of any format as blue, green, red (width * 3 bytes).
void RowToBgr(const TPxBitmap& src, int y, uint8_t* bgr);

// True when a px24RGB (or any) bitmap holds at most two distinct colours; fills them in
// the order first met in row order.
bool FindTwoColors(const TPxBitmap& bitmap, TRGB& first, TRGB& second, int& count);

}  // namespace px
