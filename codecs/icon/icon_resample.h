#pragma once
// Resampling of the icon writer: nearest neighbour for px1g, bilinear otherwise (to
// px24RGB), alpha plane included.

#include "codecs/io/bitmap.h"

namespace px {

TPxBitmap ResampleIconImage(const TPxBitmap& source, int width, int height);

}  // namespace px
