#pragma once
// JPEG 2000: JP2 files and bare code streams, read and written through OpenJPEG.

#include <cstdint>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

enum class TPxJ2000Kind { File = 0, CodeStream = 1 };  // JP2 box structure, or the bare code stream

// Content tests; the stream position is left where it was.
bool IsJp2File(TPxStream& stream);
bool IsJ2kCodeStream(TPxStream& stream);

// Reads a JP2 file or a code stream (recognised by content) from the stream's position.
// Gray images with one bit load as px1g, everything else as px24RGB; an opacity
// component becomes the alpha plane. Bad data ends in progress.Fail().
void ReadJ2000Stream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                     TPxProgress& progress);

// Writes the bitmap with BitsPerSample, J2000_ColorSpace, J2000_Rate (r < 1: compression
// ratio 1/r, else lossless) and J2000_ScalableBy (0 LRCP, 1 RLCP). Bitmaps other than
// px24RGB and px1g are written from a px24RGB copy.
void WriteJ2000Stream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxJ2000Kind kind,
                      TPxProgress& progress);

// Worker threads OpenJPEG may use for one decode or encode; 0 (the default) picks the
// number of processors for larger images and one thread for small ones.
void SetJ2000Threads(int threads);

// Installs the reader and writer of both registry rows (JP2 and J2K).
void RegisterJpeg2000Codec();

}  // namespace px
