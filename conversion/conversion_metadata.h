#pragma once
// What a conversion does with a source's metadata on the way to its target: the
// orientation tag, and on request everything that tells who, when and where.

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"

namespace px::conversion {

// The orientation the source's tags ask for (EXIF, else the TIFF tag): 1..8, 1 when none.
int SourceOrientation(const TIOParamsVals& params);

// Whether files of `fileType` carry an orientation tag that viewers honour (JPEG, TIFF).
bool KeepsOrientation(int fileType);

// With `keepTag` the pixels stay as stored and the tag is kept for the writer (as EXIF,
// which the JPEG and TIFF writers write); without it the pixels (alpha plane and EXIF
// thumbnail too) are turned upright and the tag says so. False when memory ran out; the
// image is then as it was.
bool SettleOrientation(TPxBitmap& bitmap, TIOParamsVals& params, bool keepTag);

// Removes EXIF (with GPS, the maker note and the thumbnail), XMP, IPTC, comments, text
// chunks and the TIFF and TGA description texts. The colour profile stays (the pixels
// mean nothing without it), and so do the resolution and the format's options.
void StripMetadata(TIOParamsVals& params);

}  // namespace px::conversion
