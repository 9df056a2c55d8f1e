/*
 * Finds the TIFF structure inside an EXIF block of any of three layouts and reads it, and turns
 * decoded pixels upright by the EXIF orientation. ExifTiffOf tries a bare TIFF header, then one
 * after a six-byte "Exif\0\0" prefix, then one found through a four-byte big-endian offset, itself
 * bare or prefixed; ReadExifBlock hands the first match to ReadExifTiff and fails when none is
 * found.
 */
#include "codecs/metadata/exif_block.h"

#include <cstring>

#include "codecs/metadata/exif.h"

namespace px {

namespace {
bool IsTiffHeader(std::span<const uint8_t> b) {
  return b.size() >= 8 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}
}  // namespace

std::span<const uint8_t> ExifTiffOf(std::span<const uint8_t> block) {
  if (IsTiffHeader(block)) return block;
  if (block.size() > 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0 && IsTiffHeader(block.subspan(6)))
    return block.subspan(6);
  if (block.size() >= 4) {
    const uint64_t offset = (uint64_t{block[0]} << 24) | (uint64_t{block[1]} << 16) | (uint64_t{block[2]} << 8) | block[3];
    // Example: 00 00 00 06 skips six bytes, so the header is looked for at 4 + 6 = 10; an offset
    // past the block's end is ignored.
    if (offset <= block.size() - 4) {
      const auto rest = block.subspan(4 + static_cast<size_t>(offset));
      if (IsTiffHeader(rest)) return rest;
      if (rest.size() > 6 && std::memcmp(rest.data(), "Exif\0\0", 6) == 0 && IsTiffHeader(rest.subspan(6)))
        return rest.subspan(6);
    }
  }
  return {};
}

bool ReadExifBlock(std::span<const uint8_t> block, TIOParamsVals& params) {
  const auto tiff = ExifTiffOf(block);
  if (tiff.empty()) return false;
  return ReadExifTiff(tiff, params, false);
}

void AdjustExifOrientation(TPxBitmap& bitmap, TIOParamsVals& params) {
  if (!params.EnableAdjustOrientation || bitmap.IsEmpty()) return;
  if (ApplyExifOrientation(bitmap, params.EXIF_Orientation)) {
    params.EXIF_Orientation = 1;
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
  }
}

}  // namespace px
