#pragma once
// Interleaved pixels as image libraries deliver them, into our bitmap layout
// (px24RGB or pxRGB48 with a separate alpha plane).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/io/bitmap.h"
#include "codecs/io/stream.h"

namespace px {

enum class TPxChannelOrder { RGB, BGR, RGBA, BGRA };

// Copies 8-bit rows into `bitmap` (allocated here as px24RGB). Sources with alpha get an
// alpha plane unless every pixel is opaque; premultiplied colour is divided back out.
// False when the bitmap cannot be allocated.
bool StoreInterleaved8(TPxBitmap& bitmap, int width, int height, const uint8_t* pixels, size_t stride,
                       TPxChannelOrder order, bool premultiplied = false);
// The same for 16-bit samples in machine order (R, G, B[, A]): pxRGB48 with an 8-bit
// alpha plane.
bool StoreInterleaved16(TPxBitmap& bitmap, int width, int height, const uint16_t* pixels, size_t strideSamples,
                        bool hasAlpha);

// One row of the bitmap as R, G, B, A bytes (alpha 255 without a plane), for encoders.
void RowToRgba(const TPxBitmap& bitmap, int y, uint8_t* rgba);

// The rest of a stream from its position, for libraries that decode from memory.
std::vector<uint8_t> ReadRemaining(TPxStream& stream);

}  // namespace px
