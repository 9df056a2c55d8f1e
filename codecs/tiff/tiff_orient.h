#pragma once
// Turning a decoded image upright by a TIFF/EXIF orientation value (internal).

#include "codecs/io/bitmap.h"

namespace px::tiff {

// Orientation 1..8 says where the stored first row and first column belong; the bitmap
// (and its alpha plane) is turned and mirrored so that it shows upright. Values outside
// 2..8 leave it as it is. False when memory ran out (the bitmap is then unchanged).
bool OrientBitmap(TPxBitmap& bitmap, int orientation);

}  // namespace px::tiff
