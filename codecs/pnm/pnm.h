#pragma once
// Portable any-maps (PBM, PGM, PPM), plain and raw, 8 and 16 bits per sample.

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Reads one image; header comments go to PNM_Comments.
void ReadPnmStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress);

// Writes P4, P5 or P6 by BitsPerSample, SamplesPerPixel and the bitmap's pixel format,
// with PNM_Comments as comment lines.
void WritePnmStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

void RegisterPnmCodec();

}  // namespace px
