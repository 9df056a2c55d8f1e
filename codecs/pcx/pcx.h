#pragma once
// PCX images and DCX, the multi-page container of PCX pages.

#include <cstdint>

#include "codecs/io/bitmap.h"
#include "codecs/io/params.h"
#include "codecs/io/progress.h"
#include "codecs/io/stream.h"

namespace px {

// Reads the PCX image that starts at the stream position and is `length` bytes long
// (0: to the end of the stream); the 256-colour palette sits at the end of those bytes.
void ReadPcxStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress,
                   int64_t length = 0);

// Writes one PCX image at the stream position, by BitsPerSample x SamplesPerPixel,
// PCX_Version and PCX_Compression.
void WritePcxStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

// Reads page DCX_ImageIndex (clamped to the pages there are, and stored back).
void ReadDcxStream(TPxStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TPxProgress& progress);

// Inserts the bitmap as a page at DCX_ImageIndex into the DCX the stream holds (an empty
// stream is an empty DCX) and rewrites the whole stream.
void WriteDcxStream(TPxStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TPxProgress& progress);

// Pages in a DCX stream, 0 when it is not one. The stream position is unchanged.
int CountDcxPages(TPxStream& stream);

// Installs both the PCX and the DCX rows.
void RegisterPcxCodec();

}  // namespace px
