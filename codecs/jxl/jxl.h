#pragma once
// JPEG XL through libjxl: read, write, and JPEG files carried over without re-encoding.

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Reads the first frame, turned as the file says. px24RGB, or pxRGB48 for deeper
// pictures with IsNativePixelFormat; alpha becomes the alpha plane. Fills BitsPerSample,
// the EXIF fields (orientation 1: the pixels are upright), ICC and XMP.
void ReadJxlStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                   TPxProgress& progress);

// Writes JXL_Lossless, else JXL_Quality (0..100, 90 is visually lossless), with
// JXL_Effort (1 fast .. 9 small), alpha, ICC, EXIF and XMP.
void WriteJxlStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

// A JPEG file's data recompressed losslessly (the JPEG can be rebuilt bit for bit). False,
// with nothing written, for JPEG variants the format cannot carry over.
bool TranscodeJpegToJxl(TPxStream& jpeg, TPxStream& out, TPxProgress& progress);

void RegisterJxlCodec();

}  // namespace px
