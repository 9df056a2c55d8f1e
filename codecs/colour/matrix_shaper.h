#pragma once
// The fast path for the common case: 8-bit RGB between two profiles that are tone curves
// and a matrix each (sRGB, Adobe RGB, Display P3, most monitors). The engine's curves and
// colorants are sampled into tables once, so a pixel costs three lookups, a 3x3 product
// and three more lookups; the engine's general 8-bit path is several times slower, too
// slow to follow scrolling.

#include <memory>

#include "codecs/colour/colour_transform.h"

namespace px::colour::detail {

// Null when a profile has lookup tables (which the engine would prefer to the matrix) or
// the layouts are not 8-bit RGB.
std::unique_ptr<TColourTransform> MakeMatrixShaperTransform(const TColourProfile& from, TPixelLayout in,
                                                            const TColourProfile& to, TPixelLayout out);

}  // namespace px::colour::detail
