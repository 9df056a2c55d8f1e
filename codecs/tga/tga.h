#pragma once
// Truevision Targa: colour-mapped, true-colour and gray images, raw or run-length, with
// the extension area and footer of the 2.0 layout.

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Reads the image that starts at the stream position. Alpha (32-bit pixels, 32-bit colour
// map entries, 16-bit gray with alpha) becomes the bitmap's alpha plane unless ignored.
void ReadTgaStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, bool ignoreAlpha,
                   TPxProgress& progress);

// Writes 1, 4 or 8 bits (SamplesPerPixel 1) or 24/32 bits, with the extension area.
void WriteTgaStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

void RegisterTgaCodec();

}  // namespace px
