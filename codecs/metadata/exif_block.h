#pragma once
// EXIF blocks as the newer containers (WebP, AVIF, HEIF, JPEG XL) store them, and the
// orientation step their readers share.

#include <cstdint>
#include <span>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"

namespace px {

// Reads a block that holds the TIFF structure bare, after "Exif\0\0", or after a 32-bit
// big-endian offset to it (HEIF and JPEG XL). Sets EXIF_HasExif on success.
bool ReadExifBlock(std::span<const uint8_t> block, TIOParamsVals& params);

// The bare TIFF structure of such a block (empty when there is none).
std::span<const uint8_t> ExifTiffOf(std::span<const uint8_t> block);

// With EnableAdjustOrientation set, turns the decoded picture by EXIF_Orientation; the
// pixels are upright afterwards, so the field becomes 1 and Width/Height follow.
void AdjustExifOrientation(TPxBitmap& bitmap, TIOParamsVals& params);

}  // namespace px
