#pragma once
// Windows and OS/2 device-independent bitmaps.

#include <cstdint>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

struct TPxBmpReadOptions {
  int64_t sizeLimit = 0;      // bytes of the bitmap from the start position; 0 = from the file header
  bool noFileHeader = false;  // the stream starts at the info header (icons and cursors)
  bool ignoreAlpha = true;    // do not take the fourth byte of 32-bit pixels as alpha
};

// Reads one bitmap. Alpha found in 32-bit (or alpha bit-field) pixels becomes the
// bitmap's alpha plane unless ignored.
void ReadBmpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress,
                   bool paramsOnly, const TPxBmpReadOptions& options);

// Writes the bitmap with BMP_Version and BMP_Compression; with handleTransparency the
// alpha plane goes into the fourth byte of 32-bit pixels.
void WriteBmpStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, bool handleTransparency,
                    TPxProgress& progress);

void RegisterBmpCodec();

}  // namespace px
