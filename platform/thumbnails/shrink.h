#pragma once
// Reducing a decoded picture to thumbnail size without a windowing toolkit (the command
// line fills the cache too).

#include "codecs/io/bitmap.h"

namespace px::platform {

// `source` (px24RGB, with or without alpha) fitted into maxWidth x maxHeight with its
// proportions kept, never enlarged; each target pixel is the average of the source
// pixels it covers, colour weighted by alpha so transparent pixels lend no colour.
TPxBitmap ShrinkToFit(const TPxBitmap& source, int maxWidth, int maxHeight);

}  // namespace px::platform
