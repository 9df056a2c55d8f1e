#pragma once
// PNG reader and writer over libpng.

#include <stdexcept>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// A PNG could not be written ("Error on creating PNG").
class EInvalidGraphic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the stream starts with the first four bytes of the PNG signature; the
// position is unchanged.
bool IsPngStream(TPxStream& stream);

// Reads a PNG: every colour type and bit depth, interlaced or not. Transparency goes into
// the bitmap's alpha plane; text chunks, bKGD, pHYs and the palette into the parameter
// set. Failures set Aborting through `progress`, keeping the rows decoded so far.
void ReadPngStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress);

// Writes the bitmap as 1-bit gray, 8/16-bit gray, 8-bit palette (with a transparent entry
// 0 when the alpha plane has transparent pixels), RGB or RGBA, chosen from
// BitsPerSample/SamplesPerPixel and the alpha plane, with the PNG_ options and text lists.
// libpng errors throw EInvalidGraphic; a failed write sets Aborting.
void WritePngStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

void RegisterPngCodec();

}  // namespace px
