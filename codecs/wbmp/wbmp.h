#pragma once
// Wireless bitmaps, type 0 (one bit per pixel, 1 = white).

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

void ReadWbmpStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress);

// Images larger than 255 pixels on a side are scaled down so the larger side is 255.
void WriteWbmpStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

void RegisterWbmpCodec();

}  // namespace px
